// SPDX-License-Identifier: GPL-2.0-or-later
// The filter inside libobs: libobs starts on its OpenGL renderer (under Xvfb),
// loads OBS's FFmpeg module and framefx.so, and plays clips through a real
// media source with three filters on it: a probe that copies each frame as it
// comes in, the framefx filter, and a probe that copies what the filter made
// of it. Every filtered frame must equal the library's own FramefxProcess on
// the frame that came in, with the settings of the time; the settings change
// half-way through each clip. Formats that OBS's media source does not
// deliver come from a source of this program's own that hands frames to
// libobs as a camera does.
// Usage: framefx_obs_test MODULE DATA OBS_PLUGINS OBS_DATA CLIPS
//   MODULE       framefx.so               DATA       its data folder
//   OBS_PLUGINS  OBS's module folder      OBS_DATA   OBS's module data folder
//   CLIPS        a folder of <pixel format>.nut clips (see .ci/obs)
#include <obs-module.h>
#include <obs.h>
#include <util/platform.h>

#include <framefx.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

int failures = 0;
int passes = 0;

void Check(bool condition, const std::string& what)
{
    if (condition) {
        ++passes;
        return;
    }
    ++failures;
    std::printf("FAIL: %s\n", what.c_str());
}

// ---- libobs' log: kept for the checks, warnings shown --------------------

std::mutex logLock;
std::vector<std::string> framefxLines;

void LogHandler(int level, const char* format, va_list args, void*)
{
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    if (level <= LOG_WARNING || std::strstr(line, "framefx"))
        std::printf("libobs: %s\n", line);
    if (std::strstr(line, "[framefx]")) {
        std::lock_guard<std::mutex> hold(logLock);
        framefxLines.push_back(line);
    }
}

size_t CountLogLines(const char* text)
{
    std::lock_guard<std::mutex> hold(logLock);
    size_t count = 0;
    for (const std::string& line : framefxLines)
        count += line.find(text) != std::string::npos;
    return count;
}

// ---- plane geometry, as OBS lays its frames out ---------------------------

struct PlaneShape {
    int bytesPerRow;
    int rows;
};

// The planes of a frame of an even size.
std::vector<PlaneShape> PlanesOf(enum video_format format, int width, int height)
{
    PlaneShape luma{width, height}, halfWidth{width / 2, height}, quarter{width / 2, height / 2};
    switch (format) {
    case VIDEO_FORMAT_I420: return {luma, quarter, quarter};
    case VIDEO_FORMAT_I40A: return {luma, quarter, quarter, luma};
    case VIDEO_FORMAT_NV12: return {luma, {width, height / 2}};
    case VIDEO_FORMAT_I422: return {luma, halfWidth, halfWidth};
    case VIDEO_FORMAT_I42A: return {luma, halfWidth, halfWidth, luma};
    case VIDEO_FORMAT_I444: return {luma, luma, luma};
    case VIDEO_FORMAT_YUVA: return {luma, luma, luma, luma};
    case VIDEO_FORMAT_YUY2:
    case VIDEO_FORMAT_UYVY:
    case VIDEO_FORMAT_YVYU: return {{2 * width, height}};
    case VIDEO_FORMAT_Y800: return {luma};
    case VIDEO_FORMAT_BGR3: return {{3 * width, height}};
    case VIDEO_FORMAT_BGRA:
    case VIDEO_FORMAT_BGRX:
    case VIDEO_FORMAT_RGBA:
    case VIDEO_FORMAT_AYUV: return {{4 * width, height}};
    default: return {};
    }
}

// A frame's bytes without the rows' padding, plane after plane.
struct FrameCopy {
    enum video_format format = VIDEO_FORMAT_NONE;
    bool fullRange = false;
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> planes;

