// SPDX-License-Identifier: LGPL-2.1-or-later
// fxhost on the kind of files people have, made with the ffmpeg tool: every
// common container, timing, the streams beside the video, file information,
// and frames the plug-in is not asked to change.
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "host/plugin_format.h"
#include "host/tests/media_fixture.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// Feeds fxhost clips made by ffmpeg or WriteClip and judges each run by its exit status, its
// standard error and what ReadMedia decodes from the output. The suite encodes one H.264 and AAC
// clip up front, and the tests that need an ordinary source share it through Clip(), while their
// own inputs and outputs go to Path(). A test builds its input, runs the host, asserts the status
// before it opens the output, and then compares with the input or with fixed values. Where pixels
// matter, the output is ffv1 or rawvideo, which are lossless, so a difference comes from
// processing and not from encoding. The PluginPixelFormat test alone calls the function directly,
// without a run.
constexpr int kClipFrames = 30;
// The suite clip lasts 1.001 s, and 1.001 * 30000 / 1001 is exactly 30, so kClipFrames, this rate
// and the durations in SetUpTestSuite must change together.
constexpr AVRational kNtscRate{30000, 1001};

// The search resumes one character after the start of the last match, so overlapping matches
// count: "aa" occurs twice in "aaa". An empty `part` matches at every position, size() + 1 times.
int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// One H.264 + AAC clip at 29.97 frames per second for the whole suite.
class MediaTest : public HostTest {
protected:
    // Googletest calls this once, before the suite's first test, so the encoding is paid for once.
    // The tests share the result and must only read it.
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/fxhost-media-XXXXXX";
        suiteFolder_ = mkdtemp(pattern);
        RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=30000/1001:duration=1.001",
                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.001",
                   "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", Clip()});
    }
    static void TearDownTestSuite()
    {
        const std::string command = "rm -rf '" + suiteFolder_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    static std::string Clip() { return suiteFolder_ + "/clip.mp4"; }

    // Static because SetUpTestSuite fills it before any test object exists.
    static std::string suiteFolder_;
};

std::string MediaTest::suiteFolder_;

TEST_F(MediaTest, EveryContainerStatesTheStreamsRateAndKeepsItsAudio)
{
    // An empty list, as for y4m, stands for a container that takes no audio. The run must still
    // succeed there, but standard error has to say what was left out.
    const struct {
        const char* extension;
        std::vector<std::string> otherCodecs;  // copied or re-encoded audio
    } cases[] = {
        {"mp4", {"aac"}},       {"mov", {"aac"}},    {"mkv", {"aac"}},
        {"avi", {"aac"}},       {"ts", {"aac"}},     {"mpg", {"mp2"}},
        {"mxf", {"pcm_s16le"}}, {"ogv", {"vorbis"}}, {"webm", {"opus"}},
        {"y4m", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.extension);
        const std::string output = Path(std::string("out.") + test.extension);
        const RunResult result = Run({Clip(), output});
        ASSERT_EQ(result.status, 0) << result.errors;
        const MediaInfo media = ReadMedia(output);
        ASSERT_EQ(media.frames.size(), static_cast<size_t>(kClipFrames));
        // av_cmp_q compares the values of the fractions, so 60000/2002 would pass as well.
        EXPECT_EQ(av_cmp_q(media.frameRate, kNtscRate), 0)
            << media.frameRate.num << "/" << media.frameRate.den;
        // Frame periods of 1001/30000 s, whatever the container's start delay,
        // give or take the one the start may be rounded to. With two encoder
        // threads the last MPEG-1 frame in MPEG-PS has no timestamp (as in
        // ffmpeg's own output): the span ends at the last frame that has one.
        ASSERT_TRUE(media.frames.front().hasTimestamp);
        // The frame count asserted above keeps size() - 1 from wrapping, and the timestamp
        // asserted on the first frame stops the walk below at index 0 at the latest.
        size_t last = media.frames.size() - 1;
        while (!media.frames[last].hasTimestamp)
            --last;
        // Only the very last frame may lack a timestamp: of 30 frames, `last` has to be 29 or 28.
        EXPECT_GE(last, media.frames.size() - 2);
        // With `last` at 29 the span should be 29 * 1001 / 30 = 967.6 ms. The tolerance of 34 is
        // one frame period, 33.4 ms, rounded up.
        EXPECT_NEAR(media.frames[last].milliseconds - media.frames.front().milliseconds,
                    static_cast<double>(last) * 1001 / 30, 34);
        EXPECT_EQ(media.codecNames, test.otherCodecs);
        if (test.otherCodecs.empty()) {
            EXPECT_NE(result.errors.find("left out"), std::string::npos) << result.errors;
        }
    }

    // MPEG-TS would carry PCM as opaque data that no player recognises.
    ClipRecipe pcm;
    pcm.audio = true;
    WriteClip(Path("pcm.mkv"), pcm);
    const RunResult result = Run({Path("pcm.mkv"), Path("pcm.ts")});
    ASSERT_EQ(result.status, 0) << result.errors;
    // Finding mp2 shows that the PCM was re-encoded for this container instead of copied.
    EXPECT_EQ(ReadMedia(Path("pcm.ts")).codecNames, std::vector<std::string>{"mp2"});
}

