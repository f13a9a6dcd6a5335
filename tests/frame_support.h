// SPDX-License-Identifier: LGPL-2.1-or-later
// Frames in any pixel format for driving Process as a host would, and the
// libswscale conversions that the plug-in's steps are compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/picture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// libswscale reads and writes a little past a frame's last plane; a host's
// frames carry padding for that, and so do these.
constexpr size_t kFrameSlack = 1024;

// One frame in one 64-byte aligned buffer: the planes, each row followed by
// `rowPadding` extra bytes and rounded up to a multiple of `rowAlignment`
// bytes, then kFrameSlack bytes. Starts zero-filled.
class TestFrame {
public:
    TestFrame(AVPixelFormat format, int width, int height, int rowPadding = 0,
              int rowAlignment = 1)
        : format_(format), width_(width), height_(height)
    {
        int linesizes[4] = {};
        EXPECT_GE(av_image_fill_linesizes(linesizes, format, width), 0);
        ptrdiff_t linesizesWide[4] = {};
        for (int plane = 0; plane < 4; ++plane) {
            if (linesizes[plane])
                linesizes[plane] = FFALIGN(linesizes[plane] + rowPadding, rowAlignment);
            linesizesWide[plane] = linesizes[plane];
        }
        size_t planeSizes[4] = {};
        EXPECT_GE(av_image_fill_plane_sizes(planeSizes, format, height, linesizesWide), 0);
        size_ = kFrameSlack;
        for (size_t planeSize : planeSizes)
            size_ += planeSize;
        buffer_ = static_cast<uint8_t*>(av_mallocz(size_));
        av_image_fill_pointers(picture_.data, format, height, buffer_, linesizes);
        std::memcpy(picture_.linesize, linesizes, sizeof linesizes);
    }
    TestFrame(const TestFrame& other)
        : format_(other.format_),
          width_(other.width_),
          height_(other.height_),
          size_(other.size_),
          buffer_(static_cast<uint8_t*>(av_malloc(other.size_)))
    {
        std::memcpy(buffer_, other.buffer_, size_);
        for (int plane = 0; plane < 4; ++plane) {
            picture_.linesize[plane] = other.picture_.linesize[plane];
            if (other.picture_.data[plane])
                picture_.data[plane] = buffer_ + (other.picture_.data[plane] - other.buffer_);
        }
    }
    TestFrame& operator=(const TestFrame&) = delete;
    ~TestFrame() { av_free(buffer_); }

    AVPicture* picture() { return &picture_; }
    AVPixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Every byte of the buffer: samples, row padding and slack.
    void FillRandom(uint32_t seed)
    {
        std::mt19937 generator(seed);
        for (size_t i = 0; i < size_; ++i)
            buffer_[i] = static_cast<uint8_t>(generator());
    }
    // Only the bytes that carry samples, leaving padding and slack alone.
    void FillSamplesRandom(uint32_t seed)
    {
        std::mt19937 generator(seed);
        ForEachSampleRow([&](uint8_t* row, size_t bytes) {
            for (size_t i = 0; i < bytes; ++i)
                row[i] = static_cast<uint8_t>(generator());
        });
    }
    // Row padding and slack, leaving the samples alone.
    void FillPaddingRandom(uint32_t seed)
    {
        const std::vector<uint8_t> samples = Samples();
        FillRandom(seed);
        SetSamples(samples);
    }

    // Row padding and slack set to one value, leaving the samples alone.
    void FillPadding(uint8_t value)
    {
        const std::vector<uint8_t> samples = Samples();
        std::memset(buffer_, value, size_);
        SetSamples(samples);
    }
    // The reverse of Samples(): the same format and size, row padding left alone.
    void SetSamples(const std::vector<uint8_t>& samples)
    {
        size_t offset = 0;
        ForEachSampleRow([&](uint8_t* row, size_t bytes) {
            std::memcpy(row, samples.data() + offset, bytes);
            offset += bytes;
        });
    }

