// SPDX-License-Identifier: LGPL-2.1-or-later
// The OBS filter's cost per frame against the library's own: the filter's
// filter_video callback, called as libobs calls it on a source's frame, and
// FramefxProcess with the same settings on the same frame, at 1920x1080 in
// the formats cameras and media files deliver. Run by hand, the two sides'
// repetitions interleaved so that a busy machine's drift falls on both:
// build/bench/framefx_obs_bench --benchmark_enable_random_interleaving=true
//   --benchmark_repetitions=12 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <obs-module.h>

#include "framefx.h"
#include "framefx_filter.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct FormatCase {
    const char* name;
    enum video_format obsFormat;
    int pixelFormat;
    // Each plane's bytes per row and rows.
    int planes;
    int rowBytes[4];
    int rows[4];
};

constexpr FormatCase kFormats[] = {
    {"I420", VIDEO_FORMAT_I420, AV_PIX_FMT_YUV420P, 3, {kWidth, kWidth / 2, kWidth / 2},
     {kHeight, kHeight / 2, kHeight / 2}},
    {"NV12", VIDEO_FORMAT_NV12, AV_PIX_FMT_NV12, 2, {kWidth, kWidth}, {kHeight, kHeight / 2}},
    {"YUY2", VIDEO_FORMAT_YUY2, AV_PIX_FMT_YUYV422, 1, {2 * kWidth}, {kHeight}},
    {"BGRA", VIDEO_FORMAT_BGRA, AV_PIX_FMT_BGRA, 1, {4 * kWidth}, {kHeight}},
};

struct SettingsCase {
    const char* name;
    const char* effects;
    int brightness;
    int contrast;
    int saturation;
};

constexpr SettingsCase kSettings[] = {
    {"tone", "", 10, 10, 10},
    // fxhost's 4K job's effects and brightness.
    {"brightness_and_effects_3_6_8_12_13_17", "3,6,8,12,13,17", 10, 0, 0},
};

// A frame as a source hands it over: random samples, rows padded to 64
// bytes, and a copy to put them back from between calls.
class SourceFrame {
public:
    explicit SourceFrame(const FormatCase& format)
    {
        std::mt19937 random(1);
        std::memset(&frame_, 0, sizeof frame_);
        frame_.format = format.obsFormat;
        frame_.width = kWidth;
        frame_.height = kHeight;
        planes_.resize(format.planes);
        for (int plane = 0; plane < format.planes; ++plane) {
            int linesize = (format.rowBytes[plane] + 63) / 64 * 64;
            planes_[plane].resize(size_t(linesize) * format.rows[plane] + 64);
            for (uint8_t& byte : planes_[plane])
                byte = uint8_t(random());
            frame_.data[plane] = planes_[plane].data();
            frame_.linesize[plane] = uint32_t(linesize);
        }
        original_ = planes_;
    }
    void Restore()
    {
        for (size_t plane = 0; plane < planes_.size(); ++plane)
            std::memcpy(planes_[plane].data(), original_[plane].data(), planes_[plane].size());
    }
    obs_source_frame* frame() { return &frame_; }

private:
    std::vector<std::vector<uint8_t>> planes_;
    std::vector<std::vector<uint8_t>> original_;
    obs_source_frame frame_;
};

void BenchLibrary(benchmark::State& state, FormatCase format, SettingsCase settings)
{
    FramefxSettings typed;
    FramefxDefaultSettings(&typed, kWidth, kHeight);
    typed.brightness = settings.brightness;
    typed.contrast = settings.contrast;
    typed.saturation = settings.saturation;
    FramefxError error;
    FramefxInstance* instance = nullptr;
    if (FramefxParseEffectList(settings.effects, &typed, &error) != FRAMEFX_OK ||
        FramefxCreate(&typed, nullptr, nullptr, &instance, &error) != FRAMEFX_OK) {
        state.SkipWithError(error.message);
        return;
    }
    SourceFrame source(format);
    FramefxPicture picture;
    for (int plane = 0; plane < 4; ++plane) {
        picture.data[plane] = source.frame()->data[plane];
        picture.linesize[plane] = int(source.frame()->linesize[plane]);
    }
    for (auto _ : state) {
        state.PauseTiming();
        source.Restore();
        state.ResumeTiming();
        FramefxProcess(instance, &picture, format.pixelFormat, kWidth, kHeight, &error);
        benchmark::ClobberMemory();
    }
    FramefxDestroy(instance);
}

void BenchFilter(benchmark::State& state, FormatCase format, SettingsCase settings)
{
    const obs_source_info& info = FramefxFilterInfo();
    obs_data_t* data = obs_data_create();
    obs_data_set_string(data, "effects", settings.effects);
    obs_data_set_int(data, "brightness", settings.brightness);
    obs_data_set_int(data, "contrast", settings.contrast);
    obs_data_set_int(data, "saturation", settings.saturation);
    void* filter = info.create(data, nullptr);
    obs_data_release(data);
    SourceFrame source(format);
    // The first frame makes the instance, as it does in OBS.
    info.filter_video(filter, source.frame());
    for (auto _ : state) {
        state.PauseTiming();
        source.Restore();
        state.ResumeTiming();
        benchmark::DoNotOptimize(info.filter_video(filter, source.frame()));
        benchmark::ClobberMemory();
    }
    info.destroy(filter);
}

// New settings before every frame, as a slider being dragged gives them: the
// frame after update() pays for FramefxChangeSettings as well.
void BenchFilterChangingSettings(benchmark::State& state, FormatCase format)
{
    const obs_source_info& info = FramefxFilterInfo();
    obs_data_t* settings[2];
    for (int index = 0; index < 2; ++index) {
        settings[index] = obs_data_create();
        obs_data_set_string(settings[index], "effects", kSettings[1].effects);
        obs_data_set_int(settings[index], "brightness", 10 + index);
    }
    void* filter = info.create(settings[0], nullptr);
    SourceFrame source(format);
    info.filter_video(filter, source.frame());
    int next = 1;
    for (auto _ : state) {
        state.PauseTiming();
        source.Restore();
        info.update(filter, settings[next]);
        next ^= 1;
        state.ResumeTiming();
        benchmark::DoNotOptimize(info.filter_video(filter, source.frame()));
        benchmark::ClobberMemory();
    }
    info.destroy(filter);
    obs_data_release(settings[0]);
    obs_data_release(settings[1]);
}

void RegisterBenchmarks()
{
    for (const SettingsCase& settings : kSettings) {
        for (const FormatCase& format : kFormats) {
            std::string suffix = std::string("/") + format.name + "/" + settings.name;
            benchmark::RegisterBenchmark(("FramefxProcess" + suffix).c_str(), BenchLibrary,
                                         format, settings)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("ObsFilterVideo" + suffix).c_str(), BenchFilter, format,
                                         settings)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    for (const FormatCase& format : kFormats) {
        std::string name = std::string("ObsFilterVideoChangingSettings/") + format.name + "/" +
                           kSettings[1].name;
        benchmark::RegisterBenchmark(name.c_str(), BenchFilterChangingSettings, format)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
