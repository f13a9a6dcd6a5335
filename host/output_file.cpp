#include "host/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "host/host_log.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t receivedSignal = 0;
// A fixed buffer, so that the signal handler can remove the file safely.
char pendingTemporaryPath[4096];

bool PathExists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

std::string TemporaryPathBeside(const std::string& target)
{
    const size_t slash = target.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + name + "." + std::to_string(getpid()) + ".fxhost-partial";
}

void HandleInterrupt(int signalNumber)
{
    if (receivedSignal != 0) {
        if (pendingTemporaryPath[0] != '\0')
            unlink(pendingTemporaryPath);
        _exit(128 + signalNumber);
    }
    receivedSignal = signalNumber;
}

}  // namespace

OutputFile::OutputFile(const std::string& target, bool overwrite)
    : target_(target), temporaryPath_(TemporaryPathBeside(target)), overwrite_(overwrite)
{
    if (!overwrite_ && PathExists(target_))
        throw HostError(target_ + " already exists (use -y to overwrite it)");
    if (temporaryPath_.size() < sizeof pendingTemporaryPath)
        std::memcpy(pendingTemporaryPath, temporaryPath_.c_str(), temporaryPath_.size() + 1);
}

OutputFile::~OutputFile()
{
    pendingTemporaryPath[0] = '\0';
    if (!committed_)
        std::remove(temporaryPath_.c_str());
}

void OutputFile::Commit()
{
    // The check at the start may be stale after a long conversion.
    if (!overwrite_ && PathExists(target_))
        throw HostError(target_ + " appeared during the conversion; not replaced (use -y)");
#ifdef _WIN32
    if (overwrite_)
        std::remove(target_.c_str());
#endif
    if (std::rename(temporaryPath_.c_str(), target_.c_str()) != 0)
        throw HostError("cannot rename " + temporaryPath_ + " to " + target_ + ": " +
                        std::strerror(errno));
    committed_ = true;
}

void InstallInterruptHandlers()
{
    std::signal(SIGINT, HandleInterrupt);
    std::signal(SIGTERM, HandleInterrupt);
}

int InterruptingSignal()
{
    return receivedSignal;
}

void StopIfInterrupted()
{
    if (receivedSignal != 0)
        throw HostError(receivedSignal == SIGINT ? "interrupted" : "terminated");
}
