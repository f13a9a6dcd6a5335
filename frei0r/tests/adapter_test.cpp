// The frei0r filter against the hook library it wraps, both loaded as fresh
// private copies so that each test starts from the initial option values.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/picture.h"
#include "hook/framefx.h"
#include "hook/options.h"

extern "C" {
#include <frei0r.h>
#include <libavutil/pixfmt.h>
}

// An option text that a later parse replaces stays allocated by design. The
// leak checker's stack ends inside libavutil, so the suppression names it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:av_strdup\n";
}

namespace {

constexpr int kWidth = 40;
constexpr int kHeight = 30;

using Frame = std::vector<uint32_t>;

// A private copy of a shared library: dlopen gives every path its own module.
class FreshLibrary {
public:
    explicit FreshLibrary(const char* path)
    {
        char copyPath[] = "/tmp/framefx-copy-XXXXXX.so";
        const int descriptor = mkstemps(copyPath, 3);
        if (descriptor < 0)
            return;
        close(descriptor);
        copyPath_ = copyPath;
        {
            std::ifstream source(path, std::ios::binary);
            std::ofstream copy(copyPath_, std::ios::binary | std::ios::trunc);
            copy << source.rdbuf();
        }
        handle_ = dlopen(copyPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // The module stays loaded: the option texts it keeps are meant to live as
    // long as it does.
    ~FreshLibrary()
    {
        if (!copyPath_.empty())
            unlink(copyPath_.c_str());
    }
    FreshLibrary(const FreshLibrary&) = delete;
    FreshLibrary& operator=(const FreshLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    template <typename Function>
    Function Symbol(const char* name) const
    {
        return reinterpret_cast<Function>(dlsym(handle_, name));
    }

private:
    std::string copyPath_;
    void* handle_ = nullptr;
};

class Filter {
public:
    Filter() : library_(FREI0R_FILTER_FILE)
    {
        construct = library_.Symbol<decltype(construct)>("f0r_construct");
        destruct = library_.Symbol<decltype(destruct)>("f0r_destruct");
        getPluginInfo = library_.Symbol<decltype(getPluginInfo)>("f0r_get_plugin_info");
        getParamInfo = library_.Symbol<decltype(getParamInfo)>("f0r_get_param_info");
        setParamValue = library_.Symbol<decltype(setParamValue)>("f0r_set_param_value");
        getParamValue = library_.Symbol<decltype(getParamValue)>("f0r_get_param_value");
        update = library_.Symbol<decltype(update)>("f0r_update");
    }
    bool loaded() const
    {
        return library_.loaded() && construct && destruct && getPluginInfo && getParamInfo &&
               setParamValue && getParamValue && update;
    }
    void SetArgs(f0r_instance_t instance, const char* text)
    {
        f0r_param_string value = const_cast<char*>(text);
        setParamValue(instance, &value, 0);
    }
    std::string GetArgs(f0r_instance_t instance)
    {
        f0r_param_string value = nullptr;
        getParamValue(instance, &value, 0);
        return value ? value : "<null>";
    }
    Frame Update(f0r_instance_t instance, const Frame& input)
    {
        Frame output(input.size(), 0xdeadbeef);
        update(instance, 0.0, input.data(), output.data());
        return output;
    }

    f0r_instance_t (*construct)(unsigned int, unsigned int);
    void (*destruct)(f0r_instance_t);
    void (*getPluginInfo)(f0r_plugin_info_t*);
    void (*getParamInfo)(f0r_param_info_t*, int);
    void (*setParamValue)(f0r_instance_t, f0r_param_t, int);
    void (*getParamValue)(f0r_instance_t, f0r_param_t, int);
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*);

private:
    FreshLibrary library_;
};

// The hook library driven directly on RGBA frames, with the vector the filter builds.
class Hook {
public:
    Hook() : library_(HOOK_LIBRARY_FILE)
    {
        configure_ = library_.Symbol<decltype(configure_)>("Configure");
        process_ = library_.Symbol<decltype(process_)>("Process");
        release_ = library_.Symbol<decltype(release_)>("Release");
    }
    bool loaded() const { return library_.loaded() && configure_ && process_ && release_; }
    // Configures an instance and runs every frame through it.
    std::vector<Frame> Run(const std::vector<std::string>& arguments,
                           std::vector<Frame> frames)
    {
        std::vector<std::string> words = {"framefx", "-width", std::to_string(kWidth),
                                          "-height", std::to_string(kHeight)};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        void* context = nullptr;
        configure_(&context, static_cast<int>(words.size()), argv.data());
        // libswscale stores past the last packed row: the picture gets slack.
        std::vector<uint8_t> padded(static_cast<size_t>(kWidth) * 4 * kHeight + kPictureSlack);
        for (Frame& frame : frames) {
            const size_t frameBytes = frame.size() * sizeof frame[0];
            std::memcpy(padded.data(), frame.data(), frameBytes);
            AVPicture picture = {};
            picture.data[0] = padded.data();
            picture.linesize[0] = kWidth * 4;
            process_(context, &picture, AV_PIX_FMT_RGBA, kWidth, kHeight);
            std::memcpy(frame.data(), padded.data(), frameBytes);
        }
        release_(context);
        return frames;
    }

private:
    FreshLibrary library_;
    FramefxConfigureFunction configure_;
    FramefxProcessFunction process_;
    FramefxReleaseFunction release_;
};

Frame RandomFrame(uint32_t seed)
{
    std::mt19937 generator(seed);
    Frame frame(static_cast<size_t>(kWidth) * kHeight);
    for (uint32_t& pixel : frame)
        pixel = generator();
    return frame;
}

// Collects what is written to file descriptor 2 while it lives.
class CapturedStderr {
public:
    CapturedStderr() : file_(tmpfile())
    {
        fflush(stderr);
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~CapturedStderr() { Finish(); }
    std::string Finish()
    {
        if (saved_ < 0)
            return text_;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        rewind(file_);
        char buffer[512];
        size_t count;
        while ((count = fread(buffer, 1, sizeof buffer, file_)) > 0)
            text_.append(buffer, count);
        fclose(file_);
        return text_;
    }

private:
    FILE* file_;
    int saved_ = -1;
    std::string text_;
};

TEST(Frei0rFilter, DescribesAnRgbaFilterWithOneStringParameter)
{
    Filter filter;
    ASSERT_TRUE(filter.loaded());
    f0r_plugin_info_t info = {};
    filter.getPluginInfo(&info);
    EXPECT_STREQ(info.name, "framefx");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.num_params, 1);
    f0r_param_info_t parameter = {};
    filter.getParamInfo(&parameter, 0);
    EXPECT_STREQ(parameter.name, "args");
    EXPECT_EQ(parameter.type, F0R_PARAM_STRING);

    EXPECT_EQ(filter.construct(0, kHeight), nullptr);
    EXPECT_EQ(filter.construct(kWidth, 0), nullptr);
    EXPECT_EQ(filter.construct(1u << 30, 1), nullptr);
}

TEST(Frei0rFilter, EffectListsMatchTheHookOnRgbaFrames)
{
    struct Case {
        const char* args;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {"-effectarray 12,5 -effectcount 2 -brightness 10",
         {"-effectarray", "12,5", "-effectcount", "2", "-brightness", "10"}},
        {"  -effectarray\t1,13,14\n -effectcount 3  -eleft 4 -etop 2 -ewidth 16 -eheight 12 ",
         {"-effectarray", "1,13,14", "-effectcount", "3", "-eleft", "4", "-etop", "2",
          "-ewidth", "16", "-eheight", "12"}},
        {"-effectarray 3,6,7,10,15,16,17,4,8 -effectcount 9 -contrast 30 -saturation -20",
         {"-effectarray", "3,6,7,10,15,16,17,4,8", "-effectcount", "9", "-contrast", "30",
          "-saturation", "-20"}},
        // The user's size comes after the filter's and wins; the hook skips such frames.
        {"-width 20 -effectcount 1", {"-width", "20", "-effectcount", "1"}},
    };
    const std::vector<Frame> input = {RandomFrame(1), RandomFrame(2)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Filter filter;
        Hook hook;
        ASSERT_TRUE(filter.loaded());
        ASSERT_TRUE(hook.loaded());
        f0r_instance_t instance = filter.construct(kWidth, kHeight);
        ASSERT_NE(instance, nullptr);
        filter.SetArgs(instance, c.args);
        EXPECT_EQ(filter.GetArgs(instance), c.args);
        std::vector<Frame> output;
        for (const Frame& frame : input)
            output.push_back(filter.Update(instance, frame));
        filter.destruct(instance);
        EXPECT_EQ(output, hook.Run(c.words, input));
    }
}

TEST(Frei0rFilter, BadArgsPassFramesThroughWithOneMessageUntilCorrected)
{
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"-effectcount 2 -bogus 1", "framefx: unrecognized option '-bogus'\n"},
        {"--effectcount 2", "framefx: unrecognized option '--effectcount'\n"},
        {"-Width 5", "framefx: unrecognized option '-Width'\n"},
        {"-effectcount 2 -brightness", "framefx: missing argument for option '-brightness'\n"},
    };
    const Frame input = RandomFrame(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Filter filter;
        Hook hook;
        ASSERT_TRUE(filter.loaded());
        ASSERT_TRUE(hook.loaded());
        f0r_instance_t instance = filter.construct(kWidth, kHeight);
        ASSERT_NE(instance, nullptr);

        CapturedStderr captured;
        filter.SetArgs(instance, c.args);
        EXPECT_EQ(filter.Update(instance, input), input);
        EXPECT_EQ(filter.Update(instance, input), input);
        // The same text again is no change: no second message.
        filter.SetArgs(instance, c.args);
        EXPECT_EQ(filter.Update(instance, input), input);
        const std::string messages = captured.Finish();
        EXPECT_EQ(messages, c.message);

        filter.SetArgs(instance, "-effectarray 5 -effectcount 1");
        const Frame corrected = filter.Update(instance, input);
        filter.destruct(instance);
        EXPECT_EQ(corrected, hook.Run({"-effectarray", "5", "-effectcount", "1"}, {input})[0]);
    }
}

TEST(Frei0rFilter, NewArgsRebuildTheInstanceOverTheSharedOptionValues)
{
    Filter filter;
    Hook hook;
    ASSERT_TRUE(filter.loaded());
    ASSERT_TRUE(hook.loaded());
    const Frame input = RandomFrame(4);
    f0r_instance_t instance = filter.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    filter.SetArgs(instance, "-effectarray 14 -effectcount 1 -brightness 20");
    const Frame first = filter.Update(instance, input);
    // Options the new text does not name keep their values, as in the hook.
    filter.SetArgs(instance, "-effectarray 13");
    EXPECT_EQ(filter.GetArgs(instance), "-effectarray 13");
    const Frame second = filter.Update(instance, input);
    filter.destruct(instance);

    EXPECT_EQ(first,
              hook.Run({"-effectarray", "14", "-effectcount", "1", "-brightness", "20"}, {input})[0]);
    EXPECT_EQ(second, hook.Run({"-effectarray", "13"}, {input})[0]);
    EXPECT_NE(first, second);
}

TEST(Frei0rFilter, InstancesShareTheOptionValues)
{
    Filter filter;
    Hook hook;
    ASSERT_TRUE(filter.loaded());
    ASSERT_TRUE(hook.loaded());
    const Frame input = RandomFrame(5);
    f0r_instance_t first = filter.construct(kWidth, kHeight);
    f0r_instance_t second = filter.construct(kWidth, kHeight);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    filter.SetArgs(first, "-effectarray 5 -effectcount 1 -contrast 40");
    filter.SetArgs(second, "-effectarray 13");
    const Frame chained = filter.Update(second, filter.Update(first, input));
    filter.destruct(first);
    filter.destruct(second);

    const std::vector<Frame> afterFirst =
        hook.Run({"-effectarray", "5", "-effectcount", "1", "-contrast", "40"}, {input});
    EXPECT_EQ(chained, hook.Run({"-effectarray", "13", "-effectcount", "1", "-contrast", "40"},
                                afterFirst)[0]);
}

TEST(FindOptionProblem, FindsWhatEndsTheParserWithoutStoring)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* message;  // null: the vector parses
    };
    const Case cases[] = {
        {{}, nullptr},
        {{"-width", "640", "-height", "480"}, nullptr},
        {{"foo", "-", "-width", "5"}, nullptr},
        {{"--", "-bogus"}, nullptr},
        {{"-brightness", "-20"}, nullptr},
        {{"-width", "-height", "5"}, nullptr},
        {{"-effectarray", ""}, nullptr},
        {{"-bogus"}, "framefx: unrecognized option '-bogus'\n"},
        {{"--width", "5"}, "framefx: unrecognized option '--width'\n"},
        {{"-Width", "1"}, "framefx: unrecognized option '-Width'\n"},
        {{"foo", "-x", "-width"}, "framefx: unrecognized option '-x'\n"},
        {{"-width"}, "framefx: missing argument for option '-width'\n"},
        {{"-effectarray", "1,2", "-effectcount"},
         "framefx: missing argument for option '-effectcount'\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"framefx"};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(testing::PrintToString(words));
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        const int argc = static_cast<int>(words.size());

        const int32_t widthBefore = optionWidth;
        const char* offending = nullptr;
        const char* problem = FindOptionProblem(OptionTable, argc, argv.data(), &offending);
        EXPECT_EQ(optionWidth, widthBefore);
        if (!c.message) {
            EXPECT_EQ(problem, nullptr);
            EXPECT_EQ(offending, nullptr);
            EXPECT_EXIT((ParseOptions(argc, argv.data()), exit(0)), testing::ExitedWithCode(0),
                        "");
            continue;
        }
        ASSERT_NE(problem, nullptr);
        ASSERT_NE(offending, nullptr);
        char message[256];
        snprintf(message, sizeof message, problem, argv[0], offending);
        EXPECT_STREQ(message, c.message);
        // The parser itself ends the process with the same line.
        EXPECT_EXIT(ParseOptions(argc, argv.data()), testing::ExitedWithCode(1), c.message);
    }
}

}  // namespace