    void Take(const obs_source_frame* frame)
    {
        format = frame->format;
        fullRange = frame->full_range;
        width = static_cast<int>(frame->width);
        height = static_cast<int>(frame->height);
        std::vector<PlaneShape> shapes = PlanesOf(format, width, height);
        planes.resize(shapes.size());
        for (size_t plane = 0; plane < shapes.size(); ++plane) {
            planes[plane].resize(size_t(shapes[plane].bytesPerRow) * shapes[plane].rows);
            for (int row = 0; row < shapes[plane].rows; ++row)
                std::memcpy(&planes[plane][size_t(row) * shapes[plane].bytesPerRow],
                            frame->data[plane] + size_t(row) * frame->linesize[plane],
                            shapes[plane].bytesPerRow);
        }
    }
    bool operator==(const FrameCopy& other) const
    {
        return format == other.format && width == other.width && height == other.height &&
               planes == other.planes;
    }
};

// ---- the probes: filters of this program's own ----------------------------

struct Capture {
    FrameCopy in;
    FrameCopy out;
};

// What both probes of a source fill: the "in" probe opens a capture, the
// "out" probe, which libobs calls next for the same frame, closes it.
struct Recorder {
    std::mutex lock;
    std::vector<Capture> captures;
    std::atomic<size_t> complete{0};
};

std::atomic<Recorder*> recorder{nullptr}; // the source under test at the time

struct Probe {
    bool output;
};

void* ProbeCreate(obs_data_t* settings, obs_source_t*)
{
    return new Probe{obs_data_get_bool(settings, "output")};
}

void ProbeDestroy(void* data)
{
    delete static_cast<Probe*>(data);
}

obs_source_frame* ProbeFilterVideo(void* data, obs_source_frame* frame)
{
    Recorder* target = recorder;
    if (!target)
        return frame;
    std::lock_guard<std::mutex> hold(target->lock);
    if (static_cast<Probe*>(data)->output) {
        if (!target->captures.empty() && target->captures.back().out.format == VIDEO_FORMAT_NONE) {
            target->captures.back().out.Take(frame);
            target->complete = target->captures.size();
        }
    } else {
        target->captures.emplace_back();
        target->captures.back().in.Take(frame);
    }
    return frame;
}

const char* ProbeName(void*)
{
    return "framefx test probe";
}

// ---- frames handed to libobs as a camera does -----------------------------

void* FramesCreate(obs_data_t*, obs_source_t* source)
{
    obs_source_set_async_unbuffered(source, true);
    return source;
}

void FramesDestroy(void*) {}

const char* FramesName(void*)
{
    return "framefx test frames";
}

void RegisterTestSources()
{
    obs_source_info probe = {};
    probe.id = "framefx_test_probe";
    probe.type = OBS_SOURCE_TYPE_FILTER;
    probe.output_flags = OBS_SOURCE_ASYNC_VIDEO;
    probe.get_name = ProbeName;
    probe.create = ProbeCreate;
    probe.destroy = ProbeDestroy;
    probe.filter_video = ProbeFilterVideo;
    obs_register_source(&probe);

    obs_source_info frames = {};
    frames.id = "framefx_test_frames";
    frames.type = OBS_SOURCE_TYPE_INPUT;
    frames.output_flags = OBS_SOURCE_ASYNC_VIDEO;
    frames.get_name = FramesName;
    frames.create = FramesCreate;
    frames.destroy = FramesDestroy;
    obs_register_source(&frames);
}

// ---- settings ------------------------------------------------------------

struct FilterSettings {
    const char* effects;
    int brightness, contrast, saturation;
    int rectLeft, rectTop, rectWidth, rectHeight;
};

obs_data_t* ToObsData(const FilterSettings& settings)
{
    obs_data_t* data = obs_data_create();
    obs_data_set_string(data, "effects", settings.effects);
    obs_data_set_int(data, "brightness", settings.brightness);
    obs_data_set_int(data, "contrast", settings.contrast);
    obs_data_set_int(data, "saturation", settings.saturation);
    obs_data_set_int(data, "rect_left", settings.rectLeft);
    obs_data_set_int(data, "rect_top", settings.rectTop);
    obs_data_set_int(data, "rect_width", settings.rectWidth);
    obs_data_set_int(data, "rect_height", settings.rectHeight);
    return data;
}

