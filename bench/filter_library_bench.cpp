// SPDX-License-Identifier: LGPL-2.1-or-later
// The same jobs through FFmpeg's libavfilter, for comparison with the Effect
// and Tone groups: a graph buffer -> filter -> buffersink built once, one
// thread, and frames pushed through it in the loop.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/bgr_fixture.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace {

class FilterGraph {
public:
    FilterGraph(const std::string& filters, AVPixelFormat format, int width, int height)
        : graph_(avfilter_graph_alloc())
    {
        if (graph_)
            error_ = Build(filters, format, width, height);
    }
    ~FilterGraph() { avfilter_graph_free(&graph_); }
    FilterGraph(const FilterGraph&) = delete;
    FilterGraph& operator=(const FilterGraph&) = delete;

    // Empty when the graph is ready.
    const std::string& error() const { return error_; }

    // The frame's reference moves into the graph and the filtered frame comes
    // back in its place, so that a filter that works in place keeps the buffer.
    bool Filter(AVFrame* frame)
    {
        return av_buffersrc_add_frame_flags(source_, frame, 0) >= 0 &&
               av_buffersink_get_frame(sink_, frame) >= 0;
    }

private:
    std::string Build(const std::string& filters, AVPixelFormat format, int width, int height)
    {
        // Our routines use one thread; so does the library here.
        graph_->nb_threads = 1;
        const std::string sourceArguments =
            "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
            ":pix_fmt=" + std::to_string(format) + ":time_base=1/25:pixel_aspect=1/1";
        if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in",
                                         sourceArguments.c_str(), nullptr, graph_) < 0 ||
            avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out",
                                         nullptr, nullptr, graph_) < 0)
            return "cannot create the buffer filters";
        const AVPixelFormat sinkFormats[] = {format, AV_PIX_FMT_NONE};
        if (av_opt_set_int_list(sink_, "pix_fmts", sinkFormats, AV_PIX_FMT_NONE,
                                AV_OPT_SEARCH_CHILDREN) < 0)
            return "cannot set the output format";

        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            avfilter_inout_free(&outputs);
            avfilter_inout_free(&inputs);
            return "out of memory";
        }
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        const unsigned filtersBefore = graph_->nb_filters;
        const int parsed = avfilter_graph_parse_ptr(graph_, filters.c_str(), &inputs, &outputs,
                                                    nullptr);
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        if (parsed < 0)
            return "cannot parse " + filters;
        const unsigned filtersParsed = graph_->nb_filters;
        if (avfilter_graph_config(graph_, nullptr) < 0)
            return "cannot configure " + filters;
        // A format conversion would measure the scaler, not the filter.
        if (graph_->nb_filters != filtersParsed || filtersParsed == filtersBefore)
            return "the graph needs a format conversion";
        return {};
    }

    AVFilterGraph* graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    std::string error_;
};

struct FilterJob {
    const char* job;
    const char* filterName;  // for the benchmark name
    const char* filters;
    AVPixelFormat format;
    int effectNumber;  // our routine for the same job on BGR24
    // Our tone values for the same job on YUV 4:2:0 (the option values doubled).
    int brightness;
    int contrast;
    int saturation;
};

