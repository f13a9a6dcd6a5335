#include "host/host_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace {

bool quietRun = false;
bool verboseRun = false;
std::mutex libraryMessageMutex;
// Whether the next message starts a line, so gets the object's name.
int startsLine = 1;
// The held error: as shown, and as added to a failure's description.
std::string heldErrorLine;
std::string heldErrorCause;
// The held line's message did not end it: the next message continues it.
bool heldLineOpen = false;
thread_local bool insidePlugin = false;
thread_local int trialMessages = -1;  // -1: no trial on this thread

std::string TrimmedLine(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

void ShowHeldErrorLocked()
{
    if (!heldErrorLine.empty() && !quietRun)
        fprintf(stderr, "%s\n", TrimmedLine(heldErrorLine).c_str());
    heldErrorLine.clear();
    heldErrorCause.clear();
    heldLineOpen = false;
}

void LibraryLogHandler(void* context, int level, const char* format, va_list arguments)
{
    if (level > av_log_get_level())
        return;
    if (trialMessages >= 0) {
        ++trialMessages;
        return;
    }
    va_list copy;
    va_copy(copy, arguments);
    char text[1024];
    vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    std::lock_guard<std::mutex> lock(libraryMessageMutex);
    const bool continuesHeldLine = heldLineOpen && startsLine == 0;
    char line[1200];
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &startsLine);
    if (continuesHeldLine) {
        heldErrorLine += text;
        heldErrorCause += text;
        heldLineOpen = startsLine == 0;
        return;
    }
    heldLineOpen = false;
    if (!context) {
        if (level <= AV_LOG_ERROR || !quietRun)
            fputs(line, stderr);
        return;
    }
    if (level > AV_LOG_ERROR || insidePlugin) {
        if (!quietRun)
            fputs(line, stderr);
        return;
    }
    ShowHeldErrorLocked();
    heldErrorLine = line;
    heldErrorCause = text;
    heldLineOpen = startsLine == 0;
}

}  // namespace

void SetQuiet(bool quiet)
{
    quietRun = quiet;
}

bool IsQuiet()
{
    return quietRun;
}

void SetVerbose(bool verbose)
{
    verboseRun = verbose;
    av_log_set_level(verbose ? AV_LOG_VERBOSE : AV_LOG_WARNING);
}

void Warn(const std::string& text)
{
    if (!quietRun)
        fprintf(stderr, "fxhost: %s\n", text.c_str());
}

void Note(const std::string& text)
{
    if (verboseRun && !quietRun)
        fprintf(stderr, "fxhost: %s\n", text.c_str());
}

void PrintError(const std::string& text)
{
    fprintf(stderr, "fxhost: %s\n", text.c_str());
}

void InstallLibraryLogHandler()
{
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(LibraryLogHandler);
}

void ShowHeldLibraryError()
{
    std::lock_guard<std::mutex> lock(libraryMessageMutex);
    ShowHeldErrorLocked();
}

PluginMessages::PluginMessages()
{
    insidePlugin = true;
}

PluginMessages::~PluginMessages()
{
    insidePlugin = false;
}

LibraryTrial::LibraryTrial()
{
    trialMessages = 0;
}

LibraryTrial::~LibraryTrial()
{
    trialMessages = -1;
}

int LibraryTrial::count() const
{
    return trialMessages;
}

std::string DescribeError(int errorCode)
{
    char words[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(errorCode, words, sizeof words);
    std::string description(words);
    std::lock_guard<std::mutex> lock(libraryMessageMutex);
    const std::string cause = TrimmedLine(heldErrorCause);
    if (!cause.empty()) {
        description += " (" + cause + ")";
        heldErrorLine.clear();
        heldErrorCause.clear();
        heldLineOpen = false;
    }
    return description;
}
