// SPDX-License-Identifier: LGPL-2.1-or-later
// Output that appears only when complete: written into a temporary folder
// beside OUTPUT, under OUTPUT's own name (or, for a muxer that writes files of
// its own, theirs), and moved into place on success; the folder is removed
// on failure or on a signal. A folder, not a file, so that nothing still
// writing can make a file again once it is gone.
// Standard output ("-", "pipe:1") and an OUTPUT that exists and is not a
// regular file (a device, a FIFO, a socket) are written as the data comes.
#pragma once

#include <string>

#include "host/command_line.h"

// What the muxer writes.
enum class OutputLayout {
    SingleFile,  // one file, opened by fxhost
    FileSet,     // files the muxer names and opens itself (numbered images, segments)
    Nothing,     // no file at all (the null muxer)
};

class OutputFile {
public:
    // Refuses (HostError) OUTPUT when it is `input` (the same path or the same
    // file through a link), whatever `policy` says, a folder, and an existing
    // OUTPUT (a dangling symbolic link too) unless `policy` is Replace.
    // Creates nothing.
    OutputFile(const std::string& target, OverwritePolicy policy, const std::string& input,
               OutputLayout layout = OutputLayout::SingleFile);
    // Removes the temporary folder unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // OUTPUT, or "standard output", for messages.
    const std::string& target() const { return target_; }
    // The name to give the muxer: OUTPUT's own (so that whatever the
    // libraries say names it), or "pipe:1".
    const std::string& muxerName() const { return muxerName_; }
    // Creates the temporary folder, if one is needed: just before
    // the first write, so that a run that ends sooner (the plug-in ends the
    // process on a bad option) leaves nothing.
    void Create();
    // Where the bytes of a SingleFile OUTPUT go until Commit; after Create.
    const std::string& writingPath() const { return writingPath_; }
    // The URL to open for a file that the muxer names `name` (OUTPUT itself,
    // or for a FileSet a file beside it); empty for a name elsewhere.
    std::string WritingUrlFor(const std::string& name) const;
    // Moves the output into place; throws HostError on failure, leaving
    // nothing of the run.
    void Commit();

private:
    enum class Kind { StandardOutput, InPlace, NoFile, FileInFolder, FileSetInFolder };

    void CommitFolder();
    std::string FolderEntryTarget(const std::string& entry) const;

    std::string target_;
    std::string muxerName_;
    std::string temporaryFolder_;  // empty until Create
    std::string writingPath_;      // of a single file: in the folder, or OUTPUT itself
    OverwritePolicy policy_;
    Kind kind_;
    bool committed_ = false;
};

// From the start of main, before any thread exists: every signal whose
// default action ends the process (HUP, INT, QUIT, TERM, PIPE, ALRM, USR1,
// ...) ends it at once with 128 + the signal's number, removing the
// temporary output, unless the output is already in place; one that the
// parent process ignored stays ignored. A write to a
// closed pipe (standard error, above all) fails with EPIPE instead of ending
// the process; missing standard streams are opened on /dev/null, so that no
// file fxhost opens takes their numbers. A crash (SEGV, BUS, ILL, FPE, ABRT,
// TRAP, SYS) still ends the process by its signal, core dump included, but
// removes the temporary output first.
void InstallInterruptHandlers();
