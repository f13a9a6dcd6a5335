// SPDX-License-Identifier: LGPL-2.1-or-later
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
// The last library line shown, and how often it has come again since: a line
// repeated frame after frame is shown once, then counted, as ffmpeg does.
std::string previousLine;
int repeatCount = 0;
thread_local bool insidePlugin = false;
thread_local int trialMessages = -1;  // -1: no trial on this thread

std::string TrimmedLine(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

void ShowRepeatCountLocked()
{
    if (repeatCount > 0)
        fprintf(stderr, "    Last message repeated %d times\n", repeatCount);
    repeatCount = 0;
}

// Only a piece that begins a line is compared, as ffmpeg compares them.
void ShowLibraryLineLocked(const std::string& line, bool beginsLine)
{
    if (beginsLine && !line.empty() && line == previousLine && line.back() != '\r') {
        ++repeatCount;
        return;
    }
    ShowRepeatCountLocked();
    previousLine = line;
    fputs(line.c_str(), stderr);
}

void ShowHeldErrorLocked()
{
    if (!heldErrorLine.empty() && !quietRun)
        ShowLibraryLineLocked(TrimmedLine(heldErrorLine) + "\n", true);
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
    const bool beginsLine = startsLine != 0;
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
        // The plug-in's own lines come per frame: quiet runs drop them too.
        if ((level <= AV_LOG_ERROR && !insidePlugin) || !quietRun)
            ShowLibraryLineLocked(line, beginsLine);
        return;
    }
    if (level > AV_LOG_ERROR || insidePlugin) {
        if (!quietRun)
            ShowLibraryLineLocked(line, beginsLine);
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
    ShowLibraryRepeatCount();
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
    ShowLibraryRepeatCount();
    fprintf(stderr, "fxhost: %s\n", text.c_str());
}

void ShowLibraryRepeatCount()
{
    std::lock_guard<std::mutex> lock(libraryMessageMutex);
    ShowRepeatCountLocked();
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
