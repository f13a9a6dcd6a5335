// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in against the reference model on pseudo-random argument vectors,
// frame sizes, pixel formats and frames: every byte of every frame must agree.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/video_effect.h"
#include "frame_support.h"
#include "framefx.h"
#include "hook/hook_context.h"
#include "hook/options.h"
#include "engine/clock.h"
#include "reference_model.h"
#include "hook/argument_vector.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Runs seeded random cases through the plug-in and the reference model and compares the results.
// CaseGenerator makes an argument vector, both sides configure from it, and CompareConfiguration
// checks the workspace. Each frame is then processed by both from equal bytes and an equal rand()
// seed, and FirstDifference compares the outcome. Options persist between calls, so the model
// starts from the plug-in's option storage and must then see the same vectors in the same order.
// The death test puts faults into such vectors and expects the model's message.
constexpr int kSequences = 8;
#else
constexpr int kSequences = 16;
#endif
// With 16 sequences this makes 640 configurations, with 8 it makes 320, each followed by one to
// three frames.
constexpr int kCasesPerSequence = 40;

// Reaches the plug-in through FixedClock and the model as an argument of ProcessFrame, so anything
// that depends on the time agrees on both sides.
constexpr int64_t kClockSeconds = 1767000000;
int64_t FixedClock() { return kClockSeconds; }

// Sets the fixed clock for the length of a scope. The destructor takes it out again even when a
// failed ASSERT returns from the test early, so later tests do not run on it.
class FixedClockScope {
public:
    FixedClockScope() { SetClockForTesting(&FixedClock); }
    ~FixedClockScope() { SetClockForTesting(nullptr); }
    FixedClockScope(const FixedClockScope&) = delete;
    FixedClockScope& operator=(const FixedClockScope&) = delete;
};

// The scaler's notes on every tiny frame and the skipped-frame warning would
// drown the test's output.
class QuietLogScope {
public:
    // The old level is read in the initialiser, before the body changes it; the destructor puts
    // that level back.
    QuietLogScope() : level_(av_log_get_level()) { av_log_set_level(AV_LOG_ERROR); }
    ~QuietLogScope() { av_log_set_level(level_); }
    QuietLogScope(const QuietLogScope&) = delete;
    QuietLogScope& operator=(const QuietLogScope&) = delete;

private:
    int level_;
};

// Pick gives every entry the same chance, so the repeats are weights: YUV420P comes up three times
// in ten, the other formats once each.
const AVPixelFormat kFormats[] = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24,
    AV_PIX_FMT_BGR24,   AV_PIX_FMT_RGBA,    AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P,
    AV_PIX_FMT_NV12,    AV_PIX_FMT_GRAY8,
};

// One case per sequence takes its size from here. The last entry has an odd width and height, so
// its chroma planes have to round up.
const std::pair<int, int> kLargeSizes[] = {{854, 480}, {640, 480}, {352, 288}, {321, 241}};

// The plug-in's option storage as it stands, which earlier tests may have set.
reference_model::OptionValues CurrentOptions()
{
    reference_model::OptionValues values;
    values.width = optionWidth;
    values.height = optionHeight;
    values.type = optionType;
    // The pointer may be null when no list was ever named, and a std::string cannot be built from
    // null.
    values.effectArray = optionEffectArray ? optionEffectArray : "";
    values.effectCount = optionEffectCount;
    values.brightness = optionBrightness;
    values.contrast = optionContrast;
    values.saturation = optionSaturation;
    values.effectLeft = optionEffectLeft;
    values.effectTop = optionEffectTop;
    values.effectWidth = optionEffectWidth;
    values.effectHeight = optionEffectHeight;
    return values;
}

std::string Joined(const std::vector<std::string>& argv)
{
    std::string joined;
    // The quotes make empty arguments and blanks inside them visible in a failure message.
    for (const std::string& argument : argv)
        joined += "'" + argument + "' ";
    return joined;
}

// Draws everything from one seeded generator, so a seed stands for a fixed series of cases.
// Adding, removing or moving a draw changes every case after it.
class CaseGenerator {
public:
    explicit CaseGenerator(uint32_t seed) : random_(seed) {}

