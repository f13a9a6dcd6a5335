// SPDX-License-Identifier: LGPL-2.1-or-later
// The frei0r filter against the hook library it wraps, both loaded as fresh
// private copies so that each test starts from the initial option values.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "framefx.h"
#include "hook/options.h"
#include "hook/argument_vector.h"
#include "tests/resident_memory.h"

extern "C" {
#include <frei0r.h>
#include <libavutil/pixfmt.h>
}

namespace {

// The frame is not square, so a width used as a height would show. The rectangle cases and the
// message that names 20x30 and 40x30 are worked out from these two numbers and must be redone if
// either changes.
constexpr int kWidth = 40;
constexpr int kHeight = 30;

using Frame = std::vector<uint32_t>;

// The filter's parameters in the order hosts address them by index, with
// the values a new instance starts from: the one list the tests read.
struct ParameterDescription {
    // A parameter's position in the table is its index, so an entry put in the wrong place fails
    // the name check in the describing test.
    std::string_view name;
    int type;
    // The alternative held decides which getter reads the value back, GetText or GetDouble, so it
    // has to agree with the type beside it.
    std::variant<const char*, double> initialValue;
};
constexpr ParameterDescription kParameters[] = {
    {"args", F0R_PARAM_STRING, ""},        {"effects", F0R_PARAM_STRING, ""},
    {"brightness", F0R_PARAM_DOUBLE, 0.5}, {"contrast", F0R_PARAM_DOUBLE, 0.5},
    {"saturation", F0R_PARAM_DOUBLE, 0.5}, {"left", F0R_PARAM_DOUBLE, 0.0},
    {"top", F0R_PARAM_DOUBLE, 0.0},        {"width", F0R_PARAM_DOUBLE, 1.0},
    {"height", F0R_PARAM_DOUBLE, 1.0},
};

// A linear search at compile time: for "brightness" it passes "args" and "effects" and returns 2.
constexpr int ParameterIndex(std::string_view name)
{
    for (int index = 0; index < static_cast<int>(std::size(kParameters)); ++index)
        if (kParameters[index].name == name)
            return index;
    // Reaching a throw during constant evaluation is a compile error, so a misspelt name in the
    // constants below stops the build instead of giving a wrong index.
    throw "no such parameter";
}

// These indices follow the table by name; reordering or inserting entries there needs no change
// here.
constexpr int kArgs = ParameterIndex("args");
constexpr int kEffects = ParameterIndex("effects");
constexpr int kBrightness = ParameterIndex("brightness");
constexpr int kContrast = ParameterIndex("contrast");
constexpr int kSaturation = ParameterIndex("saturation");
constexpr int kRegionLeft = ParameterIndex("left");
constexpr int kRegionTop = ParameterIndex("top");
constexpr int kRegionWidth = ParameterIndex("width");
constexpr int kRegionHeight = ParameterIndex("height");

// One parameter assignment. The alternative held by the value selects the string or the double
// form of the call in Filter::Set, so it has to fit the parameter that the index names.
struct Setting {
    int index;
    std::variant<const char*, double> value;
};

// A private copy of a shared library: dlopen gives every path its own module.
class FreshLibrary {
public:
    // Each failure leaves handle_ null, which loaded() reports; the constructor itself raises
    // nothing, so a test has to ask before it uses a symbol.
    explicit FreshLibrary(const char* path)
    {
        // A writable array, because mkstemps replaces the six X characters in place with the name
        // it chose.
        char copyPath[] = "/tmp/framefx-copy-XXXXXX.so";
        // The 3 is the length of the ".so" suffix that mkstemps must leave alone after the X
        // characters.
        const int descriptor = mkstemps(copyPath, 3);
        if (descriptor < 0)
            return;
        // The descriptor served only to create a file with a unique name; the stream below opens
        // it again by path.
        close(descriptor);
        // Stored before the copy and the dlopen, so that the destructor removes the file even when
        // one of those fails.
        copyPath_ = copyPath;
        {
            // The block closes both streams before dlopen runs. Without it the last buffered bytes
            // might not have reached the file yet and the module would be loaded truncated.
            std::ifstream source(path, std::ios::binary);
            std::ofstream copy(copyPath_, std::ios::binary | std::ios::trunc);
            copy << source.rdbuf();
        }
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        // RTLD_LOCAL keeps this copy's symbols from serving libraries loaded later, which matters
        // when several copies export the same names.
        handle_ = dlopen(copyPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // The module stays loaded: its option variables still hold their texts.
    ~FreshLibrary()
    {
        // Only the name goes away: the loaded module keeps its mapping of the file, so pointers
        // into it stay valid.
        if (!copyPath_.empty())
            unlink(copyPath_.c_str());
    }
    // A copy would share the path, and the first of the two to be destroyed would delete the file
    // under the other.
    FreshLibrary(const FreshLibrary&) = delete;
    FreshLibrary& operator=(const FreshLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // dlsym returns an untyped address, so the caller's template argument is the only statement of
    // the signature. A name the module does not export gives null.
    template <typename Function>
    Function Symbol(const char* name) const
    {
        return reinterpret_cast<Function>(dlsym(handle_, name));
    }

private:
    // Empty until a temporary file exists, which is how the destructor knows whether there is
    // anything to unlink.
    std::string copyPath_;
    void* handle_ = nullptr;
};

// A private copy of the plug-in with its entry points as typed function pointers. The helpers wrap
// the frei0r convention of passing each parameter by address; tests call the raw pointers where
// they need the exact buffers.
class Filter {
public:
    Filter() : library_(FREI0R_FILTER_FILE)
    {
        // decltype takes the signature from the member being filled, so the type is written once,
        // in the declarations below.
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
        // The library is asked first because on Linux a null handle given to dlsym means the
        // global scope, so the pointers alone would not prove that the module was loaded.
        return library_.loaded() && construct && destruct && getPluginInfo && getParamInfo &&
               setParamValue && getParamValue && update;
    }
    void SetText(f0r_instance_t instance, int index, const char* text)
    {
        // frei0r strings travel as the address of a char pointer, hence the local variable and the
        // removal of const.
        f0r_param_string value = const_cast<char*>(text);
        setParamValue(instance, &value, index);
    }
    void SetArgs(f0r_instance_t instance, const char* text) { SetText(instance, kArgs, text); }
    void SetDouble(f0r_instance_t instance, int index, double value)
    {
        // The address passed is that of the by-value argument, which lives only until this call
        // returns.
        setParamValue(instance, &value, index);
    }
    void Set(f0r_instance_t instance, const Setting& setting)
    {
        // get_if gives null when the variant holds the other alternative, so whatever is not text
        // is taken as a double.
        if (const auto* text = std::get_if<const char*>(&setting.value))
            SetText(instance, setting.index, *text);
        else
            SetDouble(instance, setting.index, std::get<double>(setting.value));
    }
    std::string GetText(f0r_instance_t instance, int index)
    {
        f0r_param_string value = nullptr;
        getParamValue(instance, &value, index);
        // A std::string cannot be built from a null pointer. The substitute also differs from the
        // empty text, so a null cannot pass for an empty initial value.
        return value ? value : "<null>";
    }
    std::string GetArgs(f0r_instance_t instance) { return GetText(instance, kArgs); }
    double GetDouble(f0r_instance_t instance, int index)
    {
        // Starts at a number that is no parameter's initial value, so a call that writes nothing
        // is noticed in the comparison.
        double value = -1;
        getParamValue(instance, &value, index);
        return value;
    }
    // The output takes its size from the input, so the input has to have the size the instance was
    // constructed with.
    Frame Update(f0r_instance_t instance, const Frame& input)
    {
        // The filler makes pixels that the filter leaves unwritten stand out from both the input
        // and a cleared buffer.
        Frame output(input.size(), 0xdeadbeef);
        update(instance, 0.0, input.data(), output.data());
        return output;
    }
    // One instance, given the settings, over every frame.
    std::vector<Frame> Run(const std::vector<Setting>& settings, const std::vector<Frame>& input)
    {
        // Without an instance the result is empty, which no test's comparison with its input
        // frames accepts.
        f0r_instance_t instance = construct(kWidth, kHeight);
        if (!instance)
            return {};
        // Set once, in list order, before the first frame; the tests that imitate a host setting
        // values on every frame loop over the settings themselves.
        for (const Setting& setting : settings)
            Set(instance, setting);
        std::vector<Frame> output;
        for (const Frame& frame : input)
            output.push_back(Update(instance, frame));
        destruct(instance);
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
    // Initialised ahead of the constructor's body, which looks the symbols up in it.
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
        // The vector starts with the program name, as an argv does, followed by the frame size;
        // the caller's words come after them.
        std::vector<std::string> words = {"framefx", "-width", std::to_string(kWidth),
                                          "-height", std::to_string(kHeight)};
        words.insert(words.end(), arguments.begin(), arguments.end());
        ArgumentVector argv(std::move(words));
        void* context = nullptr;
        // Configure stores the instance through the pointer's address; the same pointer then goes
        // to each Process call and to Release.
        configure_(&context, argv.argc(), argv.argv());
        // Room past the last row, as hosts' frames often have.
        constexpr size_t kSlack = 512;
        // One buffer serves all the frames: 40 * 4 * 30 = 4800 bytes of pixels plus the slack,
        // 5312 in all.
        std::vector<uint8_t> padded(static_cast<size_t>(kWidth) * 4 * kHeight + kSlack);
        // The frames came in by value, so each is overwritten with its result and the caller's
        // input stays as it was for the comparison.
        for (Frame& frame : frames) {
            const size_t frameBytes = frame.size() * sizeof frame[0];
            std::memcpy(padded.data(), frame.data(), frameBytes);
            // RGBA is packed, so one plane is enough; zeroing the struct leaves the other pointers
            // null.
            AVPicture picture = {};
            picture.data[0] = padded.data();
            // 160 bytes, exactly one row of pixels: the spare room lies after the last row and not
            // between rows.
            picture.linesize[0] = kWidth * 4;
            process_(context, &picture, AV_PIX_FMT_RGBA, kWidth, kHeight);
            // Process works in place, so the result is read from the buffer that held the input.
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
    // The standard fixes this generator's sequence, so a seed names the same frame on every
    // platform and in every run.
    std::mt19937 generator(seed);
    Frame frame(static_cast<size_t>(kWidth) * kHeight);
    // All 32 bits are random, the alpha byte included, so a lost or constant alpha shows up.
    for (uint32_t& pixel : frame)
        pixel = generator();
    return frame;
}

std::vector<Frame> RandomFrames(uint32_t firstSeed, int count)
{
    std::vector<Frame> frames;
    // Consecutive seeds: RandomFrames(10, 2) gives the frames of seeds 10 and 11.
    for (int i = 0; i < count; ++i)
        frames.push_back(RandomFrame(firstSeed + i));
    return frames;
}

// The alpha byte of an RGBA pixel, wherever it falls in the 32-bit word.
uint32_t AlphaMask()
{
    // Built from bytes in memory order, so the mask suits the machine: 0xff000000 on a
    // little-endian one, 0x000000ff on a big-endian one.
    const uint8_t bytes[4] = {0, 0, 0, 0xff};
    uint32_t mask;
    std::memcpy(&mask, bytes, sizeof mask);
    return mask;
}

// The hook's colours with the input's alpha, which the filter keeps.
std::vector<Frame> WithAlphaOf(const std::vector<Frame>& input, std::vector<Frame> colours)
{
    const uint32_t mask = AlphaMask();
    // The input needs at least as many frames and pixels as the colours. On a little-endian
    // machine colour 0x11223344 with input 0xaabbccdd gives 0xaa223344.
    for (size_t f = 0; f < colours.size(); ++f)
        for (size_t i = 0; i < colours[f].size(); ++i)
            colours[f][i] = (colours[f][i] & ~mask) | (input[f][i] & mask);
    return colours;
}

// What the plug-in prints, without libswscale's own notes on the contexts it
// makes (arm64's has no accelerated YUV to packed RGB path and says so).
std::string PluginLines(const std::string& text)
{
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        // Walks line by line, each line keeping its newline. For "a\nb" the first piece ends at 2
        // and the second, which has no newline, at the end of the text.
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        // 11 is the length of the prefix. Near the end of the text compare takes only what is
        // left, so a shorter last line is simply unequal and is kept.
        if (text.compare(start, 11, "[swscaler @") != 0)
            kept.append(text, start, end - start);
        start = end;
    }
    return kept;
}

// Pixels that end exactly where an inaccessible page begins, as a host's frame
// may: a read or write past the last pixel faults.
class GuardedPixels {
public:
    // Rounds the pixels up to whole pages and adds one page for the guard. With 4096-byte pages,
    // 51 pixels are 204 bytes: 8192 bytes are mapped, the guard starts at 4096 and the pixels at
    // 3892.
    explicit GuardedPixels(size_t pixels) : bytes_(pixels * 4)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mappedBytes_ = (bytes_ + page - 1) / page * page + page;
        void* mapping = mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Leaves pixels_ null, so data() has to be checked before Fill or Copy.
        if (mapping == MAP_FAILED)
            return;
        mapping_ = static_cast<uint8_t*>(mapping);
        // Closes the last page to reads and writes alike, so either kind of overrun stops the test
        // at the faulting access.
        mprotect(mapping_ + mappedBytes_ - page, page, PROT_NONE);
        // Counted back from the guard page so that the last pixel touches it. The page size and
        // the byte count are both multiples of 4, which keeps the pointer aligned for uint32_t.
        pixels_ = reinterpret_cast<uint32_t*>(mapping_ + mappedBytes_ - page - bytes_);
    }
    ~GuardedPixels()
    {
        if (mapping_)
            munmap(mapping_, mappedBytes_);
    }
    // Two objects with one mapping would unmap it twice.
    GuardedPixels(const GuardedPixels&) = delete;
    GuardedPixels& operator=(const GuardedPixels&) = delete;

    uint32_t* data() { return pixels_; }
    // Copies the full pixel count, so the frame must not be shorter than the size given to the
    // constructor.
    void Fill(const Frame& frame) { std::memcpy(pixels_, frame.data(), bytes_); }
    Frame Copy() const { return Frame(pixels_, pixels_ + bytes_ / 4); }

private:
    size_t bytes_;
    // Includes the guard page; munmap needs the whole length.
    size_t mappedBytes_ = 0;
    uint8_t* mapping_ = nullptr;
    uint32_t* pixels_ = nullptr;
};

// Collects what is written to file descriptor 2 while it lives.
class CapturedStderr {
public:
    // Redirects the descriptor and not the stream, so that text written by the loaded modules is
    // caught too. The flush sends what was buffered earlier to the old destination first.
    CapturedStderr() : file_(tmpfile())
    {
        fflush(stderr);
        // The duplicate is the only way back to the original stderr once dup2 has replaced
        // descriptor 2.
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    // Restores stderr when a failed ASSERT leaves the test before it calls Finish.
    ~CapturedStderr() { Finish(); }
    std::string Finish()
    {
        // A negative descriptor marks the capture as finished, so a second call, such as the
        // destructor's, returns the collected text again without touching the closed file.
        if (saved_ < 0)
            return text_;
        // Text still in the stream's buffer belongs to the capture and has to go out before
        // descriptor 2 is switched back.
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        // Descriptor 2 shared its file offset with this stream, so the position is at the end of
        // what was written.
        rewind(file_);
        char buffer[512];
        size_t count;
        while ((count = fread(buffer, 1, sizeof buffer, file_)) > 0)
            text_.append(buffer, count);
        // Closing a file made by tmpfile also deletes it.
        fclose(file_);
        return text_;
    }

private:
    FILE* file_;
    int saved_ = -1;
    std::string text_;
};

// Checks what a host learns before it sends a frame: the plug-in's description, each parameter's
// name, type, explanation and initial value, and the sizes that construct refuses.
TEST(Frei0rFilter, DescribesAnRgbaFilterWithItsParametersInOrder)
{
    Filter filter;
    ASSERT_TRUE(filter.loaded());
    f0r_plugin_info_t info = {};
    filter.getPluginInfo(&info);
    EXPECT_STREQ(info.name, "framefx");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);

    // Fatal on a mismatch, because the loop below indexes the table with the count the plug-in
    // reports.
    ASSERT_EQ(info.num_params, static_cast<int>(std::size(kParameters)));
    // Hosts read the initial values from a new instance.
    f0r_instance_t instance = filter.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    for (int index = 0; index < info.num_params; ++index) {
        const ParameterDescription& expected = kParameters[index];
        SCOPED_TRACE(std::string(expected.name));
        f0r_param_info_t parameter = {};
        filter.getParamInfo(&parameter, index);
        // One side is a string_view, so the characters are compared and not the pointers.
        EXPECT_EQ(parameter.name, expected.name);
        EXPECT_EQ(parameter.type, expected.type);
        ASSERT_NE(parameter.explanation, nullptr);
        EXPECT_GT(std::strlen(parameter.explanation), 20u);
        if (const auto* text = std::get_if<const char*>(&expected.initialValue))
            EXPECT_EQ(filter.GetText(instance, index), *text);
        else
            EXPECT_EQ(filter.GetDouble(instance, index), std::get<double>(expected.initialValue));
    }
    filter.destruct(instance);

    // An empty dimension gives no instance. Neither does a width of 2^30, whose single row of
    // 4-byte pixels would take 2^32 bytes, more than 32 bits can count.
    EXPECT_EQ(filter.construct(0, kHeight), nullptr);
    EXPECT_EQ(filter.construct(kWidth, 0), nullptr);
    EXPECT_EQ(filter.construct(1u << 30, 1), nullptr);
}

// The filter gets one text to split and the hook gets the words already split, so equal frames
// show that the splitting and the options that follow from it agree.
TEST(Frei0rFilter, EffectListsMatchTheHookOnRgbaFrames)
{
    struct Case {
        const char* args;
        std::vector<std::string> words;
    };
    // The second case separates its words with tabs, newlines and repeated blanks, and has blanks
    // at both ends, none of which may produce a word of its own.
    const Case cases[] = {
        {"-effectarray 12,5 -effectcount 2 -brightness 10",
         {"-effectarray", "12,5", "-effectcount", "2", "-brightness", "10"}},
        {"  -effectarray\t1,13,14\n -effectcount 3  -eleft 4 -etop 2 -ewidth 16 -eheight 12 ",
         {"-effectarray", "1,13,14", "-effectcount", "3", "-eleft", "4", "-etop", "2",
          "-ewidth", "16", "-eheight", "12"}},
        {"-effectarray 3,6,7,10,15,16,17,4,8 -effectcount 9 -contrast 30 -saturation -20",
         {"-effectarray", "3,6,7,10,15,16,17,4,8", "-effectcount", "9", "-contrast", "30",
          "-saturation", "-20"}},
    };
    const std::vector<Frame> input = RandomFrames(1, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // New copies for each case: option values live in variables of the module, and those of
        // one case would otherwise carry over into the next.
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
        // Both sides take the two frames through a single instance in the same order, so anything
        // kept from one frame to the next is compared as well.
        EXPECT_EQ(output, WithAlphaOf(input, hook.Run(c.words, input)));
    }
}

// Each case sets the parameters, then sets them all again before the second
// frame, as MLT does on every frame: a message comes once, not per frame.
TEST(Frei0rFilter, TypedParametersGiveTheFramesOfTheSameOptions)
{
    struct Case {
        const char* name;
        // A tone value v stands for the option (v - 0.5) * 200 as a whole number: 0.8 gives 60,
        // 0.25 gives -50 and 0.333 gives -33. Beyond the range it is held at the end, so 7.5 gives
        // 100.
        std::vector<Setting> settings;
        // The equivalent options for the hook. A left of 0.99 is 39.6 of 40 pixels and becomes 39;
        // a width of 0.001 is 0.04 pixels, which would round to 0 and is raised to 1.
        std::vector<std::string> words;
        // The exact text expected over both frames, so a message repeated on the second frame
        // fails the case; empty means silence.
        const char* message;
    };
    // Names and numbers select from one table: negative is 5, mirrorleftright 13 and grayscale 1.
    // An unknown entry becomes 0 and still takes its place, so "negative,sepia,14" counts three.
    const Case cases[] = {
        {"effects by number", {{kEffects, "5,13"}},
         {"-effectarray", "5,13", "-effectcount", "2"}, ""},
        {"effects by name in any case, with blanks",
         {{kEffects, " Negative,mirrorLEFTright ,\tgrayscale"}},
         {"-effectarray", "5,13,1", "-effectcount", "3"}, ""},
        {"effects mixing names and numbers, the same one twice", {{kEffects, "14,negative,14"}},
         {"-effectarray", "14,5,14", "-effectcount", "3"}, ""},
        {"an unknown name selects nothing and is counted", {{kEffects, "negative,sepia,14"}},
         {"-effectarray", "5,0,14", "-effectcount", "3"},
         "framefx: unknown effect 'sepia' in effects selects nothing\n"},
        {"leading zeros; numbers beyond the table select nothing",
         {{kEffects, "005,18,99999999999"}}, {"-effectarray", "5,0,0", "-effectcount", "3"},
         "framefx: unknown effect '18' in effects selects nothing\n"
         "framefx: unknown effect '99999999999' in effects selects nothing\n"},
        {"more than 17 entries apply none, and the tone still applies",
         {{kEffects, "5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5"}, {kBrightness, 0.6}},
         {"-effectarray", "5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5", "-effectcount", "18",
          "-brightness", "20"},
         "framefx: effects lists 18 effects, more than 17: none is applied\n"},
        {"tone 0.5 is neutral",
         {{kEffects, "1"}, {kBrightness, 0.5}, {kContrast, 0.5}, {kSaturation, 0.5}},
         {"-effectarray", "1", "-effectcount", "1"}, ""},
        {"tone values", {{kBrightness, 0.8}, {kContrast, 0.25}, {kSaturation, 0.333}},
         {"-brightness", "60", "-contrast", "-50", "-saturation", "-33"}, ""},
        {"tone at the ends, and beyond them",
         {{kBrightness, 0.0}, {kContrast, 1.0}, {kSaturation, 7.5}},
         {"-brightness", "-100", "-contrast", "100", "-saturation", "100"}, ""},
        // 40 x 30: left 10.4, top 14.7, width 20.4, height 8.7 pixels.
        {"rectangle: left and top rounded down, width and height to nearest",
         {{kEffects, "negative"}, {kRegionLeft, 0.26}, {kRegionTop, 0.49}, {kRegionWidth, 0.51},
          {kRegionHeight, 0.29}},
         {"-effectarray", "5", "-effectcount", "1", "-eleft", "10", "-etop", "14", "-ewidth",
          "20", "-eheight", "9"},
         ""},
        {"rectangle of at least one pixel, at the last one",
         {{kEffects, "negative"}, {kRegionLeft, 0.99}, {kRegionTop, 0.99}, {kRegionWidth, 0.001},
          {kRegionHeight, 0.0}},
         {"-effectarray", "5", "-effectcount", "1", "-eleft", "39", "-etop", "29", "-ewidth",
          "1", "-eheight", "1"},
         ""},
        {"args override the typed values",
         {{kEffects, "negative,14"}, {kBrightness, 0.8}, {kRegionLeft, 0.5},
          {kArgs, "-brightness -20 -effectcount 1"}},
         {"-effectarray", "5,14", "-brightness", "-20", "-effectcount", "1", "-eleft", "20",
          "-ewidth", "40"},
         ""},
    };
    const std::vector<Frame> input = RandomFrames(10, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Filter filter;
        Hook hook;
        ASSERT_TRUE(filter.loaded());
        ASSERT_TRUE(hook.loaded());
        f0r_instance_t instance = filter.construct(kWidth, kHeight);
        ASSERT_NE(instance, nullptr);
        // Capturing starts after construct and ends before the hook runs, so only what setting and
        // updating print is compared.
        CapturedStderr captured;
        std::vector<Frame> output;
        for (const Frame& frame : input) {
            for (const Setting& setting : c.settings)
                filter.Set(instance, setting);
            output.push_back(filter.Update(instance, frame));
        }
        EXPECT_EQ(PluginLines(captured.Finish()), c.message);
        filter.destruct(instance);
        EXPECT_EQ(output, WithAlphaOf(input, hook.Run(c.words, input)));
    }
}

// Adding the filter, before anything is chosen, must not cost the picture the
// 4:2:0 round trip: what selects nothing leaves every byte as it was.
TEST(Frei0rFilter, SettingsThatSelectNothingPassFramesThroughByteForByte)
{
    struct Case {
        const char* name;
        std::vector<Setting> settings;
        // The false cases keep the test honest: a filter that passed everything through would fail
        // them.
        bool passesThrough;
    };
    // Brightness 0.505 is option value 1, the smallest step from neutral. In "18,0,5" with a count
    // of 2 the 5 lies past the count, so nothing in the list runs.
    const Case cases[] = {
        {"nothing set", {}, true},
        {"the initial values set again",
         {{kArgs, ""}, {kEffects, ""}, {kBrightness, 0.5}, {kContrast, 0.5}, {kSaturation, 0.5},
          {kRegionLeft, 0.0}, {kRegionTop, 0.0}, {kRegionWidth, 1.0}, {kRegionHeight, 1.0}},
         true},
        {"an empty list, a rectangle and an unknown name",
         {{kEffects, " , sepia"}, {kRegionLeft, 0.25}, {kRegionWidth, 0.5}}, true},
        {"args naming no effect that runs, tone 0",
         {{kArgs, "-effectarray 18,0,5 -effectcount 2 -brightness 0"}}, true},
        {"a count beyond the list's end", {{kArgs, "-effectarray 0 -effectcount 3"}}, true},
        {"a count beyond 17 runs nothing", {{kEffects, "5"}, {kArgs, "-effectcount 18"}}, true},
        {"args cancel the chosen effect", {{kEffects, "negative"}, {kArgs, "-effectcount 0"}},
         true},
        // One step away from neutral.
        {"brightness one step up", {{kBrightness, 0.505}}, false},
        {"saturation in args", {{kArgs, "-saturation -1"}}, false},
        {"a count without a list runs the first effects",
         {{kArgs, "-effectcount 1"}}, false},
        {"args cancel the neutral tone", {{kBrightness, 0.7}, {kArgs, "-brightness 0"}}, true},
    };
    // In random pixels neighbouring colours differ strongly, so a conversion with halved chroma
    // could hardly return the same bytes.
    const std::vector<Frame> input = RandomFrames(60, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Filter filter;
        ASSERT_TRUE(filter.loaded());
        const std::vector<Frame> output = filter.Run(c.settings, input);
        if (c.passesThrough)
            EXPECT_EQ(output, input);
        else
            EXPECT_NE(output, input);

        // A second instance with the same settings takes the first frame in place, which has to
        // give the same bytes as separate buffers did.
        f0r_instance_t instance = filter.construct(kWidth, kHeight);
        ASSERT_NE(instance, nullptr);
        for (const Setting& setting : c.settings)
            filter.Set(instance, setting);
        Frame frame = input[0];
        filter.update(instance, 0.0, frame.data(), frame.data());
        EXPECT_EQ(frame, output[0]);
        filter.destruct(instance);
    }
}

TEST(Frei0rFilter, BrightnessAboveHalfBrightens)
{
    const std::vector<Frame> input = RandomFrames(20, 1);
    // Adds up the three colour bytes of each pixel. Alpha is masked to zero first, so all four
    // bytes can be visited without knowing which one it is.
    const auto colourSum = [](const Frame& frame) {
        uint64_t sum = 0;
        for (const uint32_t pixel : frame)
            for (int shift = 0; shift < 32; shift += 8)
                sum += (pixel & ~AlphaMask()) >> shift & 0xff;
        return sum;
    };
    Filter filter;
    ASSERT_TRUE(filter.loaded());
    const Frame neutral = filter.Run({}, input)[0];
    const Frame brighter = filter.Run({{kBrightness, 0.8}}, input)[0];
    // 1200 pixels * 3 colours * 20 = 72000: on average each colour byte has to rise by more than
    // 20 levels, so a rounding difference is not enough.
    EXPECT_GT(colourSum(brighter), colourSum(neutral) + neutral.size() * 3 * 20);
}

TEST(Frei0rFilter, KeepsTheInputsAlphaInPlaceOrNot)
{
    struct Case {
        const char* name;
        std::vector<Setting> settings;
    };
    // Covers the different ways through an update: nothing to do, effects, tone alone, and refused
    // args.
    const Case cases[] = {
        {"nothing set", {}},
        {"effects in a rectangle", {{kEffects, "negative,mosaic"}, {kRegionLeft, 0.25}}},
        {"tone", {{kArgs, "-brightness 40"}}},
        {"bad args: frames pass unchanged", {{kArgs, "-bogus"}}},
    };
    const std::vector<Frame> input = RandomFrames(30, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Filter filter;
        ASSERT_TRUE(filter.loaded());
        const std::vector<Frame> output = filter.Run(c.settings, input);
        // Fatal, because the loops below index both lists by the input's sizes.
        ASSERT_EQ(output.size(), input.size());
        for (size_t f = 0; f < input.size(); ++f)
            for (size_t i = 0; i < input[f].size(); ++i)
                ASSERT_EQ(output[f][i] & AlphaMask(), input[f][i] & AlphaMask()) << i;

        // Hosts may hand one buffer as both input and output.
        f0r_instance_t instance = filter.construct(kWidth, kHeight);
        ASSERT_NE(instance, nullptr);
        for (const Setting& setting : c.settings)
            filter.Set(instance, setting);
        // One instance takes the frames in the same order as Run did, so the two sequences can be
        // compared frame by frame.
        for (size_t f = 0; f < input.size(); ++f) {
            Frame frame = input[f];
            filter.update(instance, 0.0, frame.data(), frame.data());
            EXPECT_EQ(frame, output[f]);
        }
        filter.destruct(instance);
    }
}

// The filter hands the host's frames to Process without a copy of its own.
TEST(Frei0rFilter, FramesEndingAtTheirLastPixelGiveTheFramesOfRoomyOnes)
{
    struct Size {
        unsigned width;
        unsigned height;
    };
    // Odd sizes and a single pixel leave remainders at the end of a row. 854 x 2 is 6832 bytes,
    // more than one 4096-byte page.
    const Size sizes[] = {{1, 1}, {3, 1}, {17, 3}, {33, 17}, {854, 2}, {1366, 2}};
    for (const Size size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        Filter filter;
        ASSERT_TRUE(filter.loaded());
        const size_t pixels = static_cast<size_t>(size.width) * size.height;
        std::mt19937 generator(size.width);
        Frame input(pixels);
        for (uint32_t& pixel : input)
            pixel = generator();
        // A roomy frame: the same pixels with plenty of memory after them.
        Frame roomy = input;
        // The added pixels, 16 KiB of them, are zero and give an overrun somewhere harmless to
        // land.
        roomy.resize(pixels + 4096);
        Frame expected(roomy.size());

        f0r_instance_t instance = filter.construct(size.width, size.height);
        ASSERT_NE(instance, nullptr);
        // Effects and a tone are both set so that the frame is really converted; with neutral
        // settings it would only be passed through.
        filter.SetText(instance, kEffects, "negative,mirrorleftright");
        filter.SetDouble(instance, kBrightness, 0.7);
        filter.update(instance, 0.0, roomy.data(), expected.data());
        // Cuts the result back to the picture, since only that much is compared.
        expected.resize(pixels);

        GuardedPixels guardedInput(pixels);
        // Input and output each have their own guard page, so reads and writes past the end are
        // both caught.
        GuardedPixels guardedOutput(pixels);
        ASSERT_NE(guardedInput.data(), nullptr);
        ASSERT_NE(guardedOutput.data(), nullptr);
        guardedInput.Fill(input);
        filter.update(instance, 0.0, guardedInput.data(), guardedOutput.data());
        EXPECT_EQ(guardedOutput.Copy(), expected);
        // The in-place run comes last because it overwrites the guarded input.
        filter.update(instance, 0.0, guardedInput.data(), guardedInput.data());
        EXPECT_EQ(guardedInput.Copy(), expected);
        filter.destruct(instance);
    }
}

TEST(Frei0rFilter, BadArgsPassFramesThroughWithOneMessageUntilCorrected)
{
    struct Case {
        const char* args;
        const char* message;
    };
    // Option names are case-sensitive and take a single dash, and an option at the end of the text
    // lacks its value. One bad word spoils the whole text, even after a valid option.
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
        // Neither the same text again nor a keyframed value repeats the message.
        filter.SetArgs(instance, c.args);
        // With valid args these values would brighten the picture; while the args are bad, the
        // typed values have no effect either.
        for (const double brightness : {0.6, 0.7}) {
            filter.SetDouble(instance, kBrightness, brightness);
            EXPECT_EQ(filter.Update(instance, input), input);
        }
        // Covers four updates and two identical SetArgs calls, so a second message at any of them
        // would make the text differ.
        EXPECT_EQ(captured.Finish(), c.message);

        // Back to neutral, or the 0.7 left from the loop would add a tone that the hook's words
        // below do not contain.
        filter.SetDouble(instance, kBrightness, 0.5);
        filter.SetArgs(instance, "-effectarray 5 -effectcount 1");
        const Frame corrected = filter.Update(instance, input);
        filter.destruct(instance);
        const std::vector<Frame> expected =
            hook.Run({"-effectarray", "5", "-effectcount", "1"}, {input});
        EXPECT_EQ(corrected, WithAlphaOf({input}, expected)[0]);
    }
}

TEST(Frei0rFilter, NewArgsRebuildTheInstanceFromTheInitialValues)
{
    Filter filter;
    Hook hook;
    ASSERT_TRUE(filter.loaded());
    ASSERT_TRUE(hook.loaded());
    const std::vector<Frame> input = {RandomFrame(4)};
    f0r_instance_t instance = filter.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    // Sets a count and a brightness that the second text leaves out, so values left over from the
    // first would change the second frame.
    filter.SetArgs(instance, "-effectarray 14 -effectcount 1 -brightness 20");
    const Frame first = filter.Update(instance, input[0]);
    // What the new text does not name is back at its initial value.
    filter.SetArgs(instance, "-effectarray 13 -contrast 10");
    EXPECT_EQ(filter.GetArgs(instance), "-effectarray 13 -contrast 10");
    const Frame second = filter.Update(instance, input[0]);
    filter.destruct(instance);

    EXPECT_EQ(first, WithAlphaOf(input, hook.Run({"-effectarray", "14", "-effectcount", "1",
                                                  "-brightness", "20"},
                                                 input))[0]);
    // A second copy of the hook, because the first one's option variables still hold the count and
    // brightness of its run.
    Hook freshHook;
    ASSERT_TRUE(freshHook.loaded());
    EXPECT_EQ(second, WithAlphaOf(input, freshHook.Run({"-effectarray", "13", "-contrast", "10"},
                                                       input))[0]);
}

// Two instances whose values change on every frame, as keyframes make them: in
// one process, in either order, interleaved or on two threads, each gives the
// frames it gives alone.
TEST(Frei0rFilter, InstancesAreIndependentInAnyOrderAndOnAnyThread)
{
    constexpr int kFrames = 24;
    const std::vector<Frame> input = RandomFrames(40, kFrames);
    struct Keyframed {
        std::vector<Setting> settings;
        int keyframedIndex;
        // Frame n gets firstValue + 0.01 * n. From 0.6 the brightness option climbs from 20 to 66
        // over the 24 frames, and from 0.2 the contrast option goes from -60 to -14.
        double firstValue;
    };
    // The two differ in effects, args, rectangle and moving parameter, so a setting leaking from
    // one instance to the other would alter its frames.
    const Keyframed instances[2] = {
        {{{kEffects, "negative"}, {kArgs, "-saturation 30"}}, kBrightness, 0.6},
        {{{kArgs, "-effectarray 13 -effectcount 1"}, {kRegionTop, 0.5}, {kRegionHeight, 0.5}},
         kContrast, 0.2},
    };
    const auto setUp = [&](Filter& filter, int which) {
        f0r_instance_t instance = filter.construct(kWidth, kHeight);
        for (const Setting& setting : instances[which].settings)
            filter.Set(instance, setting);
        return instance;
    };
    // The new value is set right before the update, so each frame depends on a change made since
    // the previous one.
    const auto updateFrame = [&](Filter& filter, f0r_instance_t instance, int which, int frame) {
        const Keyframed& keyframed = instances[which];
        filter.SetDouble(instance, keyframed.keyframedIndex, keyframed.firstValue + 0.01 * frame);
        return filter.Update(instance, input[frame]);
    };

    // The reference: each instance runs in a module of its own where no other instance was ever
    // made.
    std::vector<Frame> alone[2];
    for (int which = 0; which < 2; ++which) {
        Filter filter;
        ASSERT_TRUE(filter.loaded());
        f0r_instance_t instance = setUp(filter, which);
        for (int frame = 0; frame < kFrames; ++frame)
            alone[which].push_back(updateFrame(filter, instance, which, frame));
        filter.destruct(instance);
    }
    // If both gave the same frames, a mix-up between them could not be seen below.
    ASSERT_NE(alone[0], alone[1]);

    // Each of the two is constructed first once, and 1 - firstConfigured names the other one.
    for (const int firstConfigured : {0, 1}) {
        SCOPED_TRACE(firstConfigured);
        Filter filter;
        ASSERT_TRUE(filter.loaded());
        f0r_instance_t both[2];
        both[firstConfigured] = setUp(filter, firstConfigured);
        both[1 - firstConfigured] = setUp(filter, 1 - firstConfigured);
        std::vector<Frame> interleaved[2];
        // The instances take turns on every frame, so state shared through the module would be
        // overwritten between two updates of the same instance.
        for (int frame = 0; frame < kFrames; ++frame)
            for (const int which : {firstConfigured, 1 - firstConfigured})
                interleaved[which].push_back(updateFrame(filter, both[which], which, frame));
        filter.destruct(both[0]);
        filter.destruct(both[1]);
        EXPECT_EQ(interleaved[0], alone[0]);
        EXPECT_EQ(interleaved[1], alone[1]);
    }

    Filter filter;
    ASSERT_TRUE(filter.loaded());
    std::vector<Frame> threaded[2];
    // Thread timing varies, so the run is repeated; the same module serves all five runs.
    for (int run = 0; run < 5; ++run) {
        std::thread threads[2];
        // The index is captured by value because the loop variable moves on while the thread runs.
        // The rest is captured by reference and outlives the threads, which are joined below.
        for (int which = 0; which < 2; ++which)
            threads[which] = std::thread([&, which] {
                // Each thread constructs, sets, updates and destroys its own instance, so these
                // calls overlap as well, and it writes only its own element of the results.
                f0r_instance_t instance = setUp(filter, which);
                threaded[which].clear();
                for (int frame = 0; frame < kFrames; ++frame)
                    threaded[which].push_back(updateFrame(filter, instance, which, frame));
                filter.destruct(instance);
            });
        // Joining comes before the results are read, and destroying a thread that is still
        // joinable would end the process.
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(threaded[0], alone[0]) << "run " << run;
        EXPECT_EQ(threaded[1], alone[1]) << "run " << run;
    }
}

// A host that sets every value before every frame, as MLT does, with one
// double keyframed: every frame has the bytes of its value, and nothing is
// printed, neither while the value moves nor once it rests.
TEST(Frei0rFilter, FollowsAKeyframedValueWithoutALinePerFrame)
{
    Filter filter;
    ASSERT_TRUE(filter.loaded());
    f0r_instance_t instance = filter.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    const Frame input = RandomFrame(50);
    CapturedStderr captured;
    constexpr int kMoving = 6;
    constexpr int kResting = 4;
    // Frames 0 to 5 take 0.5, 0.55 and so on up to 0.75; from there min holds the value still for
    // the remaining four.
    const auto brightnessAt = [](int frame) { return 0.5 + 0.05 * std::min(frame, kMoving - 1); };
    const auto settingsAt = [&](int frame) {
        std::vector<Setting> settings = {{kArgs, "-saturation 10"},
                                         {kEffects, "negative"},
                                         {kBrightness, brightnessAt(frame)}};
        // Contrast 0.0 is the option value -100, not neutral. The typed saturation of 0.0 is
        // overridden by the one in args.
        for (const int index : {kContrast, kSaturation, kRegionLeft, kRegionTop})
            settings.push_back({index, 0.0});
        for (const int index : {kRegionWidth, kRegionHeight})
            settings.push_back({index, 1.0});
        return settings;
    };
    std::vector<Frame> output;
    for (int frame = 0; frame < kMoving + kResting; ++frame) {
        for (const Setting& setting : settingsAt(frame))
            filter.Set(instance, setting);
        output.push_back(filter.Update(instance, input));
        // Reading a value back changes nothing either.
        filter.GetDouble(instance, kBrightness);
    }
    filter.destruct(instance);
    EXPECT_EQ(PluginLines(captured.Finish()), "");
    // Each frame is compared with that of a new instance which never saw another value, so a
    // setting that arrives a frame late is caught. Capturing has ended, so what these runs print
    // does not count.
    for (int frame = 0; frame < kMoving + kResting; ++frame)
        EXPECT_EQ(output[frame], filter.Run(settingsAt(frame), {input})[0]) << frame;
    // Makes sure that the moving value changes the picture at all; otherwise the comparison above
    // would prove little.
    EXPECT_NE(output[0], output[kMoving - 1]);
}

// A size in args that is not the frames' would make every frame one the
// instance cannot take: the frames pass unchanged, with one message.
TEST(Frei0rFilter, ArgsWithAnotherFrameSizePassFramesUnchangedWithOneMessage)
{
    Filter filter;
    ASSERT_TRUE(filter.loaded());
    const std::vector<Frame> input = RandomFrames(70, 3);
    CapturedStderr captured;
    // The args name only a width, so the reported size takes 20 from them and 30 from the
    // instance. Effect and brightness would both change the picture but must not apply.
    EXPECT_EQ(filter.Run({{kArgs, "-width 20 -effectcount 1"}, {kBrightness, 0.7}}, input), input);
    EXPECT_EQ(captured.Finish(),
              "framefx: args give the frame size 20x30, the frames are 40x30: they pass "
              "unchanged\n");
}

// Each update gives the instance new settings.
TEST(Frei0rFilter, MemoryStaysFlatWhileAValueIsKeyframed)
{
    if (!kResidentSetIsMeaningful)
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory; its leak checker watches";
    // One MiB over 199000 measured updates is a little over five bytes each, so even a small leak
    // on every update exceeds it.
    constexpr int kUpdates = 200000;
    constexpr size_t kAllowedGrowth = 1 << 20;
    Filter filter;
    ASSERT_TRUE(filter.loaded());
    f0r_instance_t instance = filter.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    filter.SetText(instance, kEffects, "negative,mirrorleftright");
    const Frame input = RandomFrame(9);
    Frame output(input.size());
    size_t before = 0;
    {
        DiscardedStderr quiet;
        for (int update = 0; update < kUpdates; ++update) {
            // Once everything the loop uses has been made.
            if (update == 1000)
                before = ResidentBytes();
            filter.SetDouble(instance, kBrightness, 0.25 + 0.5 * (update % 1000) / 1000.0);
            filter.update(instance, 0.0, input.data(), output.data());
        }
    }
    const size_t after = ResidentBytes();
    filter.destruct(instance);
    ASSERT_GT(before, 0u);
    // Both sizes are unsigned: taking the smaller one keeps the difference at 0, and not a huge
    // number, when memory has shrunk.
    EXPECT_LT(after - std::min(after, before), kAllowedGrowth)
        << "resident set " << before << " -> " << after << " bytes";
}

// FindOptionProblem is checked against ParseOptions on the same vectors: it must foresee whether
// the parser returns or exits, and with what message, while leaving the option variables alone.
TEST(FindOptionProblem, FindsWhatEndsTheParserWithoutStoring)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* message;  // null: the vector parses
    };
    // A value is taken as it comes, so in "-width -height 5" the word "-height" is the width's
    // value. Plain words and a lone "-" are skipped, "--" ends the options, and the first problem
    // found is the one reported.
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
        // Has to come before the move on the next line, after which the words belong to the
        // vector.
        SCOPED_TRACE(testing::PrintToString(words));
        ArgumentVector arguments(std::move(words));
        const int argc = arguments.argc();
        char** argv = arguments.argv();

        // One of the variables the parser stores into; several cases name -width, so a search that
        // stored values would change it.
        const int32_t widthBefore = optionWidth;
        const char* offending = nullptr;
        const char* problem = FindOptionProblem(OptionTable, argc, argv, &offending);
        EXPECT_EQ(optionWidth, widthBefore);
        if (!c.message) {
            EXPECT_EQ(problem, nullptr);
            EXPECT_EQ(offending, nullptr);
            // EXPECT_EXIT runs its statement in a child process, so what the parser stores does
            // not reach later cases. The exit(0) is reached only if ParseOptions returns.
            EXPECT_EXIT((ParseOptions(argc, argv), exit(0)), testing::ExitedWithCode(0),
                        "");
            continue;
        }
        ASSERT_NE(problem, nullptr);
        ASSERT_NE(offending, nullptr);
        char message[256];
        // The problem comes back as a printf format that takes the program name and then the
        // offending option.
        snprintf(message, sizeof message, problem, argv[0], offending);
        EXPECT_STREQ(message, c.message);
        // The parser itself ends the process with the same line.
        EXPECT_EXIT(ParseOptions(argc, argv), testing::ExitedWithCode(1), c.message);
    }
}

}  // namespace
