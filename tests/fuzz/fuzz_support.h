// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared pieces of the fuzz targets: reading numbers off the input, and the
// module-wide option values put back as a freshly loaded library has them,
// so that every input runs alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hook/options.h"

class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // The next byte, or 0 once the input is used up.
    uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    // A number in 0..limit - 1.
    int Below(int limit) { return Word() % limit; }
    const uint8_t* rest() const { return data_ + offset_; }
    size_t restSize() const { return size_ - offset_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

// Call it before every input: the first call sees the initial values.
inline void ResetOptionValues()
{
    static const char* const initialText = optionEffectArray;
    SetOptionText(&optionEffectArray, initialText);
    for (int32_t* value : {&optionWidth, &optionHeight, &optionType, &optionEffectCount,
                           &optionBrightness, &optionContrast, &optionSaturation,
                           &optionEffectLeft, &optionEffectTop, &optionEffectWidth,
                           &optionEffectHeight})
        *value = 0;
}
