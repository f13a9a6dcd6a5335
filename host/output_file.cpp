// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "host/host_log.h"

namespace {

// What a signal has to undo; the signal watcher, the crash handler and
// OutputFile share it.
struct PendingOutput {
    std::mutex mutex;
    // The temporary folder, when hasFolder is set. A fixed buffer: the crash
    // handler reads it without the lock and may not allocate (mkdtemp makes
    // no name as long as PATH_MAX).
    char folder[PATH_MAX] = {};
    volatile sig_atomic_t hasFolder = 0;
    // Set once the output is in place: a signal then comes too late to undo the run.
    bool committed = false;
};

// Never destroyed: the signal watcher and the exit handler may need it while
// the process's static objects go away.
PendingOutput& Pending()
{
    static PendingOutput& pending = *new PendingOutput;
    return pending;
}

// Short, so that it fits wherever OUTPUT's own name fits.
constexpr char kTemporaryNamePattern[] = ".fxhost-XXXXXX";

// A symbolic link counts, even one that points nowhere.
bool PathExists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A device, a FIFO or a socket (a link to one too): written in place.
bool IsSpecialFile(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
           !S_ISDIR(status.st_mode);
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

// "dir/" of "dir/name", "" of "name".
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path)
{
    return path.substr(FolderOf(path).size());
}

std::string ExistsMessage(const std::string& path, OverwritePolicy policy)
{
    return path + (policy == OverwritePolicy::Never ? " already exists; not overwritten (-n)"
                                                    : " already exists (use -y to overwrite it)");
}

// The names in `folder`, sorted.
std::vector<std::string> EntriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* directory = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Only async-signal-safe calls, as the crash handler uses it too. Another
// thread may still be adding files: done once the folder itself is gone.
void RemoveFolder(const char* name)
{
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int folder = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return;
        alignas(dirent64) char entries[4096];
        ssize_t length;
        while ((length = getdents64(folder, entries, sizeof entries)) > 0)
            for (ssize_t at = 0; at < length;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    unlinkat(folder, entry->d_name, 0);
                at += entry->d_reclen;
            }
        close(folder);
        if (rmdir(name) == 0 || errno == ENOENT)
            return;
    }
}


void RemovePendingLocked(PendingOutput& pending)
{
    if (!pending.hasFolder)
        return;
    RemoveFolder(pending.folder);
    pending.hasFolder = 0;
}

// Without `mayReplace`, an existing `to` makes it fail with EEXIST, where the
// file system can tell; the caller has looked before, for those that cannot.
int MoveIntoPlace(const std::string& from, const std::string& to, bool mayReplace)
{
    if (!mayReplace &&
        renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!mayReplace && errno != EINVAL && errno != ENOSYS)
        return errno;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool IsIgnored(int signalNumber)
{
    struct sigaction action;
    return sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// Every signal whose default action ends the process, but the faults that
// only a crash raises, and those the parent had ignored (nohup's SIGHUP, a
// background job's SIGINT and SIGQUIT): a blocked signal would reach the
// watcher even so.
sigset_t EndingSignals()
{
    std::vector<int> numbers{SIGHUP, SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2,
                             SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                             SIGIO,   SIGPWR,  SIGSTKFLT};
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        numbers.push_back(number);
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : numbers)
        if (!IsIgnored(number))
            sigaddset(&signals, number);
    return signals;
}

void WriteSignalMessage(int signalNumber)
{
    std::string text;
    if (signalNumber == SIGINT) {
        text = "fxhost: interrupted\n";
    } else if (signalNumber == SIGTERM) {
        text = "fxhost: terminated\n";
    } else {
        const char* name = sigabbrev_np(signalNumber);
        text = "fxhost: terminated by " +
               (name ? "SIG" + std::string(name) : "signal " + std::to_string(signalNumber)) +
               "\n";
    }
    (void)!write(STDERR_FILENO, text.data(), text.size());
}

// Ends the run at once: a library call (an encoder's final flush, above all)
// may take minutes before it returns to a loop that could look at a flag.
// A thread of its own, not a handler, so that it may do what any code does.
[[noreturn]] void WatchSignals(sigset_t signals)
{
    for (;;) {
        int signalNumber = 0;
        if (sigwait(&signals, &signalNumber) != 0)
            continue;
        PendingOutput& pending = Pending();
        // Held until the process ends: the run stops touching the output.
        pending.mutex.lock();
        if (pending.committed) {
            pending.mutex.unlock();
            continue;
        }
        RemovePendingLocked(pending);
        WriteSignalMessage(signalNumber);
        _exit(128 + signalNumber);
    }
}

// A library or the plug-in may end the process with exit(); the lock is
// only tried, as exit() may come from code that holds it.
void RemovePendingAtExit()
{
    PendingOutput& pending = Pending();
    if (!pending.mutex.try_lock())
        return;
    if (!pending.committed)
        RemovePendingLocked(pending);
    pending.mutex.unlock();
}

// The faults a crash raises, and abort(): they end the process on the thread
// that caused them, where no lock may be taken.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// 0: no crash yet, 1: a thread is removing the folder, 2: done.
std::atomic<int> crashCleanUp{0};

// Several threads may crash at once (every plug-in instance on its first
// frame): the first removes the folder while the others wait for it, so that
// none ends the process before the folder is gone. Then the default action,
// with the signal not held back (SA_NODEFER): raising it again ends the
// process as the crash would have, core dump included.
void LeaveNothingOnCrash(int signalNumber)
{
    int expected = 0;
    if (crashCleanUp.compare_exchange_strong(expected, 1)) {
        const PendingOutput& pending = Pending();
        if (pending.hasFolder)
            RemoveFolder(pending.folder);
        crashCleanUp.store(2);
    } else {
        // Bounded, in case the thread removing it crashed in its turn.
        const timespec pause{0, 1000000};
        for (int waited = 0; crashCleanUp.load() != 2 && waited < 2000; ++waited)
            nanosleep(&pause, nullptr);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    raise(signalNumber);
}

void InstallCrashHandlers()
{
    Pending();  // made here, not in the handler
    // A stack overflow on the main thread can still be handled.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = LeaveNothingOnCrash;
    action.sa_flags = SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int number : kCrashSignals)
        if (!IsIgnored(number))
            sigaction(number, &action, nullptr);
}

void OpenMissingStandardStreams()
{
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream)
        if (fcntl(stream, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR);
}

}  // namespace