TEST_F(MediaTest, OutputStartsAtZeroUnlessTimestampsAreKept)
{
    RunFfmpeg({"-i", Clip(), "-c", "copy", "-output_ts_offset", "1.5", Path("late.ts")});
    // Proves that the input really starts late. Without this, the checks for a start at zero would
    // also pass on a host that never shifts anything.
    ASSERT_GT(ReadMedia(Path("late.ts")).frames.front().milliseconds, 1400);

    // The audio leads the video by less than a frame; the file starts with it.
    ASSERT_EQ(Run({Path("late.ts"), Path("zero.mp4")}).status, 0);
    const MediaInfo zero = ReadMedia(Path("zero.mp4"));
    ASSERT_EQ(zero.frames.size(), static_cast<size_t>(kClipFrames));
    EXPECT_EQ(zero.startMilliseconds, 0);
    EXPECT_LE(zero.frames.front().milliseconds, 34);
    // Thirty periods of 1001/30 ms make 1001 ms. An AAC frame of 1024 samples lasts 23 ms at 44100
    // Hz, so 60 leaves room for two of them.
    EXPECT_NEAR(zero.durationMilliseconds, 1001, 60);  // the last audio frame may reach past

    ASSERT_EQ(Run({"--copyts", Path("late.ts"), Path("kept.mp4")}).status, 0);
    // 17 ms is about half a frame period: rounding to another time base passes, a shift by a whole
    // frame does not.
    EXPECT_NEAR(ReadMedia(Path("kept.mp4")).frames.front().milliseconds,
                ReadMedia(Path("late.ts")).frames.front().milliseconds, 17);
}

TEST_F(MediaTest, RotationTitleChaptersAndSubtitlesSurvive)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before ffmpeg reads it. With a time base of 1/1000, the chapters run from 0 to 500 ms
    // and from 500 to 1000 ms.
    std::ofstream(Path("information.txt")) << ";FFMETADATA1\ntitle=A short clip\n"
                                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\n"
                                              "title=Opening\n"
                                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\n"
                                              "title=Ending\n";
    std::ofstream(Path("lines.srt")) << "1\n00:00:00,100 --> 00:00:00,400\nFirst line\n\n"
                                        "2\n00:00:00,500 --> 00:00:00,900\nSecond line\n";
    // Input 0 is the clip, 1 the metadata and 2 the subtitles. Mapping 0 before 2 puts the
    // subtitles after the audio, which is why codecNames[1] is the subtitle codec below.
    RunFfmpeg({"-i", Clip(), "-i", Path("information.txt"), "-i", Path("lines.srt"), "-map", "0",
               "-map", "2", "-map_metadata", "1", "-map_chapters", "1", "-c", "copy", "-c:s",
               "srt", Path("in.mkv")});
    RunFfmpeg({"-i", Path("in.mkv"), "-map", "0:v", "-c", "copy", "-metadata:s:v", "rotate=90",
               Path("rotated.mp4")});
    const double rotation = ReadMedia(Path("rotated.mp4")).videoRotation;
    // If ffmpeg had written no rotation, the comparison below would hold with zero on both sides
    // and prove nothing.
    ASSERT_NE(rotation, 0);

    ASSERT_EQ(Run({Path("rotated.mp4"), Path("rotated-out.mp4")}).status, 0);
    const MediaInfo rotated = ReadMedia(Path("rotated-out.mp4"));
    EXPECT_EQ(rotated.videoRotation, rotation);
    EXPECT_EQ(rotated.title, "A short clip");

    // The same SubRip input has to arrive in the text format that suits the container, so two of
    // the three cases need a conversion.
    const struct {
        const char* output;
        const char* subtitleCodec;
    } cases[] = {{"out.mkv", "subrip"}, {"out.mp4", "mov_text"}, {"out.webm", "webvtt"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.output);
        const RunResult result = Run({Path("in.mkv"), Path(test.output)});
        ASSERT_EQ(result.status, 0) << result.errors;
        const MediaInfo media = ReadMedia(Path(test.output));
        EXPECT_EQ(media.title, "A short clip");
        EXPECT_EQ(media.chapterTitles, (std::vector<std::string>{"Opening", "Ending"}));
        ASSERT_EQ(media.codecNames.size(), 2u);
        EXPECT_EQ(media.codecNames[1], test.subtitleCodec);
        EXPECT_EQ(media.subtitleLines, 2);
    }
}

