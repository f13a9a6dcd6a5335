// Messages of the converter: the error type that ends a run with one line,
// warnings, and the routing of the FFmpeg libraries' own log.
#pragma once

#include <stdexcept>
#include <string>

// Thrown wherever a run cannot go on; main prints it as one line, status 1.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Quiet runs print errors only.
void SetQuiet(bool quiet);
bool IsQuiet();

// "fxhost: <text>" on standard error unless quiet.
void Warn(const std::string& text);
// "fxhost: <text>" on standard error, always.
void PrintError(const std::string& text);

// The libraries' error lines are held back, so that a failure reads as one
// line; the last one is added to the description of a failed call. Messages
// without a context object (the plug-in's) are shown as they come.
void InstallLibraryLogHandler();
// An FFmpeg error code in words, with the library's last error line if any.
std::string DescribeError(int errorCode);
