// SPDX-License-Identifier: LGPL-2.1-or-later
// Output that appears only when complete: written into a temporary folder
// beside OUTPUT (beside the file a symbolic link OUTPUT points to), under
// OUTPUT's own name (or, for a muxer that writes files of its own, theirs),
// and moved into place on success (by way of a copy in a folder beside it,
// for a file whose place a link puts on another file system); a file it
// replaces is kept in the folder until every move is done, so that a failure
// or a signal during the moves puts it back. A folder, not a file, so that
// nothing still writing can make a file again once it is gone. Its name
// carries the process number, so that a later run can tell one whose run was
// killed and remove it.
// Standard output ("-", "pipe:1") and an OUTPUT that exists and is not a
// regular file (a device, a FIFO, a socket) are written as the data comes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "host/command_line.h"

// How the output reaches its place: the muxer's table (OutputKindOf) gives
// one of the first three, and OutputFile turns a File or a FileSet into
// StandardOutput or InPlace when OUTPUT names one.
enum class OutputKind {
    File,            // one file, opened by fxhost, moved into place
    FileSet,         // files the muxer names and opens itself (numbered images, segments)
    Nothing,         // no file at all (the null muxer)
    StandardOutput,  // "-" or "pipe:1"
    InPlace,         // an existing device, FIFO or socket
};

class OutputFile {
public:
    // Refuses (HostError) OUTPUT, or for a FileSet any file of its pattern
    // that exists, when it is a file of `input` (the same file by any name
    // or link), whatever `policy` says; a folder; standard output when it was
    // closed; and an existing OUTPUT (a dangling symbolic link too) unless
    // `policy` is Replace. Creates nothing.
    OutputFile(const std::string& target, OverwritePolicy policy, const std::string& input,
               OutputKind kind = OutputKind::File);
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
    // process on a bad option) leaves nothing. Removes, with a warning, the
    // folders beside it that runs killed before they could remove them.
    void Create();
    // Where the bytes of a File OUTPUT go until Commit; after Create.
    const std::string& writingPath() const { return writingPath_; }
    // The URL to open for a file that the muxer names `name` (OUTPUT itself,
    // or for a FileSet a file beside it); empty for a name elsewhere.
    std::string WritingUrlFor(const std::string& name) const;
    // Moves the output into place; throws HostError on failure, and ends
    // the process on a signal that comes meanwhile, leaving in either case
    // nothing of the run and every file it replaced as it was.
    void Commit();

    struct FileIdentity {
        dev_t device;
        ino_t inode;
    };

private:
    // A file moved into place, and where the one it replaced is kept.
    struct Move {
        std::string destination;
        std::string kept;  // empty when nothing was there
    };

    // A hidden folder of the run's on one file system: the first is where
    // the muxer writes; another, beside the target of a link on another file
    // system, takes a copy of the new file, so that every move is a rename.
    // Each keeps the files that its moves replace.
    struct Workspace {
        std::string folder;
        std::string keptFolder;  // made by its first replacement
        dev_t device;
    };

    // Locked, and known to the signal handling; "" with errno on failure.
    std::string MakeHiddenFolder(const std::string& folder);
    // The workspace on `destination`'s file system, made beside it if need be.
    size_t WorkspaceFor(const std::string& destination);
    static void Undo(const std::vector<Move>& moves);
    void CommitFolder();
    void MoveEntry(const std::string& entry, const std::string& destination,
                   Workspace& workspace, std::vector<Move>& moves);
    std::string NamedDestination(const std::string& entry) const;
    std::string Destination(const std::string& entry) const;
    void RefuseInputFile(const std::string& name) const;
    void RemoveAbandonedFolders(const std::string& folder) const;

    std::string target_;
    std::string muxerName_;
    std::string writtenTarget_;    // target_ through its links, for a File
    std::string temporaryFolder_;  // the first workspace's; empty until Create
    std::string writingPath_;      // of a single file: in the folder, or OUTPUT itself
    std::vector<Workspace> workspaces_;
    std::vector<int> folderLocks_;  // held while the folders are ours
    std::vector<FileIdentity> inputFiles_;
    OverwritePolicy policy_;
    OutputKind kind_;
    bool committed_ = false;
};