TEST_F(MediaTest, MjpegGetsAFormatItTakes)
{
    const RunResult result = Run({"--codec", "mjpeg", Clip(), Path("out.avi")});
    ASSERT_EQ(result.status, 0) << result.errors;
    const MediaInfo media = ReadMedia(Path("out.avi"));
    ASSERT_EQ(media.frames.size(), static_cast<size_t>(kClipFrames));
    // The clip is yuv420p. The expected format has the same chroma subsampling but full range, so
    // only the range has to be converted.
    EXPECT_EQ(media.frames[0].pixelFormat, AV_PIX_FMT_YUVJ420P);
}

TEST_F(MediaTest, FramesReachTheEncoderUntouchedWhenThePluginHasNothingToDo)
{
    // Ten bits, full chroma resolution and planar RGB: a detour through 8-bit 4:2:0 would change
    // the samples of all three.
    for (const char* format : {"yuv420p10le", "yuv444p", "gbrp"}) {
        SCOPED_TRACE(format);
        RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-pix_fmt",
                   format, "-c:v", "ffv1", Path("in.mkv")});
        // -effectarray without -effectcount selects no effect, so the samples must come out bit
        // for bit. The names are reused for the next format, hence -y.
        const RunResult untouched = Run({"-y", "--codec", "ffv1", Path("in.mkv"),
                                         Path("same.mkv"), "-effectarray", "5,13"});
        ASSERT_EQ(untouched.status, 0) << untouched.errors;
        EXPECT_EQ(untouched.errors.find("lose"), std::string::npos) << untouched.errors;
        const MediaInfo input = ReadMedia(Path("in.mkv"));
        const MediaInfo output = ReadMedia(Path("same.mkv"));
        ASSERT_EQ(output.frames.size(), input.frames.size());
        for (size_t i = 0; i < input.frames.size(); ++i) {
            EXPECT_EQ(output.frames[i].pixelFormat, input.frames[i].pixelFormat);
            // Comparing inside EXPECT_TRUE makes a failure name the frame instead of printing
            // sample vectors.
            EXPECT_TRUE(output.frames[i].samples == input.frames[i].samples) << "frame " << i;
        }

        // The counterpart: brightness gives the plug-in work, so the samples must change, and the
        // loss of precision is announced once for the whole run and not per frame.
        const RunResult toned = Run({"-y", "--codec", "ffv1", Path("in.mkv"), Path("toned.mkv"),
                                     "-brightness", "10"});
        ASSERT_EQ(toned.status, 0) << toned.errors;
        EXPECT_EQ(Occurrences(toned.errors, "frames lose"), 1) << toned.errors;
        EXPECT_FALSE(ReadMedia(Path("toned.mkv")).frames[0].samples == input.frames[0].samples);
    }
}