// The library's own output for a frame that came in.
FrameCopy LibraryOutput(const FrameCopy& in, int pixelFormat, const FilterSettings& settings)
{
    FrameCopy out = in;
    FramefxSettings typed;
    FramefxDefaultSettings(&typed, in.width, in.height);
    typed.brightness = settings.brightness;
    typed.contrast = settings.contrast;
    typed.saturation = settings.saturation;
    typed.rectLeft = settings.rectLeft;
    typed.rectTop = settings.rectTop;
    typed.rectWidth = settings.rectWidth;
    typed.rectHeight = settings.rectHeight;
    FramefxError error;
    FramefxInstance* instance = nullptr;
    if (FramefxParseEffectList(settings.effects, &typed, &error) != FRAMEFX_OK ||
        FramefxCreate(&typed, nullptr, nullptr, &instance, &error) != FRAMEFX_OK) {
        std::printf("the library refuses the test's settings: %s\n", error.message);
        out.planes.clear();
        return out;
    }
    std::vector<PlaneShape> shapes = PlanesOf(in.format, in.width, in.height);
    FramefxPicture picture = {};
    for (size_t plane = 0; plane < out.planes.size(); ++plane) {
        picture.data[plane] = out.planes[plane].data();
        picture.linesize[plane] = shapes[plane].bytesPerRow;
    }
    if (FramefxProcess(instance, &picture, pixelFormat, in.width, in.height, &error) !=
        FRAMEFX_OK) {
        std::printf("the library refuses a %dx%d frame: %s\n", in.width, in.height,
                    error.message);
        out.planes.clear();
    }
    FramefxDestroy(instance);
    return out;
}

const FilterSettings kUntouched = {"", 0, 0, 0, 0, 0, 0, 0};
const FilterSettings kNegative = {"Negative", 0, 0, 0, 0, 0, 0, 0};
const FilterSettings kMosaicToned = {"Grayscale, 12", 40, 30, 0, 0, 0, 0, 0};
const FilterSettings kOldPhotoInRect = {"OldPhoto,MirrorLeftRight", 0, 0, 80, 16, 8, 48, 0};
const FilterSettings kToneOnly = {"", -30, 0, 120, 0, 0, 0, 0};
const FilterSettings kReliefsInRect = {"ReliefUpperLeft, FlipUpDown, GrayEdges", 20, -40, 0,
                                       0, 16, 0, 32};
const FilterSettings kLines = {"VerticalLines,HorizontalLines,EdgeSketch,BlackWhite", 0, 0, 0,
                               0, 0, 0, 0};
const FilterSettings kFade = {"VerticalFade, ReliefLowerRight", 0, 60, -60, 0, 0, 0, 0};

// ---- one source under test -----------------------------------------------

struct Case {
    const char* name;              // the clip's pixel format, or the frames' format
    enum video_format obsFormat;   // what the filter must see
    bool fullRange;
    int pixelFormat;               // what the library is given for it
    FilterSettings first, second;  // before and after the change half-way
    // A second framefx filter after the first, its settings kept: each
    // filter works on its own.
    const FilterSettings* chained = nullptr;
};

const int kWidth = 96;
const int kHeight = 64;
// The clips' length (.ci/obs makes them); OBS's media source may drop a few
// frames at the start, so that a clip counts when most of them were filtered.
const size_t kFramesPerClip = 20;
const size_t kFramesFiltered = 15;
const size_t kChangeAfter = 6;

