// SPDX-License-Identifier: LGPL-2.1-or-later
#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/video_effect.h"
#include "frame_support.h"
#include "framefx.h"
#include "hook/hook_context.h"
#include "hook/instance.h"
#include "hook/argument_vector.h"
#ifdef __linux__
#include "tests/resident_memory.h"
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

// A private copy of the built plug-in, loaded afresh: its option storage holds
// the initial values, as in the first Configure of a process. Copies stay
// loaded until the process ends, so that the option text they keep stays
// reachable.
class FreshPlugin {
public:
    // Loads one copy and looks up its three entry points. gtest's ASSERT macros cannot be used in
    // a constructor, so a failed load is reported as a failed EXPECT and construction goes on; a
    // test has to check loaded() before it calls through the pointers.
    FreshPlugin()
    {
        // Counts across all instances in this process, so each gets a file name of its own.
        // Loading the same file twice would hand back the library already in memory, with whatever
        // options earlier calls had stored.
        static int copies = 0;
        namespace fs = std::filesystem;
        const fs::path original = FRAMEFX_PLUGIN_PATH;
#ifdef _WIN32
        const std::string process = std::to_string(GetCurrentProcessId());
#else
        const std::string process = std::to_string(getpid());
#endif
        // The process id keeps test processes that run side by side apart, the counter keeps
        // instances apart: process 1234 makes framefx-1234-0, then framefx-1234-1, each with the
        // plug-in's own extension.
        const fs::path copy = fs::temp_directory_path() /
                              ("framefx-" + process + "-" + std::to_string(copies++) +
                               original.extension().string());
        // Process ids get reused, so a file of this name may be left from an earlier run. Without
        // the overwrite flag copy_file would throw on it.
        fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
#ifdef _WIN32
        HMODULE library = LoadLibraryA(copy.string().c_str());
        auto find = [&](const char* name) {
            return library ? reinterpret_cast<void*>(GetProcAddress(library, name)) : nullptr;
        };
#else
        // RTLD_NOW makes an unresolved function fail here and not in the middle of a test;
        // RTLD_LOCAL keeps the copy's symbols out of the lookups of libraries loaded later.
        void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        // The null test matters: glibc's RTLD_DEFAULT is a null handle, so dlsym on a failed load
        // would search the whole process and might find a Configure that is not this copy's.
        auto find = [&](const char* name) { return library ? dlsym(library, name) : nullptr; };
#endif
        // The types come from the declarations in framefx.h, so a changed signature changes the
        // pointers too. The cast itself checks nothing.
        configure = reinterpret_cast<decltype(&::Configure)>(find("Configure"));
        process_ = reinterpret_cast<decltype(&::Process)>(find("Process"));
        release = reinterpret_cast<decltype(&::Release)>(find("Release"));
#ifndef _WIN32
        // A mapped library outlives its directory entry on POSIX systems. Windows refuses to
        // delete a loaded DLL, so there the copy stays in the temporary directory.
        fs::remove(copy);
#endif
        EXPECT_TRUE(configure && process_ && release) << "cannot load " << copy;
    }

    bool loaded() const { return configure && process_ && release; }

    // Configures an instance with these options; argv[0] is the plug-in's name.
    HookContext* Start(std::vector<std::string> options)
    {
        // The name counts towards argc: Start({}) passes argc 1, Start({"foo", "-"}) passes 3.
        options.insert(options.begin(), "fx.so");
        // Lives only until Start returns, so any effectText a test reads afterwards is read when
        // these arguments are already gone.
        ArgumentVector arguments(std::move(options));
        void* context = nullptr;
        EXPECT_EQ(configure(&context, arguments.argc(), arguments.argv()), 0);
        // From here the destructor releases the instance. A test must not release it as well; one
        // that needs a shorter life calls configure and release directly.
        contexts_.push_back(context);
        return static_cast<HookContext*>(context);
    }
    // Passes the frame's own size and format, not those the instance was configured with, so the
    // two may differ.
    void Process(HookContext* context, TestFrame& frame)
    {
        process_(context, frame.picture(), frame.format(), frame.width(), frame.height());
    }
    // Releases the instances in the order they were configured. The library itself is not
    // unloaded.
    ~FreshPlugin()
    {
        for (void* context : contexts_)
            release(context);
    }