    int Between(int low, int high)
    {
        // Both bounds are included. The standard leaves the distribution's algorithm open, so the
        // same seed can give other cases with another standard library.
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    // Between yields 1 to 100, so Chance(4) holds for 1, 2, 3 and 4.
    bool Chance(int percent) { return Between(1, 100) <= percent; }
    // The result refers into the array that was passed. For a braced list that array is a
    // temporary which ends with the full expression, so the result has to be used or copied there
    // and not kept as a reference.
    template <typename T, size_t N>
    const T& Pick(const T (&choices)[N])
    {
        return choices[Between(0, static_cast<int>(N) - 1)];
    }

    // An integer as text, sometimes with what atoi skips or stops at.
    std::string Number(int64_t value)
    {
        std::string text = std::to_string(value);
        // Three draws in ten change the spelling but not what atoi reads: 5 becomes " 5", "+5" or
        // "5px". A negative number gets no plus sign, as "+-5" would read as 0.
        switch (Between(0, 9)) {
        case 0: return " " + text;
        case 1: return value >= 0 ? "+" + text : text;
        case 2: return text + "px";
        default: return text;
        }
    }

    // Width and height are settled first and always spell the case's own size, so repeating them
    // in a vector does no harm. The odd values further down are for the remaining options.
    std::string Value(const std::string& option, int width, int height)
    {
        if (option == "width")
            return Number(width);
        if (option == "height")
            return Number(height);
        if (option == "effectarray")
            return EffectList();
        // The word after an option is taken as its value even when it starts with a dash, so "-"
        // and "--x" do not make the vector invalid.
        if (Chance(4))
            return Pick({"abc", "", "-", "--x"});
        if (option == "type")
            return Number(Between(-50, 150));
        if (option == "effectcount") {
            // Counts outside 0 to 17, for which the effect list has to come out empty.
            if (Chance(12))
                return Number(Pick({-1, 18, 100, -100000, 2147483647}));
            return Number(Between(0, 17));
        }
        if (option == "brightness") {
            // Includes values whose double does not fit 32 bits. The smallest int is written as a
            // subtraction because 2147483648 is a literal of a wider type, and Pick needs all its
            // choices to have one type.
            if (Chance(15))
                return Number(Pick({2147483647, -2147483647 - 1, 1073741824, -1073741825, 500,
                                    -500, 127, -128}));
            return Number(Between(-100, 100));
        }
        if (option == "contrast" || option == "saturation") {
            // Negative values are kept small enough for the chroma product
            // to stay within 32 bits.
            if (Chance(15))
                return Number(Pick({2147483647, 1073741824, 300, 50, 100, -1000, -150, -100}));
            return Number(Between(-100, 100));
        }
        const bool position = option == "eleft" || option == "etop";
        // The extent along the option's own axis, so that values at and just past the frame's edge
        // can be aimed at.
        const int extent = option == "eleft" || option == "ewidth" ? width : height;
        // For a width or height 0 asks for the frame's, for a position it is the corner; both are
        // frequent enough to meet in one vector.
        if (Chance(35))
            return Number(0);
        if (Chance(10))
            return Number(Pick({-1, -2147483647 - 1, 2147483647, extent, extent + 1}));
        // A position may equal the extent, which leaves no room for any width and so makes a
        // rectangle that does not fit.
        return Number(position ? Between(0, extent) : Between(1, extent));
    }

    std::string EffectList()
    {
        if (Chance(10))
            return "";
        // One list in ten has 18 to 24 pieces, more than the 17 that can be stored.
        const int pieces = Chance(10) ? Between(18, 24) : Between(1, 10);
        std::string text;
        for (int i = 0; i < pieces; ++i) {
            if (i)
                text += ",";
            // Out of 100: 72 pieces are numbers from 1 to 17, 8 are empty, 10 are other numbers
            // and 10 are spellings that atoi skips into or stops within. The empty kind moves on
            // after its comma has been added, which is what leaves the gap.
            const int kind = Between(0, 99);
            if (kind < 72)
                text += std::to_string(Between(1, 17));
            else if (kind < 80)
                continue;  // an empty piece
            else if (kind < 90)
                text += std::to_string(Pick({0, -1, 18, 42, -17, 100000, 99999999}));
            else
                text += Pick({" 5", "+3", "7x", "x7", "\t12", "-0", "13 14"});
        }
        return text;
    }

    // A vector that parses: options with values in random order, repeats,
    // words the parser skips, and anything at all after "--".
    std::vector<std::string> ValidVector(int width, int height)
    {
        static const char* const kOptions[] = {
            "width",      "height",   "type",       "effectarray", "effectcount", "brightness",
            "contrast",   "saturation", "eleft",    "etop",        "ewidth",      "eheight",
        };
        // Each option stays paired with its value, so the shuffle below cannot tear them apart.
        std::vector<std::pair<std::string, std::string>> options;
        for (int i = Between(0, 16); i > 0; --i) {
            const std::string option = Pick(kOptions);
            options.emplace_back(option, Value(option, width, height));
        }
        // Independent rectangle values rarely fit; often give one that does.
        if (Chance(40)) {
            // The size is drawn from what the corner leaves over: with a width of 20 and left at
            // 4, the rectangle's width is 1 to 16.
            const int left = Between(0, width - 1);
            const int top = Between(0, height - 1);
            options.emplace_back("eleft", Number(left));
            options.emplace_back("etop", Number(top));
            options.emplace_back("ewidth", Number(Between(1, width - left)));
            options.emplace_back("eheight", Number(Between(1, height - top)));
            std::shuffle(options.begin(), options.end(), random_);
        }
        // The parser's error message starts with this name, so it varies; the one with backslashes
        // also puts Literally to use.
        std::vector<std::string> argv{Pick({"fx.so", "framefx", "C:\\hooks\\fx.dll"})};
        for (const auto& option : options) {
            // Goes in front of an option and never between it and its value, where it would be
            // read as the value.
            if (Chance(12))
                argv.push_back(Pick({"foo", "-", "", "12", "width"}));
            argv.push_back("-" + option.first);
            argv.push_back(option.second);
        }
        if (Chance(15)) {
            argv.push_back("--");
            for (int i = Between(0, 3); i > 0; --i)
                argv.push_back(Pick({"-bogus", "--width", "-width", "-effectcount", "9"}));
        }
        return argv;
    }

    AVPixelFormat Format() { return Pick(kFormats); }

private:
    std::mt19937 random_;
};

// Differences of the configured workspace from the model's instance.
std::string CompareConfiguration(const HookContext& context,
                                 const reference_model::Instance& expected)
{
    // Collects one line for each field that differs; an empty result means that the configurations
    // agree.
    std::ostringstream out;
    const EffectWorkspace* workspace = context.workspace;
    // Having no workspace is right when the model's width or height is not positive, and a
    // difference otherwise.
    if (!workspace)
        return expected.width > 0 && expected.height > 0 ? "no workspace\n" : "";
    auto field = [&](const char* name, int32_t actual, int32_t wanted) {
        if (actual != wanted)
            out << name << ": " << actual << ", model " << wanted << "\n";
    };
    field("width", workspace->width, expected.width);
    field("height", workspace->height, expected.height);
    field("brightness", workspace->brightness, expected.brightness);
    field("contrast", workspace->contrast, expected.contrast);
    field("saturation", workspace->saturation, expected.saturation);
    field("regionLeft", workspace->regionLeft, expected.regionLeft);
    field("regionTop", workspace->regionTop, expected.regionTop);
    field("regionWidth", workspace->regionWidth, expected.regionWidth);
    field("regionHeight", workspace->regionHeight, expected.regionHeight);
    // Clamped so that a wrong count cannot lead the copy outside the array. The count as it stands
    // is compared next.
    const std::vector<int32_t> list(workspace->effectList,
                                    workspace->effectList +
                                        std::clamp(workspace->effectCount, 0, kMaxEffects));
    if (workspace->effectCount != static_cast<int32_t>(expected.effects.size()) ||
        list != expected.effects)
        out << "effect list differs\n";
    return out.str();
}

// Returns an empty string for equal content, otherwise the first differing byte with both values
// and the number of bytes that differ.
std::string FirstDifference(const std::vector<uint8_t>& actual,
                            const std::vector<uint8_t>& expected)
{
    for (size_t i = 0; i < actual.size() && i < expected.size(); ++i)
        if (actual[i] != expected[i]) {
            size_t count = 0;
            for (size_t j = i; j < actual.size(); ++j)
                count += actual[j] != expected[j];
            return "byte " + std::to_string(i) + ": " + std::to_string(actual[i]) + ", model " +
                   std::to_string(expected[i]) + " (" + std::to_string(count) +
                   " bytes differ)";
        }
    return actual.size() == expected.size() ? "" : "sizes differ";
}

// A regular expression that matches `text` literally.
std::string Literally(const std::string& text)
{
    std::string pattern;
    for (char c : text) {
        // EXPECT_EXIT takes a string as a regular expression, in which the dot of "fx.so" would
        // match any character; it becomes "fx\.so".
        if (std::string(".[]{}()\\*+?|^$").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

std::string Describe(AVPixelFormat format, int width, int height, const AVPicture& picture)
{
    std::ostringstream out;
    out << av_get_pix_fmt_name(format) << " " << width << "x" << height << " line sizes "
        << picture.linesize[0] << "," << picture.linesize[1] << "," << picture.linesize[2];
    return out.str();
}

std::string DescribeInstance(const reference_model::Instance& instance)
{
    std::ostringstream out;
    out << "rectangle " << instance.regionLeft << "," << instance.regionTop << " "
        << instance.regionWidth << "x" << instance.regionHeight << ", tone "
        << instance.brightness << "," << instance.contrast << "," << instance.saturation
        << ", effects";
    for (int32_t number : instance.effects)
        out << " " << number;
    return out.str();
}

TEST(Differential, PluginMatchesTheModelOnRandomCases)
{
    const FixedClockScope clock;
    const QuietLogScope quiet;
    reference_model::Model model;
    // Copied once, before the first case. After that the model follows the plug-in by parsing the
    // same vectors.
    model.options = CurrentOptions();
    // Counts up to five and then ends both loops, since a real fault tends to show in case after
    // case and would flood the output.
    int mismatches = 0;
    for (int sequence = 0; sequence < kSequences && mismatches < 5; ++sequence) {
        // Each sequence has its own seed, but the options carry over from the one before, so a
        // late sequence run alone can start from other values.
        CaseGenerator generator(0x5eed0000u + sequence);
        for (int index = 0; index < kCasesPerSequence && mismatches < 5; ++index) {
            const bool large = index == kCasesPerSequence / 2;
            // The braces fix the order of the two draws, width before height; as function
            // arguments their order would be left open.
            std::pair<int, int> size{generator.Between(1, 70), generator.Between(1, 70)};
            if (large)
                size = generator.Pick(kLargeSizes);
            std::vector<std::string> argv = generator.ValidVector(size.first, size.second);
            // The frame size follows from the options that persist, so the
            // vector names the size whenever what persists does not fit.
            reference_model::Model preview = model;
            // Parses into a copy, because the model itself may take in only the vector that the
            // plug-in finally gets.
            preview.Parse(argv);
            if (preview.options.width != size.first || preview.options.height != size.second) {
                // At the front, where no "--" can hide it. A -width or -height further on does not
                // conflict, as it spells the same number.
                argv.insert(argv.begin() + 1,
                            {"-width", std::to_string(size.first), "-height",
                             std::to_string(size.second)});
            }
            // Now and then an instance without a usable frame size, whose
            // frames must pass through the conversions alone.
            if (generator.Chance(3) && std::find(argv.begin(), argv.end(), "--") == argv.end()) {
                // Added at the end, so that it takes effect after any size named earlier. Behind a
                // "--" it would not be read, hence the search for one above.
                argv.push_back(generator.Pick({"-width", "-height"}));
                // "abc" reads as 0. The unusable size stays in the options, and the preview of the
                // next case then finds a mismatch and names the size again.
                argv.push_back(generator.Pick({"0", "-4", "abc"}));
            }
            const std::string where = "sequence " + std::to_string(sequence) + " case " +
                                      std::to_string(index) + ": " + Joined(argv);
            SCOPED_TRACE(where);

            // Also updates the model's stored options, so it has to run exactly once for each
            // Configure call of the plug-in.
            const reference_model::Instance instance = model.Configure(argv);
            ArgumentVector arguments(argv);
            void* opaque = nullptr;
            testing::internal::CaptureStderr();
            ASSERT_EQ(Configure(&opaque, arguments.argc(), arguments.argv()), 0);
            // The argc line must be all that is printed: skipped words and odd values give no
            // message.
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "Called with argc=" + std::to_string(argv.size()) + "\n");
            ASSERT_NE(opaque, nullptr);
            auto* context = static_cast<HookContext*>(opaque);
            const std::string configuration = CompareConfiguration(*context, instance);
            EXPECT_EQ(configuration, "");
            mismatches += !configuration.empty();

            AVPixelFormat format = generator.Format();
            const int frames = generator.Between(1, 3);
            for (int frameIndex = 0; frameIndex < frames; ++frameIndex) {
                // One frame in five may change the format, so a single instance also meets a
                // switch of conversion between frames.
                if (generator.Chance(20))
                    format = generator.Format();
                const bool direct = format == AV_PIX_FMT_YUV420P;
                // Now and then a frame of another size than configured.
                const int frameWidth = size.first + (generator.Chance(4) ? 1 : 0);
                TestFrame frame(format, frameWidth, size.second,
                                direct ? generator.Between(0, 40) : generator.Between(0, 8),
                                direct ? 1 : 64);
                frame.FillRandom(generator.Between(0, 1 << 30));
                // The U line size serves for V too, whatever V's says.
                if (direct && generator.Chance(20))
                    frame.picture()->linesize[2] = (frameWidth + 1) / 2;
                // Copied after the fill and the changed line size, and before Process writes to
                // the frame, so both sides start from the same state.
                TestFrame expected(frame);
                const unsigned randomSeed = static_cast<unsigned>(generator.Between(0, 1 << 30));
                // Seeded again before the model's turn, so that both sides draw the same numbers
                // from rand().
                std::srand(randomSeed);
                Process(context, frame.picture(), format, frameWidth, size.second);
                std::srand(randomSeed);
                const reference_model::BgrImage bgr = reference_model::ProcessFrame(
                    instance, expected.picture(), format, frameWidth, size.second, kClockSeconds);
                const std::string frameName =
                    "frame " + std::to_string(frameIndex) + " " +
                    Describe(format, frameWidth, size.second, *frame.picture()) + "; " +
                    DescribeInstance(instance);
                // The working picture first: it shows an effect's fault before
                // the conversion back blurs it.
                std::string difference;
                // The model's image is empty when it made no working picture, and then only the
                // frames are compared.
                if (!bgr.bytes.empty() && context->workspace) {
                    // As many bytes are read from the first plane as the model's image holds, so
                    // rows are compared as one run without gaps.
                    const uint8_t* working = context->workspace->bgr.data[0];
                    difference = FirstDifference({working, working + bgr.bytes.size()}, bgr.bytes);
                    EXPECT_EQ(difference, "") << "working picture of " << frameName;
                }
                // Left out when the working pictures already differ, so that one fault is reported
                // and counted once per frame.
                if (difference.empty()) {
                    difference = FirstDifference(frame.Bytes(), expected.Bytes());
                    EXPECT_EQ(difference, "") << frameName;
                }
                mismatches += !difference.empty();
            }
            Release(opaque);
        }
    }
}

// Bad options end the process with the parser's message; the vectors are
// valid ones with one fault put in before any "--".
TEST(DifferentialDeathTest, BadOptionsEndTheProcessWithTheModelsMessage)
{
    CaseGenerator generator(0xdead);
    for (int index = 0; index < 8; ++index) {
        reference_model::Model model;
        model.options = CurrentOptions();
        std::vector<std::string> argv;
        std::string message;
        // A fault put where the parser reads a value is no fault; try again.
        while (message.empty()) {
            argv = generator.ValidVector(16, 8);
            const auto end = std::find(argv.begin() + 1, argv.end(), "--");
            // Of the eight rounds, numbers 3 and 7 leave an option without its value; the other
            // six insert an unknown option.
            if (index % 4 == 3) {
                // The option has to be the very last word. With the "--" and its tail still there,
                // the next word would be taken as its value.
                argv.erase(end, argv.end());
                argv.push_back(generator.Pick({"-width", "-effectarray", "-eheight"}));
            } else {
                // From just after the name up to the place of the "--": if that is at index 5, the
                // range is 1 to 5, so the fault always lands before it.
                const int at = generator.Between(1, static_cast<int>(end - argv.begin()));
                // Near misses of real names: a wrong capital, an extra letter, a lone first
                // letter, two dashes.
                argv.insert(argv.begin() + at,
                            generator.Pick({"-bogus", "--width", "-Width", "-widthx", "-e"}));
            }
            // Parsing a copy leaves the model's options alone while vectors are tried. An empty
            // message means that the vector still parsed.
            reference_model::Model trial = model;
            message = trial.Parse(argv);
        }
        ArgumentVector arguments(argv);
        void* opaque = nullptr;
        // Runs in a child process, so the exit does not end the test program and the options
        // stored here stay as they are for the next round.
        EXPECT_EXIT(Configure(&opaque, arguments.argc(), arguments.argv()),
                    testing::ExitedWithCode(1), Literally(message))
            << Joined(argv);
    }
}

}  // namespace