// Plays a clip, or feeds kFramesPerClip frames, through the filters, with the
// mid-stream change after kChangeAfter frames. Returns the captures.
std::vector<Capture> RunCase(obs_source_t* source, obs_source_t* framefx, const Case& test,
                             const std::function<bool(size_t)>& feed, size_t* changedAt)
{
    Recorder record;
    recorder = &record;
    obs_set_output_source(0, source);
    *changedAt = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t fed = 0;
    auto finished = [&] {
        if (feed)
            return record.complete >= kFramesPerClip;
        return record.complete > 0 && obs_source_media_get_state(source) == OBS_MEDIA_STATE_ENDED;
    };
    while (!finished() && std::chrono::steady_clock::now() < deadline) {
        if (!*changedAt && record.complete >= kChangeAfter) {
            obs_data_t* data = ToObsData(test.second);
            {
                std::lock_guard<std::mutex> hold(record.lock);
                *changedAt = record.captures.size();
            }
            obs_source_update(framefx, data);
            obs_data_release(data);
        }
        if (feed && fed == record.complete && fed < kFramesPerClip && feed(fed))
            ++fed;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    obs_set_output_source(0, nullptr);
    recorder = nullptr;
    // The graphics thread may still be inside a probe: wait for it to leave.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> hold(record.lock);
    std::vector<Capture> captures = record.captures;
    if (!captures.empty() && captures.back().out.format == VIDEO_FORMAT_NONE)
        captures.pop_back();
    return captures;
}

// Every frame before the change has the first settings' output; one frame
// from which on every frame has the second's comes within three frames
// after it.
void CheckCaptures(const Case& test, const std::vector<Capture>& captures, size_t changedAt)
{
    std::string name = test.name;
    Check(captures.size() >= kFramesFiltered,
          name + ": " + std::to_string(captures.size()) + " frames filtered, fewer than " +
              std::to_string(kFramesFiltered));
    Check(changedAt > 0, name + ": the settings changed mid-stream");
    if (captures.empty() || !changedAt)
        return;
    const FrameCopy& first = captures.front().in;
    Check(first.format == test.obsFormat && first.fullRange == test.fullRange,
          name + ": the filter saw format " + std::to_string(first.format) +
              (first.fullRange ? " full range" : "") + ", not " +
              std::to_string(test.obsFormat));
    size_t switchedAt = captures.size();
    int mismatches = 0;
    int changed = 0;
    for (size_t index = 0; index < captures.size(); ++index) {
        const Capture& capture = captures[index];
        auto libraryOutput = [&](const FilterSettings& settings) {
            FrameCopy out = LibraryOutput(capture.in, test.pixelFormat, settings);
            return test.chained ? LibraryOutput(out, test.pixelFormat, *test.chained) : out;
        };
        bool isFirst = capture.out == libraryOutput(test.first);
        bool isSecond = capture.out == libraryOutput(test.second);
        if (switchedAt == captures.size() && isSecond && !isFirst)
            switchedAt = index;
        bool expected = index < changedAt ? isFirst
                        : index >= switchedAt ? isSecond
                                              : isFirst || isSecond;
        mismatches += !expected;
        changed += !(capture.out == capture.in);
    }
    Check(changed > 0, name + ": the filter changed frames");
    Check(mismatches == 0, name + ": " + std::to_string(mismatches) +
                               " frames differ from the library's output");
    Check(switchedAt <= changedAt + 3,
          name + ": the new settings took effect " +
              std::to_string(int(switchedAt) - int(changedAt)) + " frames after the change");
}

obs_source_t* MakeFilter(obs_source_t* source, const char* id, const char* name,
                         obs_data_t* settings)
{
    obs_source_t* filter = obs_source_create_private(id, name, settings);
    obs_source_filter_add(source, filter);
    return filter;
}

// The probes around the framefx filters, in the order libobs runs them: the
// first added first.
struct FilterChain {
    std::vector<obs_source_t*> filters;
    obs_source_t* framefx;

    FilterChain(obs_source_t* source, const FilterSettings& settings,
                const FilterSettings* chained = nullptr)
    {
        obs_data_t* data = obs_data_create();
        filters.push_back(MakeFilter(source, "framefx_test_probe", "in", data));
        obs_data_set_bool(data, "output", true);
        obs_data_t* framefxData = ToObsData(settings);
        framefx = MakeFilter(source, "framefx_filter", "framefx", framefxData);
        filters.push_back(framefx);
        obs_data_release(framefxData);
        if (chained) {
            framefxData = ToObsData(*chained);
            filters.push_back(MakeFilter(source, "framefx_filter", "framefx 2", framefxData));
            obs_data_release(framefxData);
        }
        filters.push_back(MakeFilter(source, "framefx_test_probe", "out", data));
        obs_data_release(data);
    }
    void Remove(obs_source_t* source)
    {
        for (obs_source_t* filter : filters) {
            obs_source_filter_remove(source, filter);
            obs_source_release(filter);
        }
    }
};

obs_source_t* MakeMediaSource(const std::string& clips, const char* name, int forcedRange)
{
    // "yuv420p-full" plays yuv420p.nut.
    std::string clip = name;
    clip = clip.substr(0, clip.find('-'));
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "local_file", (clips + "/" + clip + ".nut").c_str());
    obs_data_set_bool(settings, "is_local_file", true);
    obs_data_set_bool(settings, "looping", false);
    obs_data_set_bool(settings, "hw_decode", false);
    obs_data_set_bool(settings, "restart_on_activate", true);
    obs_data_set_int(settings, "color_range", forcedRange);
    obs_source_t* source = obs_source_create_private("ffmpeg_source", name, settings);
    obs_data_release(settings);
    return source;
}

