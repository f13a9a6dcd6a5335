// SPDX-License-Identifier: LGPL-2.1-or-later
// What ends the process from outside the run (a signal, a crash, exit() in a
// library or the plug-in) and what it must undo first: the temporary output
// folder that OutputFile registers here.
#pragma once

#include <mutex>
#include <string>

// From the start of main, before any thread exists: every signal whose
// default action ends the process (HUP, INT, QUIT, TERM, PIPE, ALRM, USR1,
// ...) ends it at once with 128 + the signal's number, removing the
// temporary output, unless the output is already in place; one that the
// parent process ignored stays ignored. While the output is being moved into
// place, the mover sees the signal (PendingSignal) and puts the old files
// back before the process ends. A write to a closed pipe (standard error,
// above all) fails with EPIPE instead of ending the process; missing
// standard streams are opened on /dev/null, so that no file fxhost opens
// takes their numbers. A crash (SEGV, BUS, ILL, FPE, ABRT, TRAP, SYS) still
// ends the process by its signal, core dump included, but removes the
// temporary output first.
void InstallInterruptHandlers();

// Standard output was closed when fxhost started (`>&-`): it is /dev/null
// now, which an OUTPUT "-" must not take for success.
bool StandardOutputWasMissing();

// Held while the temporary output changes hands, and by the signal watcher
// from the moment it takes a signal until the process ends.
std::unique_lock<std::mutex> LockPendingOutput();

// The following are called with the lock held.
// One more folder that a signal or a crash removes; false when there are
// kMostPendingFolders already.
constexpr int kMostPendingFolders = 8;
bool AddPendingFolder(const std::string& folder);
// Removes the registered folders and forgets them.
void RemovePendingFolder();
// The output is in place: a signal now comes too late to undo the run.
void MarkOutputInPlace();
// The number of a signal that came while the lock was held, or 0: the
// holder undoes what it did, then calls EndBySignal.
int PendingSignal();

// "fxhost: interrupted" or the like, and _exit(128 + signalNumber).
[[noreturn]] void EndBySignal(int signalNumber);

// Removes `folder` and the files in it; only async-signal-safe calls, as the
// crash handler uses it too. Another thread may still be adding files: done
// once the folder itself is gone.
void RemoveFolder(const char* folder);