    // Public, with release, for tests that manage an instance's lifetime themselves instead of
    // going through Start.
    decltype(&::Configure) configure = nullptr;
    decltype(&::Release) release = nullptr;

private:
    decltype(&::Process) process_ = nullptr;
    std::vector<void*> contexts_;
};

// Copies the first effectCount entries. The count is used unchecked as the end of the range, so it
// must lie between 0 and the array's length.
std::vector<int32_t> ListOf(const EffectWorkspace& workspace)
{
    return {workspace.effectList, workspace.effectList + workspace.effectCount};
}

// A rectangle as corner and size. The expected values are brace-initialised, so the order of the
// fields is part of their meaning.
struct Region {
    int left, top, width, height;
    bool operator==(const Region& other) const
    {
        return left == other.left && top == other.top && width == other.width &&
               height == other.height;
    }
};

Region RegionOf(const EffectWorkspace& workspace)
{
    return {workspace.regionLeft, workspace.regionTop, workspace.regionWidth,
            workspace.regionHeight};
}

TEST(Configure, FirstCallSeesTheInitialOptionsAndAnnouncesArgc)
{
    FreshPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    // gtest redirects the stderr descriptor itself, so the capture also holds what the separately
    // loaded copy prints.
    testing::internal::CaptureStderr();
    HookContext* context = plugin.Start({});
    HookContext* second = plugin.Start({"foo", "-"});
    // "foo" and "-" are no options, yet they raise no complaint and still count: name plus two
    // words makes 3.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Called with argc=1\nCalled with argc=3\n");

    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->width, 0);
    EXPECT_EQ(context->height, 0);
    EXPECT_EQ(context->type, 0);
    EXPECT_EQ(context->effectCount, 0);
    // The OR is zero only when all three values are zero, so one check covers them.
    EXPECT_EQ(context->brightness | context->contrast | context->saturation, 0);
    EXPECT_EQ(context->effectLeft | context->effectTop | context->effectWidth |
                  context->effectHeight,
              0);
    ASSERT_NE(context->effectText, nullptr);
    EXPECT_STREQ(context->effectText, "");
    ASSERT_NE(context->effect, nullptr);
    EXPECT_TRUE(context->effect->enabled);
    // A 0 x 0 frame size gives no pictures and so no workspace.
    EXPECT_EQ(context->workspace, nullptr);
    EXPECT_EQ(context->toYuv.context, nullptr);
    EXPECT_EQ(context->fromYuv.context, nullptr);

    TestFrame frame(AV_PIX_FMT_YUV420P, 16, 8, 5);
    frame.FillRandom(1);
    const std::vector<uint8_t> before = frame.Bytes();
    // An instance without a workspace has to leave a YUV420P frame as it was, byte for byte; the
    // random content makes a stray write show up.
    plugin.Process(second, frame);
    EXPECT_EQ(frame.Bytes(), before);
}

TEST(Configure, KeepsTheOptionsALaterCallDoesNotName)
{
    FreshPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    // Sets every option except the effect list. The next two calls name one option each, so
    // whatever else they show comes from this call.
    HookContext* first = plugin.Start({"-width", "32", "-height", "16", "-type", "7",
                                       "-effectcount", "3", "-brightness", "5", "-contrast", "-4",
                                       "-saturation", "6", "-eleft", "2", "-etop", "3", "-ewidth",
                                       "10", "-eheight", "12"});
    HookContext* second = plugin.Start({"-effectarray", "5,13"});
    HookContext* third = plugin.Start({"-width", "40"});

    for (HookContext* context : {first, second, third}) {
        ASSERT_NE(context->workspace, nullptr);
        const EffectWorkspace& workspace = *context->workspace;
        EXPECT_EQ(context->height, 16);
        EXPECT_EQ(context->type, 7);
        EXPECT_EQ(workspace.type, 7);
        EXPECT_EQ(context->effectCount, 3);
        // Tone values are stored doubled: 5 becomes 10, -4 becomes -8, 6 becomes 12.
        EXPECT_EQ(workspace.brightness, 10);
        EXPECT_EQ(workspace.contrast, -8);
        EXPECT_EQ(workspace.saturation, 12);
        // Fits the 32 x 16 frame, since 2 + 10 = 12 and 3 + 12 = 15, and so it also survives the
        // change to width 40.
        EXPECT_EQ(RegionOf(workspace), (Region{2, 3, 10, 12}));
    }
    EXPECT_EQ(first->width, 32);
    EXPECT_EQ(second->width, 32);
    EXPECT_EQ(third->width, 40);
    EXPECT_EQ(third->workspace->width, 40);
    // Without a list, the effects are numbered from 1 up to the count.
    EXPECT_EQ(ListOf(*first->workspace), (std::vector<int32_t>{1, 2, 3}));
    // Two numbers for a count of 3: the slot left over holds 0.
    EXPECT_EQ(ListOf(*second->workspace), (std::vector<int32_t>{5, 13, 0}));
    EXPECT_EQ(ListOf(*third->workspace), (std::vector<int32_t>{5, 13, 0}));
    // The text is the option storage's, not a copy per instance.
    EXPECT_EQ(third->effectText, second->effectText);
}