TEST(PluginPixelFormat, FormatsLibswscaleCannotWriteGoToTheNearestItCan)
{
    // Formats that can be written map to themselves. For the others the target keeps what it can:
    // Y210 is packed 4:2:2 with 10 bits, and YUV422P10 holds the same samples in planes.
    const struct {
        AVPixelFormat decoded;
        AVPixelFormat plugin;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P},
        {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE},
        {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24},
        {AV_PIX_FMT_PAL8, AV_PIX_FMT_BGRA},
        {AV_PIX_FMT_BAYER_RGGB8, AV_PIX_FMT_RGB24},
        {AV_PIX_FMT_BAYER_GBRG16LE, AV_PIX_FMT_RGB24},
        {AV_PIX_FMT_Y210LE, AV_PIX_FMT_YUV422P10},
        // Not even readable: nothing to convert to.
        {AV_PIX_FMT_UYYVYY411, AV_PIX_FMT_NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PluginPixelFormat(c.decoded), c.plugin) << av_get_pix_fmt_name(c.decoded);
}

// libswscale reads PAL8 but cannot write it: the frames reach the plug-in as
// BGRA and come out as the effect makes them, without a word under -q.
TEST_F(MediaTest, PaletteFramesAreProcessed)
{
    // One copy of the picture yields the palette and the other is drawn with it, so the AVI holds
    // PAL8 frames.
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-vf",
               "split[a][b];[a]palettegen[p];[b][p]paletteuse", "-c:v", "rawvideo",
               Path("in.avi")});
    // The same palette frames converted by ffmpeg to the format expected from the host, so the two
    // can be compared byte by byte.
    RunFfmpeg({"-i", Path("in.avi"), "-pix_fmt", "bgra", "-c:v", "rawvideo",
               Path("reference.nut")});
    const RunResult result = Run({"-y", "-q", "--codec", "rawvideo", Path("in.avi"),
                                  Path("out.nut"), "-effectarray", "5", "-effectcount", "1"});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    const MediaInfo reference = ReadMedia(Path("reference.nut"));
    const MediaInfo output = ReadMedia(Path("out.nut"));
    ASSERT_EQ(output.frames.size(), 5u);
    ASSERT_EQ(reference.frames.size(), output.frames.size());
    for (size_t f = 0; f < output.frames.size(); ++f) {
        const std::vector<uint8_t>& out = output.frames[f].samples;
        const std::vector<uint8_t>& in = reference.frames[f].samples;
        EXPECT_EQ(output.frames[f].pixelFormat, AV_PIX_FMT_BGRA);
        ASSERT_EQ(out.size(), in.size());
        // Negative, through the plug-in's 4:2:0: off by a little, the colour
        // edges by more.
        double distance = 0;
        // Byte 3 of each BGRA pixel is alpha and is left out. A perfect negative adds up to 255:
        // 200 against 55 contributes 0. The bytes are promoted to int, so the sum cannot wrap.
        for (size_t i = 0; i < out.size(); ++i)
            if (i % 4 != 3)
                distance += std::abs(out[i] + in[i] - 255);
        // Averages over the colour bytes alone: a 64 x 48 frame has 12288 bytes, of which 9216
        // count.
        EXPECT_LT(distance / (out.size() * 3 / 4), 12) << "frame " << f;
    }
}

// Luma distance between a frame and the negative of another.
double NegativeDistance(const DecodedFrame& output, const DecodedFrame& input)
{
    // Luma of an exact negative adds up to 251 here, so 40 against 211 contributes 0. `samples`
    // begins with plane 0 without padding, so the first width * height entries are the luma,
    // provided that a sample is one byte and both frames have the same size.
    double sum = 0;
    for (int i = 0; i < input.width * input.height; ++i)
        sum += std::abs(output.samples[i] + input.samples[i] - 251);
    return sum;
}

