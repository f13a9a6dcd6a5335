// Output that appears only when complete: written to a temporary file beside
// OUTPUT and renamed over it on success, removed on failure or interruption.
#pragma once

#include <string>

class OutputFile {
public:
    // Refuses (HostError) an existing target unless `overwrite`. Creates nothing.
    OutputFile(const std::string& target, bool overwrite);
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& target() const { return target_; }
    // Where the writer puts the data until Commit.
    const std::string& temporaryPath() const { return temporaryPath_; }
    // Renames the temporary file to the target; throws HostError on failure.
    void Commit();

private:
    std::string target_;
    std::string temporaryPath_;
    bool overwrite_;
    bool committed_ = false;
};

// SIGINT and SIGTERM set a flag that the conversion loops poll; a second
// signal removes the temporary file at once and ends the process.
void InstallInterruptHandlers();
// The signal number that interrupted the run, or 0.
int InterruptingSignal();
// HostError when a signal has arrived.
void StopIfInterrupted();
