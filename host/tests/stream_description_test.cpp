// SPDX-License-Identifier: LGPL-2.1-or-later
// What fxhost writes about the streams, and what it reads, against what the
// ffmpeg tool does with the same files: encoder tags, codec names for
// --codec, colour that only the frames carry, creation times, the frames of
// a cut file and standard input.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "host/tests/media_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Runs fxhost and the ffmpeg tool on the same generated inputs and compares the files both leave
// behind. ReadFacts reopens a file with libavformat and reduces it to FileFacts and StreamFacts,
// the tags and colour fields under comparison, while frame checks go through ReadMedia.
// StreamDescriptionTest makes two tagged inputs once for the suite, and each test writes its own
// outputs under Path(). Several tests first assert that an input or reference has the property in
// question, so that two files lacking it cannot pass as equal.
struct StreamFacts {
    std::string encoderTag;  // "" when there is none
    bool creationTime = false;
    std::string colourRange;
    std::string colourSpace;
};

// Streams stand in the container's order, so an index here is the stream index; the tests rely on
// the video being stream 0.
struct FileFacts {
    bool creationTime = false;
    std::vector<StreamFacts> streams;
};

// A missing key and an empty value both come back as "", which the callers treat alike as no tag.
std::string Tag(const AVDictionary* metadata, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry ? entry->value : "";
}

// A file that does not open is recorded as a non-fatal failure, since gtest's ASSERT macros cannot
// be used in a function that returns a value. The facts are then empty, and a caller's
// streams.at(0) throws instead of reading past the end.
FileFacts ReadFacts(const std::string& path)
{
    AVFormatContext* format = nullptr;
    FileFacts facts;
    // avformat_open_input frees the context itself when it fails, so the early return has nothing
    // to close.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return facts;
    }
    avformat_find_stream_info(format, nullptr);
    facts.creationTime = !Tag(format->metadata, "creation_time").empty();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        // An undeclared range or matrix is stored as the text "unknown", not as an empty string.
        facts.streams.push_back({Tag(stream->metadata, "encoder"),
                                 !Tag(stream->metadata, "creation_time").empty(),
                                 av_color_range_name(stream->codecpar->color_range),
                                 av_color_space_name(stream->codecpar->color_space)});
    }
    avformat_close_input(&format);
    return facts;
}

class StreamDescriptionTest : public HostTest {
protected:
    // An H.264 and AAC clip with encoder tags and creation times on the file
    // and its streams, as MP4 and as Matroska.
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/fxhost-streams-XXXXXX";
        suiteFolder_ = mkdtemp(pattern);
        // 1.2 seconds at 25 frames a second make 30 video frames. The plain -metadata tags the
        // file and -metadata:s its streams, which ReadFacts reports separately.
        RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25:duration=1.2", "-f",
                   "lavfi", "-i", "sine=sample_rate=44100:duration=1.2", "-c:v", "libx264",
                   "-pix_fmt", "yuv420p", "-c:a", "aac", "-metadata",
                   "creation_time=2020-01-02T03:04:05Z", "-metadata:s",
                   "creation_time=2020-01-02T03:04:05Z", SuitePath("tagged.mp4")});
        // A stream copy, so both files hold the same coded video and audio and differ in container
        // and tags. It reads tagged.mp4 and has to come second.
        RunFfmpeg({"-i", SuitePath("tagged.mp4"), "-c", "copy", "-metadata",
                   "creation_time=2020-01-02T03:04:05Z", SuitePath("tagged.mkv")});
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(suiteFolder_); }
    static std::string SuitePath(const std::string& name) { return suiteFolder_ + "/" + name; }

    static std::string suiteFolder_;
};

std::string StreamDescriptionTest::suiteFolder_;

