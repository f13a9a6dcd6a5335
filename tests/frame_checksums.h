// SPDX-License-Identifier: LGPL-2.1-or-later
// Checksums of fixed cases, printed one per line, so that builds for different
// targets can be compared as text. Everything here is hand-written (hash,
// generator) so that the inputs are the same bytes everywhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/picture.h"
#include "framefx.h"

// FNV-1a, 32 bits.
class Fnv1a {
public:
    void Add(const uint8_t* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            hash_ ^= bytes[i];
            hash_ *= 16777619u;
        }
    }
    uint32_t value() const { return hash_; }

private:
    uint32_t hash_ = 2166136261u;
};

// The classic 32-bit linear congruential generator; its high byte as a sample.
class SampleGenerator {
public:
    explicit SampleGenerator(uint32_t seed) : state_(seed) {}
    uint8_t Next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state_ >> 24);
    }
    void Fill(uint8_t* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            bytes[i] = Next();
    }

private:
    uint32_t state_;
};

inline void PrintChecksum(const std::string& name, uint32_t checksum)
{
    std::printf("%s: %08x\n", name.c_str(), static_cast<unsigned>(checksum));
}

// A packed frame (rows without padding) in one buffer, with slack after it
// for libswscale's over-reads: YUV 4:2:0 (format 0) or BGR24 (format 3).
class PackedFrame {
public:
    PackedFrame(int pixelFormat, int width, int height)
    {
        const size_t chromaWidth = static_cast<size_t>(width + 1) / 2;
        const size_t chromaHeight = static_cast<size_t>(height + 1) / 2;
        const size_t lumaBytes = static_cast<size_t>(width) * height;
        if (pixelFormat == AV_PIX_FMT_BGR24) {
            size_ = lumaBytes * 3;
            bytes_.resize(size_ + kPictureSlack);
            picture_.data[0] = bytes_.data();
            picture_.linesize[0] = width * 3;
            return;
        }
        size_ = lumaBytes + 2 * chromaWidth * chromaHeight;
        bytes_.resize(size_ + kPictureSlack);
        picture_.data[0] = bytes_.data();
        picture_.data[1] = picture_.data[0] + lumaBytes;
        picture_.data[2] = picture_.data[1] + chromaWidth * chromaHeight;
        picture_.linesize[0] = width;
        picture_.linesize[1] = picture_.linesize[2] = static_cast<int>(chromaWidth);
    }
    AVPicture* picture() { return &picture_; }
    uint8_t* bytes() { return bytes_.data(); }
    size_t size() const { return size_; }

private:
    std::vector<uint8_t> bytes_;
    size_t size_ = 0;
    AVPicture picture_ = {};
};

struct EntryPoints {
    FramefxConfigureFunction configure;
    FramefxProcessFunction process;
    FramefxReleaseFunction release;
};

// The first `count` numbers of a comma-separated effect list.
inline std::string FirstEffects(const char* list, int count)
{
    std::string first;
    for (const char* piece = list; count > 0 && *piece; ++piece) {
        if (*piece == ',' && --count == 0)
            break;
        first += *piece;
    }
    return first;
}

// Whole frames through Configure, Process and Release: the tone adjustment,
// libswscale's conversions and the effect list together. Returns false when
// an entry point refuses a case.
inline bool PrintPipelineChecksums(const EntryPoints& entry)
{
    // Every case runs a first part of one list: the list text is given once,
    // since the option storage keeps (and never frees) each text it is given.
    static const char kEffectList[] = "5,13,14,8,16,1,3,4,6,7,10,12,15,17";
    struct PipelineCase {
        int width;
        int height;
        int pixelFormat;  // 0 YUV 4:2:0, 3 BGR24
        int effectCount;
        int brightness;
        int contrast;
        int saturation;
    };
    static const PipelineCase kCases[] = {
        {64, 48, 0, 0, 0, 0, 0},    {64, 48, 0, 0, 12, -30, 25}, {64, 48, 0, 14, 0, 0, 0},
        {37, 29, 0, 3, -7, 40, -60}, {64, 48, 3, 5, 5, 5, 5},
    };
    constexpr int kFrames = 3;
    bool ok = true;
    bool listGiven = false;
    for (const PipelineCase& pipelineCase : kCases) {
        const std::string width = std::to_string(pipelineCase.width);
        const std::string height = std::to_string(pipelineCase.height);
        const std::string count = std::to_string(pipelineCase.effectCount);
        const std::string brightness = std::to_string(pipelineCase.brightness);
        const std::string contrast = std::to_string(pipelineCase.contrast);
        const std::string saturation = std::to_string(pipelineCase.saturation);
        std::vector<const char*> arguments = {
            "framefx",          "-width",      width.c_str(),      "-height",
            height.c_str(),     "-effectcount", count.c_str(),     "-brightness",
            brightness.c_str(), "-contrast",   contrast.c_str(),   "-saturation",
            saturation.c_str()};
        if (!listGiven) {
            arguments.push_back("-effectarray");
            arguments.push_back(kEffectList);
            listGiven = true;
        }
        const int argumentCount = static_cast<int>(arguments.size());
        void* context = nullptr;
        if (entry.configure(&context, argumentCount, const_cast<char**>(arguments.data())) != 0) {
            ok = false;
            continue;
        }

        PackedFrame frame(pipelineCase.pixelFormat, pipelineCase.width, pipelineCase.height);
        SampleGenerator generator(static_cast<uint32_t>(pipelineCase.width * 7919 +
                                                        pipelineCase.effectCount));
        Fnv1a hash;
        for (int i = 0; i < kFrames; ++i) {
            generator.Fill(frame.bytes(), frame.size());
            entry.process(context, frame.picture(), pipelineCase.pixelFormat,
                          pipelineCase.width, pipelineCase.height);
            hash.Add(frame.bytes(), frame.size());
        }
        entry.release(context);

        const std::string effects = FirstEffects(kEffectList, pipelineCase.effectCount);
        char name[160];
        std::snprintf(name, sizeof name, "pipeline %dx%d format %d effects [%s] tone %d,%d,%d",
                      pipelineCase.width, pipelineCase.height, pipelineCase.pixelFormat,
                      effects.c_str(), pipelineCase.brightness, pipelineCase.contrast,
                      pipelineCase.saturation);
        PrintChecksum(name, hash.value());
    }
    return ok;
}