// A frame of much variety: every byte differs from its neighbours.
void FillPattern(std::vector<uint8_t>& bytes, size_t frame, size_t plane)
{
    for (size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = uint8_t((index * 7 + (index / 97) * 13 + frame * 11 + plane * 50) & 0xff);
}

// Hands frames of one format to the test frames source, rows padded as a
// capture device pads them.
struct FrameFeeder {
    obs_source_t* source;
    std::vector<std::vector<uint8_t>> planes;
    obs_source_frame frame = {};

    FrameFeeder(obs_source_t* target, enum video_format format, bool fullRange)
        : source(target)
    {
        std::vector<PlaneShape> shapes = PlanesOf(format, kWidth, kHeight);
        planes.resize(shapes.size());
        frame.format = format;
        frame.width = kWidth;
        frame.height = kHeight;
        frame.full_range = fullRange;
        video_format_get_parameters(VIDEO_CS_601,
                                    fullRange ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL,
                                    frame.color_matrix, frame.color_range_min,
                                    frame.color_range_max);
        for (size_t plane = 0; plane < shapes.size(); ++plane) {
            frame.linesize[plane] = uint32_t(shapes[plane].bytesPerRow + 32);
            planes[plane].resize(size_t(frame.linesize[plane]) * shapes[plane].rows);
            frame.data[plane] = planes[plane].data();
        }
    }
    bool operator()(size_t index)
    {
        for (size_t plane = 0; plane < planes.size(); ++plane)
            FillPattern(planes[plane], index, plane);
        frame.timestamp = os_gettime_ns();
        obs_source_output_video(source, &frame);
        return true;
    }
};

void RunMediaCase(const std::string& clips, const Case& test, int forcedRange)
{
    obs_source_t* source = MakeMediaSource(clips, test.name, forcedRange);
    FilterChain chain(source, test.first, test.chained);
    size_t changedAt;
    std::vector<Capture> captures = RunCase(source, chain.framefx, test, nullptr, &changedAt);
    CheckCaptures(test, captures, changedAt);
    chain.Remove(source);
    obs_source_release(source);
}

void RunFramesCase(const Case& test)
{
    obs_source_t* source = obs_source_create_private("framefx_test_frames", test.name, nullptr);
    FilterChain chain(source, test.first);
    FrameFeeder feeder(source, test.obsFormat, test.fullRange);
    size_t changedAt;
    std::vector<Capture> captures = RunCase(source, chain.framefx, test, std::ref(feeder),
                                            &changedAt);
    CheckCaptures(test, captures, changedAt);
    chain.Remove(source);
    obs_source_release(source);
}

// Frames that the settings leave alone, and frames the library cannot take,
// come out as they went in; the second kind with `lines` messages for the
// lot (the same settings are given again half-way). A case with a format
// comes from the test frames source, one without from the named clip.
void RunPassCase(const std::string& clips, const char* name, enum video_format format,
                 const FilterSettings& settings, int forcedRange, const char* message = nullptr,
                 size_t lines = 1)
{
    size_t linesBefore = message ? CountLogLines(message) : 0;
    Case test = {name, format, forcedRange == VIDEO_RANGE_FULL, 0, settings, settings};
    obs_source_t* source =
        format == VIDEO_FORMAT_NONE
            ? MakeMediaSource(clips, name, forcedRange)
            : obs_source_create_private("framefx_test_frames", name, nullptr);
    FilterChain chain(source, settings);
    FrameFeeder feeder(source, format, test.fullRange);
    std::function<bool(size_t)> feed;
    if (format != VIDEO_FORMAT_NONE)
        feed = std::ref(feeder);
    size_t changedAt;
    std::vector<Capture> captures = RunCase(source, chain.framefx, test, feed, &changedAt);
    std::string what = std::string(name) + (message ? " (refused)" : " (untouched)");
    Check(captures.size() >= kFramesFiltered, what + ": its frames filtered");
    int changed = 0;
    for (const Capture& capture : captures)
        changed += !(capture.in == capture.out);
    Check(changed == 0, what + ": " + std::to_string(changed) + " frames changed");
    if (message)
        Check(CountLogLines(message) == linesBefore + lines,
              what + ": " + std::to_string(lines) + " log lines \"" + message + "\", not " +
                  std::to_string(CountLogLines(message) - linesBefore));
    chain.Remove(source);
    obs_source_release(source);
}

// The dialog's controls: the settings keys with the library's ranges, the
// seventeen effects in number order, and the helpers that edit the effect
// list's text through the filter's own settings.
void CheckProperties()
{
    obs_data_t* data = obs_data_create();
    obs_data_set_string(data, "effects", "Negative");
    obs_source_t* filter = obs_source_create_private("framefx_filter", "dialog", data);
    obs_data_release(data);
    obs_properties_t* properties = obs_source_properties(filter);
    struct Range {
        const char* key;
        int min, max;
    };
    const Range ranges[] = {{"brightness", FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX},
                            {"contrast", FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX},
                            {"saturation", FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX},
                            {"rect_left", 0, FRAMEFX_MAX_SIDE - 1},
                            {"rect_top", 0, FRAMEFX_MAX_SIDE - 1},
                            {"rect_width", 0, FRAMEFX_MAX_SIDE},
                            {"rect_height", 0, FRAMEFX_MAX_SIDE}};
    for (const Range& range : ranges) {
        obs_property_t* property = obs_properties_get(properties, range.key);
        Check(property && obs_property_int_min(property) == range.min &&
                  obs_property_int_max(property) == range.max,
              std::string("the dialog's ") + range.key + " runs " + std::to_string(range.min) +
                  ".." + std::to_string(range.max));
    }
    Check(obs_properties_get(properties, "effects") != nullptr, "the dialog's effect list");
    obs_property_t* choice = obs_properties_get(properties, "effect_choice");
    bool inOrder = choice && obs_property_list_item_count(choice) == FRAMEFX_EFFECT_COUNT;
    for (size_t index = 0; inOrder && index < FRAMEFX_EFFECT_COUNT; ++index)
        inOrder = obs_property_list_item_int(choice, index) == static_cast<long long>(index + 1);
    Check(inOrder, "the dialog offers the seventeen effects in number order");

    struct Click {
        const char* button;
        int choice; // the effect chosen before the click
        const char* effects;
    };
    const Click clicks[] = {
        {"add_effect", FRAMEFX_EFFECT_MOSAIC, "Negative, Mosaic"},
        {"add_effect", FRAMEFX_EFFECT_MOSAIC, "Negative, Mosaic, Mosaic"},
        {"remove_effect", 0, "Negative, Mosaic"},
        {"remove_effect", 0, "Negative"},
        {"remove_effect", 0, ""},
        {"remove_effect", 0, ""},
        {"add_effect", FRAMEFX_EFFECT_GRAY_EDGES, "GrayEdges"},
    };
    for (const Click& click : clicks) {
        if (click.choice) {
            obs_data_t* choose = obs_data_create();
            obs_data_set_int(choose, "effect_choice", click.choice);
            obs_source_update(filter, choose);
            obs_data_release(choose);
        }
        obs_property_t* button = obs_properties_get(properties, click.button);
        if (button)
            obs_property_button_clicked(button, filter);
        obs_data_t* settings = obs_source_get_settings(filter);
        std::string effects = obs_data_get_string(settings, "effects");
        obs_data_release(settings);
        Check(button && effects == click.effects,
              std::string(click.button) + " gives \"" + effects + "\", not \"" + click.effects +
                  "\"");
    }
    obs_properties_destroy(properties);
    obs_source_release(filter);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::printf("usage: %s MODULE DATA OBS_PLUGINS OBS_DATA CLIPS\n", argv[0]);
        return 2;
    }
    const std::string module = argv[1], moduleData = argv[2], obsPlugins = argv[3],
                      obsData = argv[4], clips = argv[5];
    base_set_log_handler(LogHandler, nullptr);
    if (!obs_startup("en-US", nullptr, nullptr)) {
        std::printf("obs_startup failed (is there an X display?)\n");
        return 1;
    }
    obs_video_info video = {};
    video.graphics_module = "libobs-opengl";
    video.fps_num = 30;
    video.fps_den = 1;
    video.base_width = video.output_width = kWidth;
    video.base_height = video.output_height = kHeight;
    video.output_format = VIDEO_FORMAT_NV12;
    video.gpu_conversion = true;
    video.colorspace = VIDEO_CS_709;
    video.range = VIDEO_RANGE_PARTIAL;
    video.scale_type = OBS_SCALE_BICUBIC;
    int videoResult = obs_reset_video(&video);
    obs_audio_info audio = {48000, SPEAKERS_STEREO};
    if (videoResult != OBS_VIDEO_SUCCESS || !obs_reset_audio(&audio)) {
        std::printf("obs_reset_video gave %d\n", videoResult);
        obs_shutdown();
        return 1;
    }
    obs_module_t* ffmpegModule = nullptr;
    obs_module_t* framefxModule = nullptr;
    bool opened =
        obs_open_module(&ffmpegModule, (obsPlugins + "/obs-ffmpeg.so").c_str(),
                        (obsData + "/obs-ffmpeg").c_str()) == MODULE_SUCCESS &&
        obs_init_module(ffmpegModule) &&
        obs_open_module(&framefxModule, module.c_str(), moduleData.c_str()) == MODULE_SUCCESS &&
        obs_init_module(framefxModule);
    Check(opened, "libobs loads obs-ffmpeg.so and " + module);
    if (opened) {
        RegisterTestSources();
        Check(std::strcmp(obs_source_get_display_name("framefx_filter"),
                          "Picture effects (framefx)") == 0,
              "the filter's display name from the module's locale");
        CheckProperties();

        const int kFull = VIDEO_RANGE_FULL;
        // Formats OBS's media source delivers as they are decoded.
        const Case mediaCases[] = {
            {"yuv420p", VIDEO_FORMAT_I420, false, AV_PIX_FMT_YUV420P, kNegative, kMosaicToned},
            {"nv12", VIDEO_FORMAT_NV12, false, AV_PIX_FMT_NV12, kOldPhotoInRect, kToneOnly},
            {"yuv422p", VIDEO_FORMAT_I422, false, AV_PIX_FMT_YUV422P, kReliefsInRect, kLines},
            {"yuv444p", VIDEO_FORMAT_I444, false, AV_PIX_FMT_YUV444P, kFade, kNegative},
            {"yuyv422", VIDEO_FORMAT_YUY2, false, AV_PIX_FMT_YUYV422, kMosaicToned, kReliefsInRect},
            {"uyvy422", VIDEO_FORMAT_UYVY, false, AV_PIX_FMT_UYVY422, kToneOnly, kOldPhotoInRect},
            {"bgra", VIDEO_FORMAT_BGRA, true, AV_PIX_FMT_BGRA, kLines, kFade},
            {"rgba", VIDEO_FORMAT_RGBA, true, AV_PIX_FMT_RGBA, kNegative, kReliefsInRect},
            {"bgr0", VIDEO_FORMAT_BGRX, true, AV_PIX_FMT_BGR0, kOldPhotoInRect, kMosaicToned},
            {"yuva420p", VIDEO_FORMAT_I40A, false, AV_PIX_FMT_YUVA420P, kMosaicToned, kLines},
            {"yuva422p", VIDEO_FORMAT_I42A, false, AV_PIX_FMT_YUVA422P, kFade, kToneOnly},
            {"yuva444p", VIDEO_FORMAT_YUVA, false, AV_PIX_FMT_YUVA444P, kReliefsInRect, kNegative},
        };
        for (const Case& test : mediaCases)
            RunMediaCase(clips, test, 0);
        // Full-range frames: the media source told to take the clip as full range.
        const Case fullRangeCases[] = {
            {"yuv420p-full", VIDEO_FORMAT_I420, true, AV_PIX_FMT_YUVJ420P, kToneOnly, kNegative},
            {"yuv422p-full", VIDEO_FORMAT_I422, true, AV_PIX_FMT_YUVJ422P, kLines, kMosaicToned},
            {"yuv444p-full", VIDEO_FORMAT_I444, true, AV_PIX_FMT_YUVJ444P, kOldPhotoInRect, kFade},
        };
        for (const Case& test : fullRangeCases)
            RunMediaCase(clips, test, kFull);
        // Two framefx filters on one source: the second takes the first's
        // output, and changing the first leaves the second as it was.
        const Case twoFilters = {"yuv420p-two-filters", VIDEO_FORMAT_I420, false,
                                 AV_PIX_FMT_YUV420P, kNegative, kOldPhotoInRect, &kReliefsInRect};
        RunMediaCase(clips, twoFilters, 0);
        // Formats that come from cameras and capture cards.
        const Case frameCases[] = {
            {"Y800", VIDEO_FORMAT_Y800, true, AV_PIX_FMT_GRAY8, kNegative, kLines},
            {"YVYU", VIDEO_FORMAT_YVYU, false, AV_PIX_FMT_YVYU422, kMosaicToned, kOldPhotoInRect},
            {"BGR3", VIDEO_FORMAT_BGR3, true, AV_PIX_FMT_BGR24, kReliefsInRect, kToneOnly},
        };
        for (const Case& test : frameCases)
            RunFramesCase(test);

        // No effect and a neutral tone: the bytes as they came, RGB ones too.
        RunPassCase(clips, "bgra", VIDEO_FORMAT_NONE, kUntouched, 0);
        RunPassCase(clips, "yuv420p", VIDEO_FORMAT_NONE, kUntouched, 0);
        RunPassCase(clips, "AYUV-untouched", VIDEO_FORMAT_AYUV, kUntouched, 0);
        // Formats without a libavutil code, once for all their frames:
        // full-range NV12, packed AYUV.
        RunPassCase(clips, "nv12", VIDEO_FORMAT_NONE, kNegative, kFull, "full-range NV12 frames");
        RunPassCase(clips, "AYUV", VIDEO_FORMAT_AYUV, kNegative, 0, "AYUV frames");
        // Settings the library refuses, once each time they are given: a
        // rectangle outside the 96x64 picture, an effect that does not exist.
        const FilterSettings outside = {"Negative", 0, 0, 0, 200, 0, 0, 0};
        RunPassCase(clips, "I420-outside", VIDEO_FORMAT_I420, outside, 0,
                    "the settings do not fit the picture", 2);
        const FilterSettings unknownEffect = {"Grayscale, Sepia", 0, 0, 0, 0, 0, 0, 0};
        RunPassCase(clips, "I420-unknown", VIDEO_FORMAT_I420, unknownEffect, 0,
                    "the effect list stays as it was", 2);
    }
    obs_shutdown();
    std::printf("%d passed, %d failed\n", passes, failures);
    return failures ? 1 : 0;
}