// The first list is taken by value, so the caller's options stay as they were and calls can be
// nested to build a command line.
std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST_F(StreamDescriptionTest, TagsAndCreationTimesAreWhatFfmpegWrites)
{
    ClipRecipe untagged;
    untagged.codec = AV_CODEC_ID_FFV1;
    WriteClip(Path("untagged.mkv"), untagged);
    // The last case depends on an input without a tag; if the clip writer began to add one, this
    // stops the test before that case loses its meaning.
    ASSERT_EQ(ReadFacts(Path("untagged.mkv")).streams.at(0).encoderTag, "");
    const struct {
        std::string input;
        std::vector<std::string> fxhostOptions;
        std::vector<std::string> ffmpegOptions;  // the same streams as fxhost writes them
        const char* output;
        const char* chosenEncoder;  // what -v says
    } cases[] = {
        // A stale libx264 tag on the input; the audio copied with its own.
        {SuitePath("tagged.mkv"), {"--codec", "mpeg4"}, {"-c:v", "mpeg4", "-c:a", "copy"},
         "stale.mkv", "video encoder mpeg4\n"},
        // Codec names give the codec's default encoder; streams' creation times.
        {SuitePath("tagged.mp4"), {"--codec", "h264"}, {"-c:v", "h264", "-c:a", "copy"},
         "named.mp4", "video encoder libx264 (for --codec h264)\n"},
        // The audio re-encoded for the container.
        {SuitePath("tagged.mkv"), {"--codec", "vp9"}, {"-c:v", "vp9"}, "converted.webm",
         "video encoder libvpx-vp9 (for --codec vp9)\n"},
        // No tag on the input.
        {Path("untagged.mkv"), {}, {}, "untagged-out.mkv", "video encoder libx264\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.output);
        // For the first case this gives: -v --codec mpeg4, then tagged.mkv, then stale.mkv in the
        // test's folder.
        const RunResult result =
            Run(Joined(Joined({"-v"}, test.fxhostOptions), {test.input, Path(test.output)}));
        ASSERT_EQ(result.status, 0) << result.errors;
        // The newline that ends each expected text matters: "video encoder libx264\n" does not
        // match the longer line that goes on with "(for --codec h264)".
        EXPECT_NE(result.errors.find(test.chosenEncoder), std::string::npos) << result.errors;
        const std::string reference = Path(std::string("ffmpeg-") + test.output);
        // With no options, as in the last case, ffmpeg picks its own default encoder for Matroska,
        // and fxhost has to arrive at the same one.
        RunFfmpeg(Joined(Joined({"-i", test.input}, test.ffmpegOptions), {reference}));

        const FileFacts written = ReadFacts(Path(test.output));
        const FileFacts expected = ReadFacts(reference);
        EXPECT_EQ(written.creationTime, expected.creationTime);
        ASSERT_EQ(written.streams.size(), expected.streams.size());
        for (size_t i = 0; i < expected.streams.size(); ++i) {
            // The tag carries libavcodec's version, so equality also needs the ffmpeg tool and
            // fxhost to use the same libavcodec.
            EXPECT_EQ(written.streams[i].encoderTag, expected.streams[i].encoderTag) << i;
            EXPECT_EQ(written.streams[i].creationTime, expected.streams[i].creationTime) << i;
        }
        // rfind from position 0 can match at the start alone, so this is a prefix test. It also
        // rules out that both tags are equal because both are empty.
        EXPECT_EQ(written.streams[0].encoderTag.rfind(LIBAVCODEC_IDENT " ", 0), 0u);
    }
    const RunResult unknown =
        Run({"--codec", "no-such-codec", Path("untagged.mkv"), Path("x.mkv")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.errors.find("unknown video encoder 'no-such-codec'"), std::string::npos)
        << unknown.errors;
}

// A VP8 stream in WebM declares no colour; its key frames say limited range
// and the BT.470 BG matrix.
TEST_F(StreamDescriptionTest, ColourThatOnlyTheFramesCarryReachesTheOutputStream)
{
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25:duration=0.4", "-c:v",
               "libvpx", Path("in.webm")});
    // The input must declare nothing, or the output could take its colour from the stream and not
    // from the frames.
    ASSERT_EQ(ReadFacts(Path("in.webm")).streams.at(0).colourRange, "unknown");
    RunFfmpeg({"-i", Path("in.webm"), "-c:v", "mpeg4", Path("ffmpeg.mkv")});
    const StreamFacts expected = ReadFacts(Path("ffmpeg.mkv")).streams.at(0);
    // Pins the reference to real values, so the comparisons below cannot succeed by matching
    // "unknown" with "unknown".
    ASSERT_EQ(expected.colourRange, "tv");
    ASSERT_EQ(expected.colourSpace, "bt470bg");
    const std::vector<std::string> untouched;
    const std::vector<std::string> negative{"-effectarray", "5", "-effectcount", "1"};
    // One run hands decoded frames straight to the encoder, the other sends them through an effect
    // first; the colour has to survive both ways.
    for (const std::vector<std::string>& effects : {untouched, negative}) {
        SCOPED_TRACE(effects.empty() ? "untouched" : "with an effect");
        // Both rounds write out.mkv, hence -y.
        const RunResult result =
            Run(Joined({"-y", "--codec", "mpeg4", Path("in.webm"), Path("out.mkv")}, effects));
        ASSERT_EQ(result.status, 0) << result.errors;
        const StreamFacts written = ReadFacts(Path("out.mkv")).streams.at(0);
        EXPECT_EQ(written.colourRange, expected.colourRange);
        EXPECT_EQ(written.colourSpace, expected.colourSpace);
    }
}

