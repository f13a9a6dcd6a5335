// Output that appears only when complete: written to a temporary file beside
// OUTPUT and renamed over it on success, removed on failure or interruption.
// Standard output ("-", "pipe:1") is written as it comes.
#pragma once

#include <string>

#include "host/command_line.h"

struct AVIOInterruptCB;

class OutputFile {
public:
    // Refuses (HostError) OUTPUT when it is `input` (the same path or the same
    // file through a link), whatever `policy` says, and an existing OUTPUT
    // (a dangling symbolic link too) unless `policy` is Replace. Creates nothing.
    OutputFile(const std::string& target, OverwritePolicy policy, const std::string& input);
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& target() const { return target_; }
    // Where the writer puts the data until Commit: a path, or "pipe:1".
    const std::string& temporaryPath() const { return temporaryPath_; }
    // Renames the temporary file to the target; throws HostError on failure
    // or when a signal has arrived, so that an interrupted run leaves nothing.
    void Commit();

private:
    std::string target_;
    std::string temporaryPath_;
    OverwritePolicy policy_;
    bool toStandardOutput_;
    bool committed_ = false;
};

// SIGINT and SIGTERM set a flag that the conversion polls; a second signal
// removes the temporary file at once and ends the process.
void InstallInterruptHandlers();
// The signal number that interrupted the run, or 0.
int InterruptingSignal();
// HostError when a signal has arrived.
void StopIfInterrupted();
// For the libraries' I/O, so that a blocked read or write gives up on a signal.
const AVIOInterruptCB* InterruptCallback();