// Grayscale weighs blue 30, green 59 and red 11 into all three channels.
// Tone option value 10 is 20 in the workspace: +20 on luma, or factor 1.2.
constexpr FilterJob kFilterJobs[] = {
    {"invert_bgr24", "negate", "negate", AV_PIX_FMT_BGR24, 5, 0, 0, 0},
    {"mirror_bgr24", "hflip", "hflip", AV_PIX_FMT_BGR24, 13, 0, 0, 0},
    {"flip_bgr24", "vflip", "vflip", AV_PIX_FMT_BGR24, 14, 0, 0, 0},
    {"gray_bgr24", "colorchannelmixer",
     "colorchannelmixer=rr=.11:rg=.59:rb=.30:gr=.11:gg=.59:gb=.30:br=.11:bg=.59:bb=.30",
     AV_PIX_FMT_BGR24, 1, 0, 0, 0},
    {"brightness_yuv420p", "eq", "eq=brightness=0.078125", AV_PIX_FMT_YUV420P, 0, 20, 0, 0},
    {"brightness_yuv420p", "lutyuv", "lutyuv=y=val+20", AV_PIX_FMT_YUV420P, 0, 20, 0, 0},
    {"contrast_yuv420p", "eq", "eq=contrast=1.2:saturation=1.2", AV_PIX_FMT_YUV420P, 0, 0, 20,
     0},
    {"contrast_yuv420p", "lutyuv",
     "lutyuv=y='(val-16)*1.2+16':u='(val-128)*1.2+128':v='(val-128)*1.2+128'",
     AV_PIX_FMT_YUV420P, 0, 0, 20, 0},
    {"saturation_yuv420p", "eq", "eq=saturation=1.2", AV_PIX_FMT_YUV420P, 0, 0, 0, 20},
    {"saturation_yuv420p", "lutyuv", "lutyuv=u='(val-128)*1.2+128':v='(val-128)*1.2+128'",
     AV_PIX_FMT_YUV420P, 0, 0, 0, 20},
};

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

AVFrame* AllocateFrame(AVPixelFormat format, const FrameSize& size)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->format = format;
    frame->width = size.width;
    frame->height = size.height;
    if (av_frame_get_buffer(frame, 0) < 0)
        av_frame_free(&frame);
    return frame;
}

// Fills the frame with the same random bytes as the workspace or YUV frame
// of our own benchmarks.
void FillLikeOurs(AVFrame* frame, AVPixelFormat format, const FrameSize& size)
{
    std::vector<uint8_t> bytes;
    if (format == AV_PIX_FMT_BGR24) {
        BgrFixture bench(size.width, size.height);
        bench.FillRandom(kBgrSeed);
        bytes = bench.Snapshot();
    } else {
        bytes = YuvFrame(size.width, size.height).samples();
    }
    const int packedLinesizes[4] = {
        av_image_get_linesize(format, size.width, 0),
        av_image_get_linesize(format, size.width, 1),
        av_image_get_linesize(format, size.width, 2),
        0,
    };
    uint8_t* planes[4] = {};
    av_image_fill_pointers(planes, format, size.height, bytes.data(), packedLinesizes);
    av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(planes),
                  packedLinesizes, format, size.width, size.height);
}

std::vector<uint8_t> PackedBytes(const AVFrame* frame)
{
    const auto format = static_cast<AVPixelFormat>(frame->format);
    std::vector<uint8_t> bytes(
        static_cast<size_t>(av_image_get_buffer_size(format, frame->width, frame->height, 1)));
    av_image_copy_to_buffer(bytes.data(), static_cast<int>(bytes.size()), frame->data,
                            frame->linesize, format, frame->width, frame->height, 1);
    return bytes;
}

// Our result for the same job on the same input, packed; empty when we have none.
std::vector<uint8_t> OurResult(const FilterJob& job, const FrameSize& size)
{
    if (job.format == AV_PIX_FMT_BGR24) {
        BgrFixture bench(size.width, size.height);
        if (!bench.workspace() || !EffectTable[job.effectNumber])
            return {};
        bench.FillRandom(kBgrSeed);
        bench.Run(job.effectNumber);
        return bench.Snapshot();
    }
    CVideoEffect effect;
    EffectWorkspace* workspace = effect.CreateWorkspace(size.width, size.height);
    if (!workspace)
        return {};
    workspace->brightness = job.brightness;
    workspace->contrast = job.contrast;
    workspace->saturation = job.saturation;
    YuvFrame frame(size.width, size.height);
    effect.AdjustTone(workspace, frame.picture());
    effect.ReleaseWorkspace(workspace);
    return frame.samples();
}

