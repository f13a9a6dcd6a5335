// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in's scaler contexts for the full-range YUV formats: the same
// bytes as libswscale gives for those formats itself, without its warning,
// and one context for every frame rather than a new one each time.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "hook/scaler.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Half the width is 33 and half the height 25, so subsampled planes have odd sizes, and a quarter
// of the width (16.5) has to be rounded up.
constexpr int kWidth = 66;  // odd halves and no multiple of any vector width
constexpr int kHeight = 50;
// Must differ from the thread count a new context starts with, which is 1 in libswscale, or a
// replaced context would pass for the kept one.
constexpr int64_t kMark = 7;

// Owns one picture of the fixed test size. All planes lie in a single allocation that starts at
// data[0], so one loop can fill or copy them together, row padding included.
struct Picture {
    explicit Picture(AVPixelFormat format) : format(format)
    {
        size = av_image_alloc(data, linesize, kWidth, kHeight, format, 32);
    }
    // The other plane pointers point into the same block, so freeing data[0] releases them all.
    // Copying is disabled because two owners would free it twice.
    ~Picture() { av_freep(&data[0]); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    void Fill(uint32_t seed)
    {
        for (int i = 0; i < size; ++i) {
            // A linear congruential step: the same seed gives the same picture on each run. The
            // byte comes from bit 16 upwards because the lowest bits of such a generator repeat
            // after very few steps.
            seed = seed * 1103515245u + 12345u;
            data[0][i] = static_cast<uint8_t>(seed >> 16);
        }
        // Deep formats keep their samples within their bits.
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        // With 10-bit little-endian samples the odd byte is the high one; the mask is (1 << 2) - 1
        // = 3, which limits a sample to 1023.
        if (descriptor->comp[0].depth > 8 && descriptor->comp[0].depth < 16)
            for (int i = 0; i + 1 < size; i += 2)
                data[0][i + 1] &= static_cast<uint8_t>((1 << (descriptor->comp[0].depth - 8)) - 1);
    }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(data[0], data[0] + size); }

    AVPixelFormat format;
    uint8_t* data[4] = {};
    int linesize[4] = {};
    int size = 0;
};

// libswscale's warning of the full-range formats; others (arm64's "no
// accelerated colorspace conversion") are no concern here.
int warnings = 0;
// The library's log callback carries no user pointer, so the count is a global. Lower levels are
// more severe, hence <=. The text is formatted first so that the search sees the finished message.
void CountWarnings(void*, int level, const char* format, va_list arguments)
{
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    if (level <= AV_LOG_WARNING && std::strstr(line, "deprecated pixel format"))
        ++warnings;
}

std::vector<uint8_t> Converted(SwsContext* context, const Picture& from, AVPixelFormat to)
{
    Picture result(to);
    // Bytes() also returns row padding, which the conversion need not write; without zeroing, two
    // equal pictures could differ there.
    std::memset(result.data[0], 0, static_cast<size_t>(result.size));
    sws_scale(context, from.data, from.linesize, 0, kHeight, result.data, result.linesize);
    return result.Bytes();
}

// For each pair of formats, in both directions, a context made directly by libswscale supplies the
// expected bytes. KeepScaler is then called twice with the same arguments, and the context from
// the second call has to carry the mark and give those bytes.
TEST(ScalerTest, FullRangeFormatsConvertAsLibswscaleConvertsThemQuietly)
{
    const AVPixelFormat fullRange[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                       AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ440P,
                                       AV_PIX_FMT_YUVJ411P};
    const AVPixelFormat partners[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_RGB24,
                                      AV_PIX_FMT_BGR24,   AV_PIX_FMT_RGBA,    AV_PIX_FMT_NV12,
                                      AV_PIX_FMT_GRAY8,   AV_PIX_FMT_YUVJ420P,
                                      AV_PIX_FMT_YUV420P10LE};
    for (const AVPixelFormat jpeg : fullRange)
        for (const AVPixelFormat partner : partners)
            for (const bool intoJpeg : {false, true}) {
                const AVPixelFormat from = intoJpeg ? partner : jpeg;
                const AVPixelFormat to = intoJpeg ? jpeg : partner;
                SCOPED_TRACE(std::string(av_get_pix_fmt_name(from)) + " to " +
                             av_get_pix_fmt_name(to));
                Picture source(from);
                source.Fill(static_cast<uint32_t>(from * 31 + to));

                av_log_set_callback(CountWarnings);  // its warning is no concern here
                SwsContext* reference = sws_getContext(kWidth, kHeight, from, kWidth, kHeight, to,
                                                       SWS_BICUBIC, nullptr, nullptr, nullptr);
                ASSERT_NE(reference, nullptr);
                const std::vector<uint8_t> expected = Converted(reference, source, to);
                // The expected bytes are already a copy, so the reference context can go before
                // the kept one is made.
                sws_freeContext(reference);

                // Zeroed after the reference context is made, since that may log the very warning
                // counted here. The count then covers both KeepScaler calls, up to where the
                // default callback is restored.
                warnings = 0;
                KeptScaler kept{};
                SwsContext* context =
                    KeepScaler(&kept, kWidth, kHeight, from, kWidth, kHeight, to, SWS_BICUBIC);
                ASSERT_NE(context, nullptr);
                // A mark that a new context would not carry (a new one may
                // well get the old one's address); read only, never used.
                ASSERT_GE(av_opt_set_int(context, "threads", kMark, 0), 0);
                SwsContext* again =
                    KeepScaler(&kept, kWidth, kHeight, from, kWidth, kHeight, to, SWS_BICUBIC);
                av_log_set_callback(av_log_default_callback);
                ASSERT_NE(again, nullptr);
                // Starts at 0 so that a failed read cannot match the mark.
                int64_t mark = 0;
                av_opt_get_int(again, "threads", 0, &mark);
                EXPECT_EQ(mark, kMark);  // the next frame's context is this one
                EXPECT_EQ(warnings, 0);
                EXPECT_TRUE(Converted(again, source, to) == expected);
                FreeKeptScaler(&kept);
            }
}

// The two requests differ only in the range of the source format. Both formats have the same plane
// layout, so a context wrongly reused would still run and just give other bytes: it would squeeze
// a luma of 255 to 235, where the plain conversion leaves 255.
TEST(ScalerTest, AContextForFullRangeIsNotTakenForPlainFormats)
{
    Picture source(AV_PIX_FMT_YUV420P);
    source.Fill(7);
    KeptScaler kept{};
    ASSERT_NE(KeepScaler(&kept, kWidth, kHeight, AV_PIX_FMT_YUVJ420P, kWidth, kHeight,
                         AV_PIX_FMT_YUV420P, SWS_BICUBIC),
              nullptr);
    SwsContext* context = KeepScaler(&kept, kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight,
                                     AV_PIX_FMT_YUV420P, SWS_BICUBIC);
    ASSERT_NE(context, nullptr);
    SwsContext* plain = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight,
                                       AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    // Compares output rather than pointers, because a replacement context may be given the address
    // of the one it replaced.
    EXPECT_TRUE(Converted(context, source, AV_PIX_FMT_YUV420P) ==
                Converted(plain, source, AV_PIX_FMT_YUV420P));
    // This context came straight from libswscale and is freed there; the other belongs to the kept
    // scaler and is released through it.
    sws_freeContext(plain);
    FreeKeptScaler(&kept);
}

}  // namespace