    // Each row's padding filled with copies of its last pixel, as the
    // plug-in stages a host's rows for libswscale.
    void ExtendRowEdges()
    {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format_);
        int steps[4] = {};
        av_image_fill_max_pixsteps(steps, nullptr, descriptor);
        int rowBytes[4] = {};
        av_image_fill_linesizes(rowBytes, format_, width_);
        for (int plane = 0; plane < 4 && picture_.data[plane]; ++plane) {
            const bool chroma = plane == 1 || plane == 2;
            const int rows = chroma ? AV_CEIL_RSHIFT(height_, descriptor->log2_chroma_h) : height_;
            for (int y = 0; y < rows; ++y) {
                uint8_t* row =
                    picture_.data[plane] + static_cast<ptrdiff_t>(y) * picture_.linesize[plane];
                for (int x = rowBytes[plane]; x < picture_.linesize[plane]; ++x)
                    row[x] = row[x - steps[plane]];
            }
        }
    }

    std::vector<uint8_t> Bytes() const { return {buffer_, buffer_ + size_}; }
    std::vector<uint8_t> Samples() const
    {
        std::vector<uint8_t> samples;
        ForEachSampleRow([&](uint8_t* row, size_t bytes) {
            samples.insert(samples.end(), row, row + bytes);
        });
        return samples;
    }

private:
    template <typename Visit>
    void ForEachSampleRow(Visit visit) const
    {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format_);
        int rowBytes[4] = {};
        av_image_fill_linesizes(rowBytes, format_, width_);
        for (int plane = 0; plane < 4 && picture_.data[plane]; ++plane) {
            const bool chroma = plane == 1 || plane == 2;
            const int rows = chroma ? AV_CEIL_RSHIFT(height_, descriptor->log2_chroma_h) : height_;
            for (int y = 0; y < rows; ++y)
                visit(picture_.data[plane] + static_cast<ptrdiff_t>(y) * picture_.linesize[plane],
                      static_cast<size_t>(rowBytes[plane]));
        }
    }

    AVPixelFormat format_;
    int width_;
    int height_;
    size_t size_ = 0;
    uint8_t* buffer_ = nullptr;
    AVPicture picture_ = {};
};

// One whole-picture conversion at the same size with the plug-in's scaler flag.
inline void Convert(AVPixelFormat from, const AVPicture& source, AVPixelFormat to,
                    AVPicture& destination, int width, int height)
{
    SwsContext* context = sws_getCachedContext(nullptr, width, height, from, width, height, to,
                                               SWS_BICUBIC, nullptr, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    sws_scale(context, source.data, source.linesize, 0, height, destination.data,
              destination.linesize);
    sws_freeContext(context);
}

// The conversion as the plug-in does it with a host's frame: the samples
// copied into rows with ample room that repeat each row's last pixel,
// converted there, and only the destination's samples copied back.
inline void ConvertStaged(const TestFrame& source, TestFrame& destination)
{
    const int width = source.width();
    const int height = source.height();
    TestFrame roomySource(source.format(), width, height, 3 * 64, 64);
    roomySource.SetSamples(source.Samples());
    roomySource.ExtendRowEdges();
    TestFrame roomyDestination(destination.format(), width, height, 3 * 64, 64);
    Convert(source.format(), *roomySource.picture(), destination.format(),
            *roomyDestination.picture(), width, height);
    destination.SetSamples(roomyDestination.Samples());
}

// The packed BGR24 bytes of a YUV 4:2:0 picture, converted into rows with
// ample room and then packed. The conversion runs twice over different
// contents of the destination, so that a pixel it leaves unwritten shows.
inline std::vector<uint8_t> ReferenceBgr(const AVPicture& yuv, int width, int height)
{
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> packed[2];
    for (int pass = 0; pass < 2; ++pass) {
        TestFrame roomy(AV_PIX_FMT_BGR24, width, height, 3 * 64);
        roomy.FillRandom(pass);
        Convert(AV_PIX_FMT_YUV420P, yuv, AV_PIX_FMT_BGR24, *roomy.picture(), width, height);
        packed[pass] = roomy.Samples();
        EXPECT_EQ(packed[pass].size(), rowBytes * height);
    }
    EXPECT_EQ(packed[0], packed[1]) << "the reference conversion left pixels unwritten at "
                                    << width << "x" << height;
    return packed[0];
}
