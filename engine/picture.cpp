// SPDX-License-Identifier: LGPL-2.1-or-later
#include "engine/picture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

int avpicture_get_size(AVPixelFormat format, int width, int height)
{
    return av_image_get_buffer_size(format, width, height, 1);
}

int avpicture_fill(AVPicture* picture, const uint8_t* buffer, AVPixelFormat format, int width,
                   int height)
{
    return av_image_fill_arrays(picture->data, picture->linesize, buffer, format, width, height, 1);
}

int AllocateAlignedPicture(AVPicture* picture, AVPixelFormat format, int width, int height,
                           int alignment)
{
    std::memset(picture, 0, sizeof *picture);
    // An empty picture is refused here: libavutil would also log it as invalid,
    // and an instance configured without a frame size is no error.
    if (width <= 0 || height <= 0)
        return -1;
    const int size = av_image_get_buffer_size(format, width, height, alignment);
    if (size < 0 || size > INT32_MAX - kPictureSlack)
        return -1;
    // Only the slack is cleared: the picture bytes are written before they are
    // read, and pages left untouched until then cost an instance nothing (at
    // 3840x2160, clearing its two pictures took 25 ms per Configure).
    auto* buffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size) + kPictureSlack));
    if (!buffer)
        return -1;
    std::memset(buffer + size, 0, kPictureSlack);
    if (av_image_fill_arrays(picture->data, picture->linesize, buffer, format, width, height,
                             alignment) < 0) {
        av_free(buffer);
        std::memset(picture, 0, sizeof *picture);
        return -1;
    }
    return 0;
}

int avpicture_alloc(AVPicture* picture, AVPixelFormat format, int width, int height)
{
    return AllocateAlignedPicture(picture, format, width, height, 1);
}

void avpicture_free(AVPicture* picture)
{
    av_freep(&picture->data[0]);
}

namespace {

// Staged rows start on cache lines and hold a whole number of 32-pixel groups:
// libswscale's vector code converts whole groups and skips a row's last one
// when the line size cannot take all of it. Two rows more than the picture
// has take what its conversions read below the last row.
constexpr int kStagingAlignment = 64;
constexpr int kStagingPixelGroup = 32;
constexpr int kStagingExtraRows = 2;
constexpr size_t kPaletteBytes = 256 * 4;

struct PlaneShape {
    int rows;         // rows of samples
    int stagedRows;   // rows the staging picture has room for
    size_t rowBytes;  // bytes of samples in a row
    size_t step;      // bytes of the largest pixel (or pixel pair) in the row
};

// Calls visit(plane, shape) for every plane that carries samples.
template <typename Visit>
void ForEachSamplePlane(AVPixelFormat format, int width, int height, Visit visit)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor)
        return;
    int steps[4] = {};
    av_image_fill_max_pixsteps(steps, nullptr, descriptor);
    const int planes = av_pix_fmt_count_planes(format);
    for (int plane = 0; plane < planes; ++plane) {
        const bool chroma = plane == 1 || plane == 2;
        const int shift = chroma ? descriptor->log2_chroma_h : 0;
        const int rowBytes = av_image_get_linesize(format, width, plane);
        if (rowBytes > 0)
            visit(plane, PlaneShape{AV_CEIL_RSHIFT(height, shift),
                                    AV_CEIL_RSHIFT(height + kStagingExtraRows, shift),
                                    static_cast<size_t>(rowBytes),
                                    static_cast<size_t>(std::max(steps[plane], 1))});
    }
}

// Fills row[from, to) by repeating the `step` bytes that end at `from`.
void RepeatLastPixel(uint8_t* row, size_t from, size_t to, size_t step)
{
    if (from < step)
        return;
    for (size_t offset = from; offset < to; ++offset)
        row[offset] = row[offset - step];
}

}  // namespace

int PrepareStagingPicture(StagingPicture* staging, AVPixelFormat format, int width, int height)
{
    if (staging->buffer && staging->format == format && staging->width == width &&
        staging->height == height)
        return 0;
    FreeStagingPicture(staging);
    if (width <= 0 || height <= 0 || width > INT32_MAX - kStagingPixelGroup ||
        height > INT32_MAX - kStagingExtraRows)
        return -1;
    const int roomyWidth = (width + kStagingPixelGroup - 1) / kStagingPixelGroup *
                           kStagingPixelGroup;
    const int roomyHeight = height + kStagingExtraRows;
    AVPicture picture;
    if (AllocateAlignedPicture(&picture, format, roomyWidth, roomyHeight, kStagingAlignment) < 0)
        return -1;
    staging->picture = picture;
    staging->format = format;
    staging->width = width;
    staging->height = height;
    staging->buffer = picture.data[0];
    staging->size = static_cast<size_t>(av_image_get_buffer_size(format, roomyWidth, roomyHeight,
                                                                 kStagingAlignment)) +
                    kPictureSlack;
    return 0;
}

void FreeStagingPicture(StagingPicture* staging)
{
    av_free(staging->buffer);
    std::memset(staging, 0, sizeof *staging);
}

void ClearStagingPicture(StagingPicture* staging)
{
    std::memset(staging->buffer, 0, staging->size);
}

void StageFrame(StagingPicture* staging, const AVPicture& frame)
{
    const AVPicture& picture = staging->picture;
    uint8_t* end = staging->buffer;
    ForEachSamplePlane(
        staging->format, staging->width, staging->height, [&](int plane, PlaneShape shape) {
            const size_t linesize = static_cast<size_t>(picture.linesize[plane]);
            uint8_t* rows = picture.data[plane];
            for (int y = 0; y < shape.rows; ++y) {
                uint8_t* row = rows + linesize * y;
                const ptrdiff_t source = static_cast<ptrdiff_t>(frame.linesize[plane]) * y;
                std::memcpy(row, frame.data[plane] + source, shape.rowBytes);
                RepeatLastPixel(row, shape.rowBytes, linesize, shape.step);
            }
            for (int y = shape.rows; y < shape.stagedRows; ++y)
                std::memcpy(rows + linesize * y, rows + linesize * (shape.rows - 1), linesize);
            end = std::max(end, rows + linesize * shape.stagedRows);
        });
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(staging->format);
    if (descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_PAL)) {
        std::memcpy(picture.data[1], frame.data[1], kPaletteBytes);
        end = std::max(end, picture.data[1] + kPaletteBytes);
    }
    std::memset(end, 0, static_cast<size_t>(staging->buffer + staging->size - end));
}

void UnstageFrame(const StagingPicture& staging, AVPicture* frame)
{
    const AVPicture& picture = staging.picture;
    ForEachSamplePlane(staging.format, staging.width, staging.height,
                       [&](int plane, PlaneShape shape) {
                           for (int y = 0; y < shape.rows; ++y)
                               std::memcpy(frame->data[plane] +
                                               static_cast<ptrdiff_t>(frame->linesize[plane]) * y,
                                           picture.data[plane] +
                                               static_cast<size_t>(picture.linesize[plane]) * y,
                                           shape.rowBytes);
                       });
}
