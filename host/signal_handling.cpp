// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/signal_handling.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// What a signal has to undo; the signal watcher, the crash handler and
// OutputFile share it.
struct PendingOutput {
    std::mutex mutex;
    // The temporary folders, the first folderCount of them. Fixed buffers:
    // the crash handler reads them without the lock and may not allocate
    // (mkdtemp makes no name as long as PATH_MAX).
    char folders[kMostPendingFolders][PATH_MAX] = {};
    volatile sig_atomic_t folderCount = 0;
    // Set once the output is in place: a signal then comes too late to undo the run.
    bool committed = false;
    // A signal the watcher took while someone else held the mutex.
    std::atomic<int> signalNumber{0};
};

// Never destroyed: the signal watcher and the exit handler may need it while
// the process's static objects go away.
PendingOutput& Pending()
{
    static PendingOutput& pending = *new PendingOutput;
    return pending;
}

bool standardOutputWasMissing = false;

void RemovePendingLocked(PendingOutput& pending)
{
    for (int i = 0; i < pending.folderCount; ++i)
        RemoveFolder(pending.folders[i]);
    pending.folderCount = 0;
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
        // Seen by whoever holds the mutex now (the moves into place, above
        // all), which then ends the process itself.
        pending.signalNumber.store(signalNumber);
        // Held until the process ends: the run stops touching the output.
        pending.mutex.lock();
        pending.signalNumber.store(0);
        if (pending.committed) {
            pending.mutex.unlock();
            continue;
        }
        RemovePendingLocked(pending);
        EndBySignal(signalNumber);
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
        for (int i = 0; i < pending.folderCount; ++i)
            RemoveFolder(pending.folders[i]);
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

bool IsMissing(int stream)
{
    return fcntl(stream, F_GETFD) == -1 && errno == EBADF;
}

void OpenMissingStandardStreams()
{
    standardOutputWasMissing = IsMissing(STDOUT_FILENO);
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream)
        if (IsMissing(stream))
            open("/dev/null", O_RDWR);
}

}  // namespace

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

bool StandardOutputWasMissing()
{
    return standardOutputWasMissing;
}

std::unique_lock<std::mutex> LockPendingOutput()
{
    return std::unique_lock<std::mutex>(Pending().mutex);
}

bool AddPendingFolder(const std::string& folder)
{
    PendingOutput& pending = Pending();
    if (pending.folderCount == kMostPendingFolders)
        return false;
    std::memcpy(pending.folders[pending.folderCount], folder.c_str(), folder.size() + 1);
    ++pending.folderCount;
    return true;
}

void RemovePendingFolder()
{
    RemovePendingLocked(Pending());
}

void MarkOutputInPlace()
{
    PendingOutput& pending = Pending();
    pending.committed = true;
    pending.folderCount = 0;
}

int PendingSignal()
{
    return Pending().signalNumber.load();
}

void EndBySignal(int signalNumber)
{
    WriteSignalMessage(signalNumber);
    _exit(128 + signalNumber);
}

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
                // A folder inside is removed only when empty: the files that
                // the moves into place keep until they are done are not lost.
                if (std::strcmp(entry->d_name, ".") != 0 &&
                    std::strcmp(entry->d_name, "..") != 0 &&
                    unlinkat(folder, entry->d_name, 0) != 0 && errno == EISDIR)
                    unlinkat(folder, entry->d_name, AT_REMOVEDIR);
                at += entry->d_reclen;
            }
        close(folder);
        if (rmdir(name) == 0 || errno == ENOENT)
            return;
    }
}
