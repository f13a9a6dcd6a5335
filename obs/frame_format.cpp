// SPDX-License-Identifier: GPL-2.0-or-later
#include "frame_format.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Maps an OBS frame format to the pixel-format code the library is called with and to a name for
// messages. Both public functions search one constant table through FindFormat; PixelFormatOfFrame
// then picks the column for the frame's range. Formats that have no code are listed all the same,
// so that a caller that turns a frame away can still name its format.
struct FormatRow {
    enum video_format format;
    const char* name;
    AVPixelFormat limitedRange;
    // AV_PIX_FMT_NONE where libavutil has no full-range form of the layout;
    // the RGB and gray layouts are full range by nature and take their own.
    AVPixelFormat fullRange;
};

// FindFormat searches by the format field, so rows may stand in any order, and of two rows for one
// format only the first would count. Full-range I420 gives AV_PIX_FMT_YUVJ420P; full-range NV12
// gives AV_PIX_FMT_NONE.
constexpr FormatRow kFormats[] = {
    {VIDEO_FORMAT_I420, "I420", AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P},
    {VIDEO_FORMAT_NV12, "NV12", AV_PIX_FMT_NV12, AV_PIX_FMT_NONE},
    {VIDEO_FORMAT_I422, "I422", AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P},
    {VIDEO_FORMAT_I444, "I444", AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P},
    {VIDEO_FORMAT_YUY2, "YUY2", AV_PIX_FMT_YUYV422, AV_PIX_FMT_NONE},
    {VIDEO_FORMAT_UYVY, "UYVY", AV_PIX_FMT_UYVY422, AV_PIX_FMT_NONE},
    {VIDEO_FORMAT_YVYU, "YVYU", AV_PIX_FMT_YVYU422, AV_PIX_FMT_NONE},
    {VIDEO_FORMAT_Y800, "Y800", AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8},
    {VIDEO_FORMAT_BGRA, "BGRA", AV_PIX_FMT_BGRA, AV_PIX_FMT_BGRA},
    {VIDEO_FORMAT_BGRX, "BGRX", AV_PIX_FMT_BGR0, AV_PIX_FMT_BGR0},
    {VIDEO_FORMAT_RGBA, "RGBA", AV_PIX_FMT_RGBA, AV_PIX_FMT_RGBA},
    {VIDEO_FORMAT_BGR3, "BGR3", AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24},
    {VIDEO_FORMAT_I40A, "I40A", AV_PIX_FMT_YUVA420P, AV_PIX_FMT_NONE},
    {VIDEO_FORMAT_I42A, "I42A", AV_PIX_FMT_YUVA422P, AV_PIX_FMT_NONE},
    {VIDEO_FORMAT_YUVA, "YUVA", AV_PIX_FMT_YUVA444P, AV_PIX_FMT_NONE},
    // Packed 4:4:4 with alpha (bytes V U Y A) has no code in this libavutil.
    {VIDEO_FORMAT_AYUV, "AYUV", AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
    {VIDEO_FORMAT_I010, "I010", AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
    {VIDEO_FORMAT_P010, "P010", AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
    {VIDEO_FORMAT_I210, "I210", AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
    {VIDEO_FORMAT_I412, "I412", AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
    {VIDEO_FORMAT_YA2L, "YA2L", AV_PIX_FMT_NONE, AV_PIX_FMT_NONE},
};

const FormatRow* FindFormat(enum video_format format)
{
    for (const FormatRow& row : kFormats) {
        if (row.format == format)
            return &row;
    }
    return nullptr;
}

} // namespace

int PixelFormatOfFrame(enum video_format format, bool fullRange)
{
    const FormatRow* row = FindFormat(format);
    // A format without a row gets the same answer as a row without a code, so callers have one
    // value to test for.
    if (!row)
        return AV_PIX_FMT_NONE;
    return fullRange ? row->fullRange : row->limitedRange;
}

const char* FrameFormatName(enum video_format format)
{
    const FormatRow* row = FindFormat(format);
    // Never null, so the result can go straight to a %s.
    return row ? row->name : "unknown";
}