// Frames of an intra-only codec may be handed over as they are; a decoder that
// keeps reference frames hands over frames that must be copied first.
TEST_F(MediaTest, ProcessedFramesKeepTheirOrder)
{
    for (const AVCodecID codec : {AV_CODEC_ID_FFV1, AV_CODEC_ID_MPEG4}) {
        SCOPED_TRACE(avcodec_get_name(codec));
        ClipRecipe clip;
        clip.codec = codec;
        clip.frames = 20;
        WriteClip(Path("in.mkv"), clip);
        const RunResult result = Run({"-y", "--codec", "ffv1", Path("in.mkv"), Path("out.mkv"),
                                      "-effectarray", "5", "-effectcount", "1"});
        ASSERT_EQ(result.status, 0) << result.errors;
        const MediaInfo input = ReadMedia(Path("in.mkv"));
        const MediaInfo output = ReadMedia(Path("out.mkv"));
        ASSERT_EQ(output.frames.size(), input.frames.size());
        // Looks for the input frame whose negative is nearest to this output frame. Any index but
        // `i` means that frames were swapped, repeated or overwritten while in use.
        for (size_t i = 0; i < output.frames.size(); ++i) {
            size_t closest = 0;
            // A tie keeps the lower index, so the test relies on the input frames differing from
            // one another.
            for (size_t j = 1; j < input.frames.size(); ++j)
                if (NegativeDistance(output.frames[i], input.frames[j]) <
                    NegativeDistance(output.frames[i], input.frames[closest]))
                    closest = j;
            EXPECT_EQ(closest, i);
        }
    }
}

TEST_F(MediaTest, PluginArgumentsThatSelectNothingAreReportedOnce)
{
    WriteClip(Path("in.mp4"), ClipRecipe());
    // A warning never fails the run. The list 5,x,7y has two bad entries but is still expected to
    // give a single warning, which names the first.
    const struct {
        std::vector<std::string> pluginArguments;
        const char* warning;  // null: none
    } cases[] = {
        {{"-effectarray", "5"}, "without -effectcount"},
        {{"-effectarray", "5,18,0", "-effectcount", "3"}, "entry 18 is not an effect number"},
        {{"-effectarray", "5,x,7y", "-effectcount", "3"}, "entry 'x' is not a number"},
        {{"-effectarray", "5,,13", "-effectcount", "3"}, "entry '' is not a number"},
        {{"-effectarray", "5", "-effectcount", "18"}, "-effectcount 18 is outside 0 to 17"},
        {{"-effectcount", "-1"}, "-effectcount -1 is outside 0 to 17"},
        {{"-effectarray", "5,13", "-effectcount", "2"}, nullptr},
        {{"-effectcount", "2"}, nullptr},  // the default list
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pluginArguments[1]);
        std::vector<std::string> arguments{"-y", "--frames", "7", Path("in.mp4"),
                                           Path("out.mp4")};
        arguments.insert(arguments.end(), test.pluginArguments.begin(),
                         test.pluginArguments.end());
        const RunResult result = Run(arguments);
        ASSERT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(ReadMedia(Path("out.mp4")).frames.size(), 7u);
        // Counts the common beginning of these warnings, so a second one about another option or
        // entry fails too. The check below then makes sure that it is the expected one.
        EXPECT_EQ(Occurrences(result.errors, "fxhost: -effect"), test.warning ? 1 : 0)
            << result.errors;
        if (test.warning) {
            EXPECT_EQ(Occurrences(result.errors, test.warning), 1) << result.errors;
        }
    }
}

TEST_F(MediaTest, ConcealedDecodeErrorsAreSummedUp)
{
    // The noise is applied to the packets after encoding, so the container stays readable and only
    // the H.264 data is damaged. A keyframe interval of 100 exceeds the 25 frames, so none is
    // forced part way to end the damage.
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v",
               "libx264", "-g", "100", "-bsf:v", "noise=amount=5000", Path("damaged.mkv")});
    const RunResult result = Run({Path("damaged.mkv"), Path("out.mkv")});
    ASSERT_EQ(result.status, 0) << result.errors;
    // The decoder's own words, then the count.
    EXPECT_NE(result.errors.find("h264"), std::string::npos) << result.errors;
    // How many errors the decoder conceals is its own affair, so any number passes, in the
    // singular or the plural, as long as the line ends there.
    EXPECT_TRUE(
        std::regex_search(result.errors, std::regex("fxhost: [0-9]+ decode errors? concealed\n")))
        << result.errors;
}

}  // namespace
