// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target: an argument vector. The input's bytes, split at NUL bytes, are
// the options; vectors the grammar would end the process for are checked and
// dropped, the others configure an instance that processes one frame. The
// same bytes, NULs as blanks, go through the typed API's readers, and the
// settings they accept make a typed instance that processes one frame.
#include <cstdint>
#include <string>
#include <vector>

#include "framefx.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kMaxArguments = 48;
constexpr int kMaxFrameSide = 256;
// Workspaces of any size the options ask for, up to what a test may take.
constexpr size_t kAllocationLimit = 4 << 20;

// Each plane in a buffer of exactly its size.
struct ExactFrame {
    ExactFrame(int width, int height)
    {
        for (int plane = 0; plane < 3; ++plane) {
            const int rowBytes = av_image_get_linesize(AV_PIX_FMT_YUV420P, width, plane);
            const int rows = plane == 0 ? height : (height + 1) / 2;
            planes[plane].assign(static_cast<size_t>(rowBytes) * rows,
                                 static_cast<uint8_t>(40 + 70 * plane));
            picture.data[plane] = planes[plane].data();
            picture.linesize[plane] = rowBytes;
        }
    }
    std::vector<uint8_t> planes[3];
    FramefxPicture picture = {};
};

void RunTypedReaders(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    FramefxSettings settings;
    FramefxDefaultSettings(&settings, 8, 6);
    FramefxError error;
    FramefxParseEffectList(text.c_str(), &settings, &error);
    if (FramefxApplyOptions(text.c_str(), &settings, &error) != FRAMEFX_OK ||
        settings.width > kMaxFrameSide || settings.height > kMaxFrameSide)
        return;
    FramefxInstance* instance = nullptr;
    if (FramefxCreate(&settings, nullptr, nullptr, &instance, &error) != FRAMEFX_OK)
        return;
    ExactFrame frame(settings.width, settings.height);
    FramefxProcess(instance, &frame.picture, AV_PIX_FMT_YUV420P, settings.width,
                   settings.height, &error);
    FramefxDestroy(instance);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(kAllocationLimit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunTypedReaders(data, size);
    ResetOptionValues();
    std::vector<std::string> texts = {"framefx"};
    std::string current;
    for (size_t i = 0; i < size && texts.size() < kMaxArguments; ++i) {
        if (data[i] == '\0') {
            texts.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty() && texts.size() < kMaxArguments)
        texts.push_back(current);
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(texts.size());

    const char* offending = nullptr;
    if (FindOptionProblem(OptionTable, argc, argv.data(), &offending))
        return 0;

    void* context = nullptr;
    Configure(&context, argc, argv.data());
    if (context) {
        // The configured size when it is small, else a frame of another size.
        const bool small = optionWidth > 0 && optionWidth <= kMaxFrameSide && optionHeight > 0 &&
                           optionHeight <= kMaxFrameSide;
        const int width = small ? optionWidth : 8;
        const int height = small ? optionHeight : 6;
        ExactFrame frame(width, height);
        Process(context, &frame.picture, AV_PIX_FMT_YUV420P, width, height);
        Release(context);
    }
    ResetOptionValues();
    return 0;
}