TEST(Configure, DoublesToneValuesWithoutOverflow)
{
    // The values sit on both sides of the limit: 1073741823 doubles to 2147483646 and fits,
    // 1073741824 would give 2147483648 and is held at INT32_MAX. On the negative side -1073741824
    // doubles to exactly INT32_MIN, and anything lower stays there.
    const struct {
        const char* option;
        int32_t doubled;
    } cases[] = {
        {"0", 0},
        {"-20", -40},
        {"1073741823", 2147483646},
        {"1073741824", INT32_MAX},
        {"2000000000", INT32_MAX},
        {"2147483647", INT32_MAX},
        {"-1073741824", INT32_MIN},
        {"-1073741825", INT32_MIN},
        {"-2000000000", INT32_MIN},
    };
    FreshPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        HookContext* context = plugin.Start({"-width", "4", "-height", "2", "-brightness",
                                             c.option, "-contrast", c.option, "-saturation",
                                             c.option});
        ASSERT_NE(context->workspace, nullptr);
        // The context and its workspace each hold the tone values, and both must show the clamped
        // result.
        for (int32_t value : {context->brightness, context->contrast, context->saturation,
                              context->workspace->brightness, context->workspace->contrast,
                              context->workspace->saturation})
            EXPECT_EQ(value, c.doubled) << c.option;
    }
    // Ends the capture and drops the text. gtest allows one stderr capture at a time, so the next
    // test could not start its own otherwise.
    testing::internal::GetCapturedStderr();
}

TEST(Configure, FallsBackToTheWholeFrameForTheRectangle)
{
    const struct {
        std::vector<std::string> rectangle;  // eleft, etop, ewidth, eheight
        // After the first step: a width or height of 0 is replaced by the frame's, everything else
        // is kept as given, even if it cannot fit.
        Region contextRegion;
        // After the second step: a rectangle that leaves the frame or has a negative size gives
        // way to the whole frame. With 4, 0, 16, 0 the height becomes 10 and 4 + 16 = 20 just
        // fits; a width of 21 does not.
        Region workspaceRegion;
    } cases[] = {
        {{"0", "0", "0", "0"}, {0, 0, 20, 10}, {0, 0, 20, 10}},
        {{"4", "2", "6", "3"}, {4, 2, 6, 3}, {4, 2, 6, 3}},
        {{"4", "0", "16", "0"}, {4, 0, 16, 10}, {4, 0, 16, 10}},
        // The frame's size placed away from the corner does not fit.
        {{"4", "0", "0", "0"}, {4, 0, 20, 10}, {0, 0, 20, 10}},
        {{"0", "1", "0", "0"}, {0, 1, 20, 10}, {0, 0, 20, 10}},
        {{"0", "0", "21", "0"}, {0, 0, 21, 10}, {0, 0, 20, 10}},
        {{"-1", "0", "5", "5"}, {-1, 0, 5, 5}, {0, 0, 20, 10}},
        {{"0", "0", "-5", "5"}, {0, 0, -5, 5}, {0, 0, 20, 10}},
    };
    FreshPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        const std::vector<std::string>& r = c.rectangle;
        // Names all four rectangle options every time, because values left out would carry over
        // from the case before.
        HookContext* context = plugin.Start({"-width", "20", "-height", "10", "-eleft", r[0],
                                             "-etop", r[1], "-ewidth", r[2], "-eheight", r[3]});
        ASSERT_NE(context->workspace, nullptr);
        const Region stored{context->effectLeft, context->effectTop, context->effectWidth,
                            context->effectHeight};
        EXPECT_TRUE(stored == c.contextRegion) << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
        EXPECT_TRUE(RegionOf(*context->workspace) == c.workspaceRegion)
            << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
    }
    testing::internal::GetCapturedStderr();
}

