// SPDX-License-Identifier: LGPL-2.1-or-later
// framefx_checksums: prints a checksum per fixed case of the engine, one per
// line, for comparing the bits of different targets (.ci/run compares x86-64,
// i386 and the Windows build). Lines starting with "random" depend on the C
// library's generator and are comparable only between builds sharing it;
// "pipeline" lines also depend on libswscale's SIMD path.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/effect_row.h"
#include "engine/video_effect.h"
#include "framefx.h"
#include "engine/clock.h"
#include "tests/frame_checksums.h"

namespace {

struct ToneValues {
    int32_t brightness;
    int32_t contrast;
    int32_t saturation;
};

// Tone values as the workspace holds them (already doubled), including the
// cases where single-precision rounding, x87 excess precision or a fused
// multiply-add would give different samples.
constexpr ToneValues kToneCases[] = {
    {0, 0, 0},          {20, 0, 0},        {0, 0, 20},       {20, 20, 0},
    {0, 30, 0},         {0, -180, 0},      {0, -100, 0},     {0, -140, 0},
    {0, 300, 0},        {0, 0, 300},       {0, 0, 80},       {17, -37, 44},
    {-50, 77, -33},     {7, 13, 0},        {200, 200, 200},  {-200, -200, -200},
    {3, -260, 190},     {INT32_MAX, 1, 1}, {INT32_MIN, -1, -1}, {1, INT32_MIN, INT32_MAX},
};

// A YUV 4:2:0 frame with padded rows, every byte from the generator.
struct ToneFrame {
    static constexpr int kWidth = 37;
    static constexpr int kHeight = 21;
    static constexpr int kLumaStride = 40;
    static constexpr int kChromaStride = 24;
    std::vector<uint8_t> y = std::vector<uint8_t>(kLumaStride * kHeight);
    std::vector<uint8_t> u = std::vector<uint8_t>(kChromaStride * ((kHeight + 1) / 2));
    std::vector<uint8_t> v = std::vector<uint8_t>(kChromaStride * ((kHeight + 1) / 2));

