// AdjustTone on YUV 4:2:0 frames, beside a lookup-table variant of it that is
// proposed as a faster way to the same bytes.
#include <climits>

#include "bench/bench_support.h"

namespace {

// Workspace values, that is the option values doubled.
struct ToneSetting {
    const char* name;
    int32_t brightness;
    int32_t contrast;
    int32_t saturation;
};

constexpr ToneSetting kToneSettings[] = {
    {"brightness", 20, 0, 0},
    {"contrast", 0, 20, 0},
    {"saturation", 0, 0, 20},
};

// Settings at the edges of the arithmetic, on which the tables are checked as well.
constexpr ToneSetting kCheckedSettings[] = {
    {"mixed", -40, 60, -30},        {"negative contrast", 0, -360, 0},
    {"capped contrast", 0, 600, 0}, {"capped saturation", 0, 0, 600},
    {"flat", 200, -200, 0},         {"extreme", INT32_MAX, INT32_MIN, INT32_MIN},
};

void ApplySetting(EffectWorkspace* workspace, const ToneSetting& setting)
{
    workspace->brightness = setting.brightness;
    workspace->contrast = setting.contrast;
    workspace->saturation = setting.saturation;
}

// Every new sample depends only on its old value and the tone values, so
// AdjustTone run once over a ramp of all 256 values yields tables that give
// the same bytes as AdjustTone itself.
class ToneTables {
public:
    ToneTables() : ramp_(effect_.CreateWorkspace(kRampWidth, 2)) {}
    ~ToneTables() { effect_.ReleaseWorkspace(ramp_); }
    ToneTables(const ToneTables&) = delete;
    ToneTables& operator=(const ToneTables&) = delete;

    explicit operator bool() const { return ramp_ != nullptr; }

    void Build(const EffectWorkspace& tone)
    {
        for (int i = 0; i < kRampWidth * 2; ++i)
            luma_[i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 256; ++i)
            chromaU_[i] = chromaV_[i] = static_cast<uint8_t>(i);
        ramp_->brightness = tone.brightness;
        ramp_->contrast = tone.contrast;
        ramp_->saturation = tone.saturation;
        AVPicture view = {};
        view.data[0] = luma_;
        view.data[1] = chromaU_;
        view.data[2] = chromaV_;
        view.linesize[0] = kRampWidth;
        view.linesize[1] = view.linesize[2] = kRampWidth / 2;
        effect_.AdjustTone(ramp_, &view);
        lumaChanges_ = !IsIdentity(luma_);
        chromaChanges_ = !IsIdentity(chromaU_) || !IsIdentity(chromaV_);
    }

    // A packed frame of even size, as the benchmarks use.
    void Apply(AVPicture* frame, int width, int height) const
    {
        if (lumaChanges_)
            Map(frame->data[0], static_cast<size_t>(width) * height, luma_);
        if (chromaChanges_) {
            const size_t chromaSamples = static_cast<size_t>(width / 2) * (height / 2);
            Map(frame->data[1], chromaSamples, chromaU_);
            Map(frame->data[2], chromaSamples, chromaV_);
        }
    }

private:
    // 512 columns give the chroma rows 256 of them; the 2 rows give one chroma row.
    static constexpr int kRampWidth = 512;

    static bool IsIdentity(const uint8_t* table)
    {
        for (int i = 0; i < 256; ++i)
            if (table[i] != i)
                return false;
        return true;
    }

    static void Map(uint8_t* samples, size_t count, const uint8_t* table)
    {
        for (size_t i = 0; i < count; ++i)
            samples[i] = table[samples[i]];
    }

    CVideoEffect effect_;
    EffectWorkspace* ramp_;
    uint8_t luma_[kRampWidth * 2];
    uint8_t chromaU_[256];
    uint8_t chromaV_[256];
    bool lumaChanges_ = false;
    bool chromaChanges_ = false;
};

bool TablesMatchAdjustTone(const ToneSetting& setting, const FrameSize& size)
{
    CVideoEffect effect;
    EffectWorkspace* workspace = effect.CreateWorkspace(size.width, size.height);
    ToneTables tables;
    if (!workspace || !tables) {
        effect.ReleaseWorkspace(workspace);
        return false;
    }
    ApplySetting(workspace, setting);
    YuvFrame reference(size.width, size.height);
    effect.AdjustTone(workspace, reference.picture());
    YuvFrame frame(size.width, size.height);
    tables.Build(*workspace);
    tables.Apply(frame.picture(), size.width, size.height);
    effect.ReleaseWorkspace(workspace);
    return frame.samples() == reference.samples();
}

void BenchAdjustTone(benchmark::State& state, ToneSetting setting, FrameSize size)
{
    CVideoEffect effect;
    EffectWorkspace* workspace = effect.CreateWorkspace(size.width, size.height);
    if (!workspace) {
        state.SkipWithError("no workspace");
        return;
    }
    ApplySetting(workspace, setting);
    YuvFrame frame(size.width, size.height);
    for (auto _ : state) {
        state.PauseTiming();
        frame.Restore();
        state.ResumeTiming();
        effect.AdjustTone(workspace, frame.picture());
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, size, YuvFrameBytes(size));
    effect.ReleaseWorkspace(workspace);
}

// The tables are rebuilt for every frame, although the tone values of an
// instance never change: the figure includes that cost.
void BenchToneTables(benchmark::State& state, ToneSetting setting, FrameSize size)
{
    CVideoEffect effect;
    EffectWorkspace* workspace = effect.CreateWorkspace(size.width, size.height);
    ToneTables tables;
    if (!workspace || !tables) {
        effect.ReleaseWorkspace(workspace);
        state.SkipWithError("no workspace");
        return;
    }
    ApplySetting(workspace, setting);
    bool match = TablesMatchAdjustTone(setting, size);
    for (const ToneSetting& checked : kCheckedSettings)
        match = match && TablesMatchAdjustTone(checked, {64, 36, "64x36"});
    if (!match) {
        effect.ReleaseWorkspace(workspace);
        state.SkipWithError("the tables give other bytes than AdjustTone");
        return;
    }

    YuvFrame frame(size.width, size.height);
    for (auto _ : state) {
        state.PauseTiming();
        frame.Restore();
        state.ResumeTiming();
        tables.Build(*workspace);
        tables.Apply(frame.picture(), size.width, size.height);
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state, size, YuvFrameBytes(size));
    effect.ReleaseWorkspace(workspace);
}

}  // namespace

void RegisterToneBenchmarks()
{
    for (const ToneSetting& setting : kToneSettings)
        for (const FrameSize& size : kFrameSizes) {
            benchmark::RegisterBenchmark(BenchName("Tone", std::string(setting.name) +
                                                               "/AdjustTone", size)
                                             .c_str(),
                                         BenchAdjustTone, setting, size)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(BenchName("Tone", std::string(setting.name) +
                                                               "/lookup_tables", size)
                                             .c_str(),
                                         BenchToneTables, setting, size)
                ->Unit(benchmark::kMicrosecond);
        }
}