TEST(Configure, KeepsTheTypeOnlyWithinZeroToHundred)
{
    FreshPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    testing::internal::CaptureStderr();
    // Each pair holds the argument and the type the workspace should end up with.
    for (const auto& c : {std::pair<const char*, int32_t>{"0", 0}, {"100", 100}, {"55", 55},
                          {"101", 0}, {"-1", 0}}) {
        HookContext* context = plugin.Start({"-width", "2", "-height", "2", "-type", c.first});
        // The context keeps the number as given, so "101" reads 101 here while the workspace falls
        // back to 0.
        EXPECT_EQ(context->type, atoi(c.first));
        EXPECT_EQ(context->workspace->type, c.second) << c.first;
    }
    testing::internal::GetCapturedStderr();
}

TEST(Configure, ReadsTheEffectListAndCount)
{
    const struct {
        const char* text;  // null: the option is not given
        const char* count;
        // Its length is the effect count the workspace should report, which is 0 for a count
        // outside 0 to 17.
        std::vector<int32_t> list;
    } cases[] = {
        {nullptr, "3", {1, 2, 3}},
        {"", "17", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {"5,13", "5", {5, 13, 0, 0, 0}},
        {"3,,5,", "4", {3, 0, 5, 0}},
        {"4,4", "18", {}},
        {"4,4", "-1", {}},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(none)") + " count " + c.count);
        // A fresh copy each: the first case names no effect list at all.
        FreshPlugin plugin;
        ASSERT_TRUE(plugin.loaded());
        std::vector<std::string> options = {"-width", "8", "-height", "8", "-effectcount",
                                            c.count};
        if (c.text) {
            options.push_back("-effectarray");
            options.push_back(c.text);
        }
        HookContext* context = plugin.Start(options);
        ASSERT_NE(context->workspace, nullptr);
        EXPECT_EQ(ListOf(*context->workspace), c.list);
        // The context's count is not corrected: it still says 18 or -1 where the workspace's list
        // is empty.
        EXPECT_EQ(context->effectCount, atoi(c.count));
    }
    testing::internal::GetCapturedStderr();
}

TEST(StoreEffectList, SplitsAtEveryCommaAndStoresTheFirstCount)
{
    const struct {
        const char* text;
        int count;
        std::vector<int32_t> list;
    } cases[] = {
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", 0, {}},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", 2, {1, 2}},
        {"5,13", 5, {5, 13, 0, 0, 0}},
        {"3,,5,", 4, {3, 0, 5, 0}},
        {"3,,5,", 6, {3, 0, 5, 0, 0, 0}},
        {",", 3, {0, 0, 0}},
        {"", 1, {0}},
        {"12,12", 2, {12, 12}},
        {" 7, -2,x9,4abc,+3,99,-0", 7, {7, -2, 0, 4, 3, 99, 0}},
        {"20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38", 17,
         {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36}},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18", 17,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {"9", 18, {}},
        {"9", -1, {}},
        {"9", INT32_MIN, {}},
        {"9", INT32_MAX, {}},
    };
    for (const auto& c : cases) {
        InstanceSettings settings = {};
        StoreEffectList(&settings, c.text, c.count);
        EXPECT_EQ(std::vector<int32_t>(settings.effects, settings.effects + settings.effectCount),
                  c.list)
            << '"' << c.text << "\" count " << c.count;
        for (int i = settings.effectCount; i < kMaxEffects; ++i)
            EXPECT_EQ(settings.effects[i], 0);
    }
}

