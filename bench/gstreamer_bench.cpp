// SPDX-License-Identifier: LGPL-2.1-or-later
// The framefx element on 1920x1080 I420 frames against the frei0r route
// through GStreamer's frei0r wrapper, which takes RGBA alone
// (videoconvert ! frei0r-filter-framefx ! videoconvert), in the same run.
// Each route runs as a pipeline from videotestsrc to fakesink; the time is
// taken from the first frame at the sink to the last, and the same pipeline
// without the route gives the source's and the sink's own cost, which is
// taken off. "ratio" is the element's time over the frei0r route's.
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kFrames = 300;
constexpr int kRounds = 3;  // each route this often, in turn; the median counts

struct SinkClock {
    int frames = 0;
    std::chrono::steady_clock::time_point first;
    std::chrono::steady_clock::time_point last;
};

void OnHandoff(GstElement*, GstBuffer*, GstPad*, gpointer data)
{
    auto* clock = static_cast<SinkClock*>(data);
    const auto now = std::chrono::steady_clock::now();
    if (clock->frames++ == 0)
        clock->first = now;
    clock->last = now;
}

// Milliseconds a frame from the sink's first frame to its last, or a
// negative number when the pipeline fails.
double MillisecondsPerFrame(const std::string& route)
{
    const std::string description =
        "videotestsrc num-buffers=" + std::to_string(kFrames) +
        " ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 " + route +
        " ! fakesink name=sink sync=false signal-handoffs=true";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline || error) {
        g_clear_error(&error);
        if (pipeline)
            gst_object_unref(pipeline);
        return -1;
    }
    SinkClock clock;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_signal_connect(sink, "handoff", G_CALLBACK(OnHandoff), &clock);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool finished = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!finished || clock.frames != kFrames)
        return -1;
    return std::chrono::duration<double, std::milli>(clock.last - clock.first).count() /
           (kFrames - 1);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BenchElementAgainstFrei0r(benchmark::State& state, std::string elementProperties,
                               std::string frei0rProperties)
{
    const std::string element = "! framefx " + elementProperties;
    const std::string frei0r =
        "! videoconvert ! frei0r-filter-framefx " + frei0rProperties + " ! videoconvert";
    for (auto _ : state) {
        std::vector<double> source, native, wrapped;
        for (int round = 0; round < kRounds; ++round) {
            source.push_back(MillisecondsPerFrame(""));
            native.push_back(MillisecondsPerFrame(element));
            wrapped.push_back(MillisecondsPerFrame(frei0r));
        }
        if (*std::min_element(native.begin(), native.end()) < 0 ||
            *std::min_element(wrapped.begin(), wrapped.end()) < 0 ||
            *std::min_element(source.begin(), source.end()) < 0) {
            state.SkipWithError("a pipeline failed: are the framefx element and "
                                "frei0r-filter-framefx (gstreamer1.0-plugins-bad) found?");
            return;
        }
        const double sourceMs = Median(source);
        const double elementMs = Median(native) - sourceMs;
        const double frei0rMs = Median(wrapped) - sourceMs;
        state.SetIterationTime(elementMs * 1e-3);
        state.counters["source_ms"] = sourceMs;
        state.counters["element_ms"] = elementMs;
        state.counters["frei0r_ms"] = frei0rMs;
        state.counters["ratio"] = frei0rMs > 0 ? elementMs / frei0rMs : 0;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The build's element and frei0r filter, in a registry of the run's own.
    setenv("GST_PLUGIN_PATH", GSTREAMER_ELEMENT_DIR, 1);
    setenv("FREI0R_PATH", FREI0R_FILTER_DIR, 1);
    const std::string registry = std::string(g_get_tmp_dir()) + "/framefx-bench-registry-" +
                                 std::to_string(getpid()) + ".bin";
    setenv("GST_REGISTRY", registry.c_str(), 1);
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // frei0r's brightness runs from 0 to 1 with 0.5 neutral, a step of 0.005
    // for each of the element's.
    benchmark::RegisterBenchmark("GstElementAgainstFrei0r/negative_brightness10/1920x1080",
                                 BenchElementAgainstFrei0r, "effects=negative brightness=10",
                                 "effects=negative brightness=0.55")
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("GstElementAgainstFrei0r/brightness10/1920x1080",
                                 BenchElementAgainstFrei0r, "brightness=10", "brightness=0.55")
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gst_deinit();
    std::remove(registry.c_str());
    return 0;
}
