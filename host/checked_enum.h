// SPDX-License-Identifier: LGPL-2.1-or-later
// Enumeration fields that a decoder or demuxer filled in.
#pragma once

#include <cstring>

// The field's value when it lies in 0..count-1, else `fallback`. A corrupt
// stream can leave a number there that the enumeration does not have (an
// H.264 chroma location of 33): C++ may not even read that as the enum type,
// so the field is read as the integer the C library stored.
template <typename Enum>
Enum CheckedEnum(const Enum& field, int count, Enum fallback)
{
    static_assert(sizeof(Enum) == sizeof(int), "FFmpeg's enumerations are stored as int");
    int value;
    std::memcpy(&value, &field, sizeof value);
    return value >= 0 && value < count ? static_cast<Enum>(value) : fallback;
}