TEST(Configure, InstancesKeepTheirEffectTextWhileLaterCallsReplaceIt)
{
    FreshPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    testing::internal::CaptureStderr();
    HookContext* first = plugin.Start({"-width", "8", "-height", "4", "-effectarray", "5,13"});
    HookContext* second = plugin.Start({"-effectarray", "2"});
    HookContext* third = plugin.Start({"-effectcount", "1"});
    // Released at once: the text it borrowed is still the option's.
    ArgumentVector none("fx.so", {});
    void* transient = nullptr;
    // Bypasses Start, which would have the destructor release this instance a second time.
    plugin.configure(&transient, none.argc(), none.argv());
    plugin.release(transient);
    HookContext* fourth = plugin.Start({"-effectarray", "7,7"});
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(first->effectText, "5,13");
    EXPECT_STREQ(second->effectText, "2");
    // The third call names no list, so it shares the second's pointer and not merely equal text.
    EXPECT_EQ(third->effectText, second->effectText);
    EXPECT_STREQ(fourth->effectText, "7,7");
    EXPECT_EQ(ListOf(*third->workspace), (std::vector<int32_t>{2}));
    // The count of 1 persists from the third call, so only the first 7 is taken.
    EXPECT_EQ(ListOf(*fourth->workspace), (std::vector<int32_t>{7}));
}

#ifdef __linux__
// A host that configures an instance per frame (a frei0r filter with a
// keyframed value) names the effect list every time.
TEST(ConfigureMemory, StaysFlatOverManyCallsThatNameTheEffectList)
{
    if (!kResidentSetIsMeaningful)
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory; its leak checker watches";
    constexpr int kCalls = 200000;
    // One MiB over the 199000 calls between the two measurements is about 5 bytes per call, so
    // losing even a short list text on each call would show.
    constexpr size_t kAllowedGrowth = 1 << 20;
    // Texts of different lengths, so the stored option text changes size from call to call.
    const char* const lists[] = {"1,2,3", "5,13", "17,16,15,14"};
    FreshPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    // A long-lived instance borrows the first text throughout.
    HookContext* kept = plugin.Start({"-width", "16", "-height", "8", "-effectarray", "9"});
    DiscardedStderr quiet;
    // Null on the first pass, so release is also called once with a null instance.
    void* previous = nullptr;
    size_t before = 0;
    for (int call = 0; call < kCalls; ++call) {
        // Once everything the loop uses has been made.
        if (call == 1000)
            before = ResidentBytes();
        ArgumentVector arguments("fx.so", {"-effectarray", lists[call % 3], "-brightness",
                                           call % 2 ? "4" : "-4"});
        void* context = nullptr;
        // Start would keep every context until the end, and the test would then measure its own
        // growth.
        plugin.configure(&context, arguments.argc(), arguments.argv());
        // As hosts that replace an instance do: the new one first.
        plugin.release(previous);
        previous = context;
    }
    // Taken before the last release, so that one instance of the loop is alive at both
    // measurements.
    const size_t after = ResidentBytes();
    plugin.release(previous);
    ASSERT_GT(before, 0u);
    // The sizes are unsigned. Subtracting the smaller of the two gives 0 when the resident set
    // shrank, where a plain difference would wrap to a huge number.
    EXPECT_LT(after - std::min(after, before), kAllowedGrowth)
        << "resident set " << before << " -> " << after << " bytes";
    EXPECT_STREQ(kept->effectText, "9");
}
#endif

TEST(ConfigureDeathTest, BadOptionEndsTheProcessBeforeAnythingElse)
{
    FreshPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    // Writable arrays, since argv is an array of char* and string literals are const.
    char name[] = "fx.so";
    char width[] = "-width";
    char value[] = "8";
    char bad[] = "-nosuch";
    // Ends with a null pointer as a real argv does; the argc of 4 passed below leaves it out.
    char* argv[] = {name, width, value, bad, nullptr};
    void* context = nullptr;
    // A matcher built from a std::string demands equality, not a pattern match. The child's stderr
    // must therefore be this one line, which also shows that the argc line was not printed first.
    EXPECT_EXIT(plugin.configure(&context, 4, argv), testing::ExitedWithCode(1),
                testing::Matcher<const std::string&>(
                    std::string("fx.so: unrecognized option '-nosuch'\n")));
    EXPECT_EQ(context, nullptr);
}

}  // namespace
