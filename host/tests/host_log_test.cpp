// SPDX-License-Identifier: LGPL-2.1-or-later
// The libraries' log as fxhost shows it: a line that comes again and again is
// shown once and then counted, as ffmpeg shows its own log.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "host/host_log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

AVClass TesterClass()
{
    AVClass logged{};
    logged.class_name = "tester";
    logged.item_name = av_default_item_name;
    logged.version = LIBAVUTIL_VERSION_INT;
    return logged;
}

const AVClass kTesterClass = TesterClass();
struct Tester {
    const AVClass* avClass = &kTesterClass;
};

// Standard error into a file while it lives.
class CapturedErrors {
public:
    CapturedErrors()
    {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        file_ = tmpfile();
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~CapturedErrors()
    {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        fclose(file_);
    }
    std::string text()
    {
        fflush(stderr);
        std::string text;
        rewind(file_);
        char buffer[512];
        size_t length;
        while ((length = fread(buffer, 1, sizeof buffer, file_)) > 0)
            text.append(buffer, length);
        return text;
    }

private:
    int saved_ = -1;
    FILE* file_ = nullptr;
};

std::string PrefixOf(const Tester& tester)
{
    char prefix[64];
    snprintf(prefix, sizeof prefix, "[tester @ %p] ", static_cast<const void*>(&tester));
    return prefix;
}

class HostLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallLibraryLogHandler();
        SetQuiet(false);
    }
};

TEST_F(HostLogTest, ALineRepeatedIsShownOnceThenCounted)
{
    Tester tester;
    Tester other;
    CapturedErrors errors;
    for (int frame = 0; frame < 5; ++frame)
        av_log(&tester, AV_LOG_WARNING, "the same warning\n");
    // The same words from another object are another line, as in ffmpeg.
    av_log(&other, AV_LOG_WARNING, "the same warning\n");
    av_log(&other, AV_LOG_WARNING, "the same warning\n");
    // Errors wait for the end of the frame, then count the same way.
    for (int frame = 0; frame < 3; ++frame) {
        av_log(&tester, AV_LOG_ERROR, "damaged block\n");
        ShowHeldLibraryError();
    }
    // fxhost's own line lets the count out first.
    Warn("done");
    const std::string expected = PrefixOf(tester) + "the same warning\n" +
                                 "    Last message repeated 4 times\n" + PrefixOf(other) +
                                 "the same warning\n" + "    Last message repeated 1 times\n" +
                                 PrefixOf(tester) + "damaged block\n" +
                                 "    Last message repeated 2 times\n" + "fxhost: done\n";
    EXPECT_EQ(errors.text(), expected);
}

TEST_F(HostLogTest, LinesLoggedInPiecesAreShownWhole)
{
    Tester tester;
    CapturedErrors errors;
    for (int frame = 0; frame < 2; ++frame) {
        av_log(&tester, AV_LOG_WARNING, "first half, ");
        av_log(&tester, AV_LOG_WARNING, "second half\n");
    }
    ShowLibraryRepeatCount();
    const std::string line = PrefixOf(tester) + "first half, second half\n";
    EXPECT_EQ(errors.text(), line + line);
}

TEST_F(HostLogTest, TheCountComesAtTheEndAndNotTwice)
{
    Tester tester;
    CapturedErrors errors;
    for (int frame = 0; frame < 3; ++frame)
        av_log(&tester, AV_LOG_WARNING, "again\n");
    ShowLibraryRepeatCount();
    ShowLibraryRepeatCount();
    av_log(&tester, AV_LOG_WARNING, "again\n");
    ShowLibraryRepeatCount();
    EXPECT_EQ(errors.text(), PrefixOf(tester) + "again\n" + "    Last message repeated 2 times\n" +
                                 "    Last message repeated 1 times\n");
}

}  // namespace