    explicit ToneFrame(uint32_t seed)
    {
        SampleGenerator generator(seed);
        generator.Fill(y.data(), y.size());
        generator.Fill(u.data(), u.size());
        generator.Fill(v.data(), v.size());
    }
    AVPicture View()
    {
        AVPicture view = {{y.data(), u.data(), v.data(), nullptr},
                          {kLumaStride, kChromaStride, kChromaStride, 0}};
        return view;
    }
    void AddTo(Fnv1a* hash) const
    {
        hash->Add(y.data(), y.size());
        hash->Add(u.data(), u.size());
        hash->Add(v.data(), v.size());
    }
};

int AdjustToneCase(const ToneValues& tone, ToneFrame* frame)
{
    CVideoEffect effect;
    EffectWorkspace workspace = {};
    workspace.width = ToneFrame::kWidth;
    workspace.height = ToneFrame::kHeight;
    workspace.brightness = tone.brightness;
    workspace.contrast = tone.contrast;
    workspace.saturation = tone.saturation;
    AVPicture view = frame->View();
    return effect.AdjustTone(&workspace, &view);
}

void PrintToneChecksums()
{
    uint32_t seed = 1;
    for (const ToneValues& tone : kToneCases) {
        ToneFrame frame(seed++);
        const int result = AdjustToneCase(tone, &frame);
        Fnv1a hash;
        frame.AddTo(&hash);
        char name[96];
        std::snprintf(name, sizeof name, "tone %d,%d,%d result %d", tone.brightness,
                      tone.contrast, tone.saturation, result);
        PrintChecksum(name, hash.value());
    }

    // Every luma factor the contrast can give, against every sample value.
    Fnv1a sweep;
    for (int32_t contrast = -320; contrast <= 120; ++contrast) {
        for (int32_t brightness : {0, -9, 33}) {
            ToneFrame frame(static_cast<uint32_t>(contrast * 3 + brightness));
            AdjustToneCase({brightness, contrast, contrast / 3}, &frame);
            frame.AddTo(&sweep);
        }
    }
    PrintChecksum("tone sweep contrast -320..120", sweep.value());
}

struct Rectangle {
    int left;
    int top;
    int width;
    int height;
};

struct EffectPicture {
    int width;
    int height;
};

constexpr EffectPicture kEffectPictures[] = {{1, 1}, {2, 3}, {7, 5}, {64, 48}, {101, 67}};

// The whole picture, an inner part, the bottom-right corner pixel and the
// last column.
std::vector<Rectangle> RectanglesFor(const EffectPicture& picture)
{
    const int w = picture.width;
    const int h = picture.height;
    std::vector<Rectangle> candidates = {{0, 0, w, h}, {w - 1, h - 1, 1, 1}, {w - 1, 0, 1, h}};
    if (w >= 4 && h >= 4)
        candidates.push_back({w / 4, h / 3, w / 2, h / 2});
    std::vector<Rectangle> rectangles;
    for (const Rectangle& candidate : candidates) {
        bool seen = false;
        for (const Rectangle& kept : rectangles)
            seen = seen || std::memcmp(&kept, &candidate, sizeof kept) == 0;
        if (!seen)
            rectangles.push_back(candidate);
    }
    return rectangles;
}

// Runs effects on a generated BGR24 picture; returns false when the
// rectangle is refused.
bool RunEffects(const EffectPicture& size, const Rectangle& rectangle,
                const std::vector<int>& numbers, uint32_t seed, uint32_t* checksum)
{
    CVideoEffect effect;
    EffectWorkspace* workspace = effect.CreateWorkspace(size.width, size.height);
    if (!workspace)
        return false;
    const bool accepted = effect.SetRegion(workspace, rectangle.left, rectangle.top,
                                           rectangle.width, rectangle.height) == 0;
    if (accepted) {
        const size_t bytes = static_cast<size_t>(size.width) * size.height * 3;
        SampleGenerator(seed).Fill(workspace->bgr.data[0], bytes);
        for (int number : numbers)
            (effect.*EffectTable[number])(workspace, &workspace->yuv, 0);
        Fnv1a hash;
        hash.Add(workspace->bgr.data[0], bytes);
        *checksum = hash.value();
    }
    effect.ReleaseWorkspace(workspace);
    return accepted;
}

void PrintEffectCase(const char* prefix, const std::string& label, const EffectPicture& size,
                     const Rectangle& rectangle, const std::vector<int>& numbers, uint32_t seed)
{
    uint32_t checksum = 0;
    char name[160];
    std::snprintf(name, sizeof name, "%s %s %dx%d rect %d,%d,%d,%d", prefix, label.c_str(),
                  size.width, size.height, rectangle.left, rectangle.top, rectangle.width,
                  rectangle.height);
    if (RunEffects(size, rectangle, numbers, seed, &checksum))
        PrintChecksum(name, checksum);
    else
        std::printf("%s: refused\n", name);
}

int64_t FixedClock()
{
    return 1700000000;
}

void PrintEffectChecksums()
{
    std::vector<int> chain;
    for (const EffectRow& row : kEffectRows) {
        const int number = row.number;
        if (!row.drawsRandomNumbers)
            chain.push_back(number);
        const std::string label = std::to_string(number) + " " + row.name;
        const char* prefix = row.drawsRandomNumbers ? "random effect" : "effect";
        uint32_t seed = static_cast<uint32_t>(number) * 1000;
        for (const EffectPicture& size : kEffectPictures) {
            for (const Rectangle& rectangle : RectanglesFor(size)) {
                // Diffuse seeds the generator from the (fixed) clock; the
                // others draw on from a fixed seed.
                std::srand(12345);
                PrintEffectCase(prefix, label, size, rectangle, {number}, ++seed);
            }
        }
    }
    std::string label = "chain";
    for (int number : chain)
        label += " " + std::to_string(number);
    for (const EffectPicture& size : kEffectPictures)
        PrintEffectCase("effect", label, size, RectanglesFor(size).back(), chain, 77);
}

}  // namespace

int main()
{
    SetClockForTesting(FixedClock);
    PrintToneChecksums();
    PrintEffectChecksums();
    const bool ok = PrintPipelineChecksums({Configure, Process, Release});
    std::fflush(stdout);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