OutputFile::OutputFile(const std::string& target, OverwritePolicy policy,
                       const std::string& input, OutputLayout layout)
    : target_(target), muxerName_(target), policy_(policy)
{
    // As ffmpeg: a muxer that writes nothing does not look at the name.
    if (layout == OutputLayout::Nothing) {
        kind_ = Kind::NoFile;
        target_ = "the null muxer";
        return;
    }
    if (IsStandardOutput(target)) {
        kind_ = Kind::StandardOutput;
        target_ = "standard output";
        muxerName_ = "pipe:1";
        return;
    }
    if (!input.empty() && SameFile(target_, input))
        throw HostError(target_ + " is the input; the output must be another file");
    if (IsFolder(target_))
        throw HostError(target_ + " is a folder; the output must be a file");
    if (policy_ != OverwritePolicy::Replace && PathExists(target_))
        throw HostError(ExistsMessage(target_, policy_));
    if (IsSpecialFile(target_)) {
        kind_ = Kind::InPlace;
        writingPath_ = target_;
        return;
    }
    kind_ = layout == OutputLayout::FileSet ? Kind::FileSetInFolder : Kind::FileInFolder;
}

void OutputFile::Create()
{
    if ((kind_ != Kind::FileInFolder && kind_ != Kind::FileSetInFolder) ||
        !temporaryFolder_.empty())
        return;
    std::string pattern = FolderOf(target_) + kTemporaryNamePattern;
    PendingOutput& pending = Pending();
    const std::lock_guard<std::mutex> lock(pending.mutex);
    if (!mkdtemp(&pattern[0]))
        throw HostError("cannot create " + target_ + ": " + std::strerror(errno));
    temporaryFolder_ = pattern;
    if (kind_ == Kind::FileInFolder)
        writingPath_ = temporaryFolder_ + "/" + NameOf(target_);
    std::memcpy(pending.folder, temporaryFolder_.c_str(), temporaryFolder_.size() + 1);
    pending.hasFolder = 1;
}

OutputFile::~OutputFile()
{
    PendingOutput& pending = Pending();
    const std::lock_guard<std::mutex> lock(pending.mutex);
    // Removed before it is forgotten, so that a signal in between still finds it.
    if (!committed_)
        RemovePendingLocked(pending);
    pending.hasFolder = 0;
}

std::string OutputFile::WritingUrlFor(const std::string& name) const
{
    switch (kind_) {
    case Kind::StandardOutput:
        return "pipe:1";
    case Kind::NoFile:
        return "";
    case Kind::InPlace:
        return name == target_ ? "file:" + target_ : "";
    case Kind::FileInFolder:
        return name == target_ ? "file:" + writingPath_ : "";
    case Kind::FileSetInFolder:
        if (FolderOf(name) != FolderOf(target_) || NameOf(name).empty())
            return "";
        return "file:" + temporaryFolder_ + "/" + NameOf(name);
    }
    return "";
}

void OutputFile::Commit()
{
    PendingOutput& pending = Pending();
    const std::lock_guard<std::mutex> lock(pending.mutex);
    if (kind_ == Kind::FileInFolder || kind_ == Kind::FileSetInFolder)
        CommitFolder();
    committed_ = true;
    pending.committed = true;
    pending.hasFolder = 0;
}

std::string OutputFile::FolderEntryTarget(const std::string& entry) const
{
    return FolderOf(target_) + entry;
}

// Every file is looked at before any is moved: without -y, one that exists
// keeps the whole set out.
void OutputFile::CommitFolder()
{
    const std::vector<std::string> entries =
        temporaryFolder_.empty() ? std::vector<std::string>() : EntriesOf(temporaryFolder_);
    if (entries.empty())
        throw HostError("nothing was written to " + target_);
    const bool mayReplace = policy_ == OverwritePolicy::Replace;
    for (const std::string& entry : entries) {
        const std::string destination = FolderEntryTarget(entry);
        if (!mayReplace && PathExists(destination))
            throw HostError(destination == target_
                                ? target_ + " appeared during the conversion; not replaced"
                                : ExistsMessage(destination, policy_));
        if (IsFolder(destination))
            throw HostError(destination + " is a folder; not replaced");
    }
    std::vector<std::string> moved;
    for (const std::string& entry : entries) {
        const std::string destination = FolderEntryTarget(entry);
        const int error =
            MoveIntoPlace(temporaryFolder_ + "/" + entry, destination, mayReplace);
        if (error != 0) {
            for (const std::string& file : moved)
                unlink(file.c_str());
            throw HostError(error == EEXIST ? ExistsMessage(destination, policy_)
                                            : "cannot move " + destination + " into place: " +
                                                  std::strerror(error));
        }
        moved.push_back(destination);
    }
    rmdir(temporaryFolder_.c_str());
}

void InstallInterruptHandlers()
{
    OpenMissingStandardStreams();
    std::atexit(RemovePendingAtExit);
    InstallCrashHandlers();
    const sigset_t signals = EndingSignals();
    // Blocked here, so in every thread started later: only the watcher takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        std::thread(WatchSignals, signals).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
}
