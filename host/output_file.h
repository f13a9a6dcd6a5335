// Output that appears only when complete: written to a temporary file beside
// OUTPUT and renamed over it on success, removed on failure or interruption.
// Standard output ("-", "pipe:1") is written as it comes.
#pragma once

#include <string>

#include "host/command_line.h"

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
    // Renames the temporary file to the target; throws HostError on failure.
    void Commit();

private:
    std::string target_;
    std::string temporaryPath_;
    OverwritePolicy policy_;
    bool toStandardOutput_;
    bool committed_ = false;
};

// SIGINT and SIGTERM end the process at once with 128 + the signal's number,
// removing the temporary file, unless the output is already in place.
void InstallInterruptHandlers();
