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
#define lstat stat
#else
#include <unistd.h>
#endif

namespace {

// Set once the output is in place: a signal then comes too late to undo the run.
volatile std::sig_atomic_t outputInPlace = 0;
// A fixed buffer, so that the signal handler can remove the file safely.
char pendingTemporaryPath[4096];

// A symbolic link counts, even one that points nowhere.
bool PathExists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

bool SameFile(const std::string& first, const std::string& second)
{
    if (first == second)
        return true;
    struct stat firstStatus;
    struct stat secondStatus;
    return stat(first.c_str(), &firstStatus) == 0 && stat(second.c_str(), &secondStatus) == 0 &&
           firstStatus.st_dev == secondStatus.st_dev && firstStatus.st_ino == secondStatus.st_ino;
}

std::string TemporaryPathBeside(const std::string& target)
{
    const size_t slash = target.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + name + "." + std::to_string(getpid()) + ".fxhost-partial";
}

// Ends the run at once: a library call (an encoder's final flush, above all)
// may take minutes before it returns to a loop that could look at a flag.
void HandleInterrupt(int signalNumber)
{
    if (outputInPlace)
        return;
    if (pendingTemporaryPath[0] != '\0')
        unlink(pendingTemporaryPath);
    static const char interrupted[] = "fxhost: interrupted\n";
    static const char terminated[] = "fxhost: terminated\n";
    if (signalNumber == SIGINT)
        (void)!write(STDERR_FILENO, interrupted, sizeof interrupted - 1);
    else
        (void)!write(STDERR_FILENO, terminated, sizeof terminated - 1);
    _exit(128 + signalNumber);
}

#ifndef _WIN32
// Holds SIGINT and SIGTERM back while it lives: a signal then either comes
// before the rename (and ends the run) or after it (and the run is done).
class InterruptsHeld {
public:
    InterruptsHeld()
    {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        sigaddset(&interrupts, SIGTERM);
        sigprocmask(SIG_BLOCK, &interrupts, &saved_);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t saved_;
};
#else
struct InterruptsHeld {
    InterruptsHeld() {}
};
#endif

}  // namespace

OutputFile::OutputFile(const std::string& target, OverwritePolicy policy,
                       const std::string& input)
    : target_(target), policy_(policy), toStandardOutput_(IsStandardOutput(target))
{
    if (toStandardOutput_) {
        target_ = "standard output";
        temporaryPath_ = "pipe:1";
        return;
    }
    if (!input.empty() && SameFile(target_, input))
        throw HostError(target_ + " is the input; the output must be another file");
    if (policy_ != OverwritePolicy::Replace && PathExists(target_))
        throw HostError(target_ + (policy_ == OverwritePolicy::Never
                                       ? " already exists; not overwritten (-n)"
                                       : " already exists (use -y to overwrite it)"));
    temporaryPath_ = TemporaryPathBeside(target_);
    if (temporaryPath_.size() < sizeof pendingTemporaryPath)
        std::memcpy(pendingTemporaryPath, temporaryPath_.c_str(), temporaryPath_.size() + 1);
}

OutputFile::~OutputFile()
{
    if (toStandardOutput_)
        return;
    // Removed before it is forgotten, so that a signal in between still finds it.
    if (!committed_)
        std::remove(temporaryPath_.c_str());
    pendingTemporaryPath[0] = '\0';
}

void OutputFile::Commit()
{
    const InterruptsHeld held;
    if (toStandardOutput_) {
        committed_ = true;
        outputInPlace = 1;
        return;
    }
    // The check at the start may be stale after a long conversion.
    if (policy_ != OverwritePolicy::Replace && PathExists(target_))
        throw HostError(target_ + " appeared during the conversion; not replaced");
#ifdef _WIN32
    if (policy_ == OverwritePolicy::Replace)
        std::remove(target_.c_str());
#endif
    if (std::rename(temporaryPath_.c_str(), target_.c_str()) != 0)
        throw HostError("cannot rename " + temporaryPath_ + " to " + target_ + ": " +
                        std::strerror(errno));
    committed_ = true;
    outputInPlace = 1;
    pendingTemporaryPath[0] = '\0';
}

void InstallInterruptHandlers()
{
    std::signal(SIGINT, HandleInterrupt);
    std::signal(SIGTERM, HandleInterrupt);
}
