// SPDX-License-Identifier: LGPL-2.1-or-later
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

// Verbose runs also say what fxhost decides and show the libraries' verbose
// messages; quiet ones still print errors only.
void SetVerbose(bool verbose);

// "fxhost: <text>" on standard error unless quiet.
void Warn(const std::string& text);
// "fxhost: <text>" on standard error in verbose runs.
void Note(const std::string& text);
// "fxhost: <text>" on standard error, always.
void PrintError(const std::string& text);

// The libraries' warnings and errors are shown unless quiet, each led by the
// name of the object that logged it, as ffmpeg shows them ("[h264 @ 0x...]");
// a line that comes again and again is shown once and then counted.
// Messages without one (the plug-in's) are shown as they come, and errors
// even when quiet unless they come from inside the plug-in, once per frame.
// A library error line is held back, so that a failure it causes
// reads as one line: the failure's description takes it (DescribeError);
// otherwise the next error or ShowHeldLibraryError lets it out.
void InstallLibraryLogHandler();
// "    Last message repeated N times" for a library line that came again
// after it was shown, before anything else is printed.
void ShowLibraryRepeatCount();
// Shows the held error line, if any: the work it came from went on without
// failing, so no later failure is to carry it. Called after every frame.
void ShowHeldLibraryError();

// While one lives, what the libraries log on this thread comes from inside
// the plug-in (its scaler): shown at once, never the cause of a host failure.
class PluginMessages {
public:
    PluginMessages();
    ~PluginMessages();
    PluginMessages(const PluginMessages&) = delete;
    PluginMessages& operator=(const PluginMessages&) = delete;
};
// While one lives, what the libraries log on this thread comes from a trial
// (a header written only to see whether a muxer takes a stream): not shown,
// only counted.
class LibraryTrial {
public:
    LibraryTrial();
    ~LibraryTrial();
    LibraryTrial(const LibraryTrial&) = delete;
    LibraryTrial& operator=(const LibraryTrial&) = delete;
    // How many warnings and errors were logged.
    int count() const;
};
// An FFmpeg error code in words, with the library's held error line if any.
std::string DescribeError(int errorCode);