// A faststart MP4 cut at 30 %: the frames held in the decoder's threads when
// the last packet fails to decode still come out.
TEST_F(StreamDescriptionTest, KeepGoingKeepsEveryFrameOfACutFileThatFfmpegKeeps)
{
    // 8 seconds at 25 frames a second make 200 frames. With +faststart the index sits at the
    // front, so the file can still be opened after its end is cut off.
    RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=8", "-c:v",
               "libx264", "-movflags", "+faststart", Path("whole.mp4")});
    const uintmax_t size = std::filesystem::file_size(Path("whole.mp4"));
    std::filesystem::copy_file(Path("whole.mp4"), Path("cut.mp4"));
    // Multiplying before dividing keeps the integer arithmetic right: 1000000 bytes become 300000,
    // whereas 3 / 10 on its own would be 0.
    std::filesystem::resize_file(Path("cut.mp4"), size * 3 / 10);
    // Raw video is stored without loss, so the samples of both outputs can be compared exactly.
    RunFfmpeg({"-v", "fatal", "-i", Path("cut.mp4"), "-c:v", "rawvideo", Path("ffmpeg.nut")});
    const RunResult result =
        Run({"--keep-going", "--codec", "rawvideo", Path("cut.mp4"), Path("out.nut")});
    ASSERT_EQ(result.status, 0) << result.errors;
    const MediaInfo expected = ReadMedia(Path("ffmpeg.nut"));
    const MediaInfo written = ReadMedia(Path("out.nut"));
    // Guards against a cut that leaves almost nothing, where equal counts would prove little.
    ASSERT_GT(expected.frames.size(), 40u);
    // Fatal on a mismatch, because the loop below indexes both lists by the same counter.
    ASSERT_EQ(written.frames.size(), expected.frames.size()) << result.errors;
    for (size_t i = 0; i < written.frames.size(); ++i)
        EXPECT_TRUE(written.frames[i].samples == expected.frames[i].samples) << "frame " << i;
}

TEST_F(StreamDescriptionTest, InputDashIsStandardInput)
{
    ClipRecipe clip;
    clip.codec = AV_CODEC_ID_FFV1;
    WriteClip(Path("in.mkv"), clip);
    for (const char* input : {"-", "pipe:0"}) {
        SCOPED_TRACE(input);
        // The shell reports the status of a pipeline's last command, so the result is fxhost's and
        // not cat's. A pipe cannot seek, so the input has to be readable from front to back.
        const std::string command = "cat '" + Path("in.mkv") + "' | '" FXHOST_PATH "' -q -y " +
                                    input + " '" + Path("out.mkv") + "' 2>'" + Path("errors") +
                                    "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(Path("errors"));
        EXPECT_EQ(ReadMedia(Path("out.mkv")).frames.size(), static_cast<size_t>(clip.frames));
    }
}

}  // namespace
