// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/demo_source.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "host/host_log.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// Draws a synthetic test clip straight into YUV 4:2:0 frames and hands it out as a frame source.
// Each picture depends on its index alone, so a later start needs no earlier frames drawn. The
// gradient fills the planes first, then boxes and fine patterns overwrite parts of it, so that
// order must stay. The source turns the start time into an index and counts up from there until
// the clip ends.
constexpr double kPi = 3.14159265358979323846;

// Clamps before the cast, because converting a double outside the range of uint8_t is undefined.
// The fraction is cut off: 127.9 gives 127.
uint8_t ToSample(double value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// A diagonal luma ramp drifting right, hues turning across the frame.
void DrawGradient(AVFrame* frame, int index)
{
    for (int y = 0; y < kDemoHeight; ++y) {
        uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < kDemoWidth; ++x)
            row[x] = ToSample(32 + ((x + y + 4 * index) % (kDemoWidth + kDemoHeight)) * 190.0 /
                                       (kDemoWidth + kDemoHeight));
    }
    for (int y = 0; y < kDemoHeight / 2; ++y) {
        uint8_t* u = frame->data[1] + static_cast<ptrdiff_t>(y) * frame->linesize[1];
        uint8_t* v = frame->data[2] + static_cast<ptrdiff_t>(y) * frame->linesize[2];
        for (int x = 0; x < kDemoWidth / 2; ++x) {
            // Chroma circles the neutral 128 at radius 100, so both samples stay within 28 to 228.
            // One turn spans the 320 chroma columns.
            const double angle = 2 * kPi * (x * 2.0 / kDemoWidth + index / 100.0) + y * 0.01;
            u[x] = ToSample(128 + 100 * std::sin(angle));
            v[x] = ToSample(128 + 100 * std::cos(angle));
        }
    }
}

// Nothing is clipped, so the box must lie inside the frame. A chroma sample covers 2x2 pixels; odd
// edges would recolour pixels outside the box.
void FillBox(AVFrame* frame, int left, int top, int width, int height, uint8_t luma, uint8_t u,
             uint8_t v)
{
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) {
            frame->data[0][static_cast<ptrdiff_t>(y) * frame->linesize[0] + x] = luma;
            frame->data[1][static_cast<ptrdiff_t>(y / 2) * frame->linesize[1] + x / 2] = u;
            frame->data[2][static_cast<ptrdiff_t>(y / 2) * frame->linesize[2] + x / 2] = v;
        }
}

// Hard edges: a framed red square sliding to and fro, a white bar over it.
void DrawEdges(AVFrame* frame, int index)
{
    const int travel = kDemoWidth - 160;
    // A triangle wave over 480 pixels: frame 60 puts left at 500, frame 61 turns back to 492. The
    // right edge stops at 620, inside the frame.
    const int phase = (index * 8) % (2 * travel);
    const int left = 20 + (phase < travel ? phase : 2 * travel - phase);
    FillBox(frame, left, 40, 120, 120, 16, 128, 128);
    FillBox(frame, left + 6, 46, 108, 108, 82, 90, 240);
    FillBox(frame, 0, 176, kDemoWidth, 8, 235, 128, 128);
}

// Fine detail: a zone plate whose rings move outwards, and one-pixel lines.
void DrawDetail(AVFrame* frame, int index)
{
    const int left = 400;
    const int top = 200;
    const int size = 150;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double dx = x - size / 2.0;
            const double dy = y - size / 2.0;
            const double ring = std::cos((dx * dx + dy * dy) * 0.02 - index * 0.3);
            frame->data[0][static_cast<ptrdiff_t>(top + y) * frame->linesize[0] + left + x] =
                ToSample(128 + 110 * ring);
        }
    for (int y = 210; y < 340; ++y)
        for (int x = 40; x < 340; ++x) {
            const bool line = ((x + index) % 4 == 0) || (y % 6 == 0 && x < 190);
            if (line)
                frame->data[0][static_cast<ptrdiff_t>(y) * frame->linesize[0] + x] = 235;
        }
}

}  // namespace

// Pass a frame without buffers, as av_frame_get_buffer would leak old ones. It reads the format
// and size, so they are set first.
void DrawDemoFrame(AVFrame* frame, int index)
{
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kDemoWidth;
    frame->height = kDemoHeight;
    if (av_frame_get_buffer(frame, 0) < 0)
        throw HostError("out of memory drawing the built-in sample");
    DrawGradient(frame, index);
    DrawEdges(frame, index);
    DrawDetail(frame, index);
    frame->pts = index;
    frame->sample_aspect_ratio = AVRational{1, 1};
    frame->color_range = AVCOL_RANGE_MPEG;
}

// Rounds up to a whole frame: 0.5 s is 12.5 frames and gives 13, while 4 s gives 100 and throws.
int FirstDemoFrameFrom(double startSeconds)
{
    // Less than a microsecond early still counts, as a decimal start rarely is exact.
    const double index = std::ceil(startSeconds * kDemoFrameRate - 1e-6);
    if (index >= kDemoFrameCount) {
        char message[120];
        snprintf(message, sizeof message, "--start %g leaves no frame of the built-in sample (%d s)",
                 startSeconds, kDemoFrameCount / kDemoFrameRate);
        throw HostError(message);
    }
    return static_cast<int>(index);
}

// nextIndex_ can copy firstIndex_ because the class declares firstIndex_ before it.
DemoSource::DemoSource(double startSeconds)
    : firstIndex_(FirstDemoFrameFrom(startSeconds)), nextIndex_(firstIndex_)
{
    video_.width = kDemoWidth;
    video_.height = kDemoHeight;
    video_.pixelFormat = AV_PIX_FMT_YUV420P;
    video_.timeBase = AVRational{1, kDemoFrameRate};
    video_.frameRate = AVRational{kDemoFrameRate, 1};
    video_.sampleAspectRatio = AVRational{1, 1};
    video_.colorRange = AVCOL_RANGE_MPEG;
    video_.expectedFrames = kDemoFrameCount - firstIndex_;
}

SourceItem DemoSource::Next(AVFrame* frame, AVPacket*)
{
    if (nextIndex_ >= kDemoFrameCount)
        return SourceItem::End;
    DrawDemoFrame(frame, nextIndex_);
    // Replaces the pts set while drawing: a start at 1 s draws frame 25 but stamps it 0.
    frame->pts = nextIndex_++ - firstIndex_;
    return SourceItem::VideoFrame;
}