void BenchFilter(benchmark::State& state, FilterJob job, FrameSize size)
{
    FilterGraph graph(job.filters, job.format, size.width, size.height);
    if (!graph.error().empty()) {
        state.SkipWithError(graph.error().c_str());
        return;
    }
    std::unique_ptr<AVFrame, FrameDeleter> original(AllocateFrame(job.format, size));
    std::unique_ptr<AVFrame, FrameDeleter> frame(AllocateFrame(job.format, size));
    if (!original || !frame) {
        state.SkipWithError("out of memory");
        return;
    }
    FillLikeOurs(original.get(), job.format, size);
    frame->pts = 0;
    if (av_frame_copy(frame.get(), original.get()) < 0 || !graph.Filter(frame.get())) {
        state.SkipWithError("the graph refused the frame");
        return;
    }
    const std::vector<uint8_t> filtered = PackedBytes(frame.get());
    if (filtered == PackedBytes(original.get())) {
        state.SkipWithError("the filter changed nothing");
        return;
    }
    state.SetLabel(filtered == OurResult(job, size) ? "same bytes as ours"
                                                    : "other bytes than ours");
    // Each frame goes in as the last one came out. Unlike some of our
    // routines, these filters do the same work whatever the samples are, and
    // a refill outside the timed part would dwarf a pass of vflip, which only
    // turns the plane pointers round.
    int64_t pts = 1;
    for (auto _ : state) {
        frame->pts = pts++;
        if (!graph.Filter(frame.get())) {
            state.SkipWithError("the graph refused the frame");
            break;
        }
        benchmark::ClobberMemory();
    }
    const size_t frameBytes =
        job.format == AV_PIX_FMT_BGR24 ? BgrFrameBytes(size) : YuvFrameBytes(size);
    SetFrameCounters(state, size, frameBytes);
}

// AdjustTone against eq on the same frame, one setting at a time.
void TargetTone(benchmark::State& state, FilterJob job, FrameSize size)
{
    FilterGraph graph(job.filters, job.format, size.width, size.height);
    std::unique_ptr<AVFrame, FrameDeleter> frame(AllocateFrame(job.format, size));
    CVideoEffect effect;
    EffectWorkspace* workspace = effect.CreateWorkspace(size.width, size.height);
    if (!graph.error().empty() || !frame || !workspace) {
        state.SkipWithError("cannot set up the tone target");
        effect.ReleaseWorkspace(workspace);
        return;
    }
    FillLikeOurs(frame.get(), job.format, size);
    workspace->brightness = job.brightness;
    workspace->contrast = job.contrast;
    workspace->saturation = job.saturation;
    YuvFrame ours(size.width, size.height);
    int64_t pts = 0;
    bool filtered = true;
    MeasureTarget(state, 1.0,
                  {[&] { ours.Restore(); }, [&] { effect.AdjustTone(workspace, ours.picture()); }},
                  {[&] { frame->pts = pts++; }, [&] { filtered &= graph.Filter(frame.get()); }});
    if (!filtered)
        state.SkipWithError("the graph refused the frame");
    effect.ReleaseWorkspace(workspace);
}

}  // namespace

void RegisterFilterLibraryBenchmarks()
{
    av_log_set_level(AV_LOG_ERROR);
    for (const FilterJob& job : kFilterJobs)
        for (const FrameSize& size : kFrameSizes)
            benchmark::RegisterBenchmark(
                BenchName("Library", std::string(job.job) + "/" + job.filterName, size).c_str(),
                BenchFilter, job, size)
                ->Unit(benchmark::kMicrosecond);
    for (const FilterJob& job : kFilterJobs)
        if (std::strcmp(job.filterName, "eq") == 0)
            RegisterTarget(3, std::string("AdjustTone_") + job.job, kFrameSizes[2], TargetTone,
                           job, kFrameSizes[2]);
}
