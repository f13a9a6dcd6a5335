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
std::mutex libraryMessageMutex;
std::string lastLibraryError;

std::string TrimmedLine(const char* text)
{
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

void LibraryLogHandler(void* context, int level, const char* format, va_list arguments)
{
    if (level > av_log_get_level())
        return;
    char text[1024];
    vsnprintf(text, sizeof text, format, arguments);
    std::lock_guard<std::mutex> lock(libraryMessageMutex);
    if (!context) {
        if (level <= AV_LOG_ERROR || !quietRun)
            fputs(text, stderr);
        return;
    }
    if (level <= AV_LOG_ERROR) {
        const std::string line = TrimmedLine(text);
        if (!line.empty())
            lastLibraryError = line;
    }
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

void Warn(const std::string& text)
{
    if (!quietRun)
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

std::string DescribeError(int errorCode)
{
    char words[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(errorCode, words, sizeof words);
    std::string description(words);
    std::lock_guard<std::mutex> lock(libraryMessageMutex);
    if (!lastLibraryError.empty()) {
        description += " (" + lastLibraryError + ")";
        lastLibraryError.clear();
    }
    return description;
}
