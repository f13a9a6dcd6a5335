// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/host_log.h"
#include "host/output_format.h"
#include "host/signal_handling.h"

namespace {

// ".fxhost-<process number>-XXXXXX": short, so that it fits wherever
// OUTPUT's own name fits.
constexpr char kTemporaryPrefix[] = ".fxhost-";
constexpr char kKeptFolderPattern[] = "/.kept-XXXXXX";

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

// The file that a chain of symbolic links starting at `path` ends at, which
// need not exist (ffmpeg, too, creates the target of a dangling link).
std::string ThroughLinks(std::string path)
{
    constexpr int kMostLinks = 40;  // as the kernel's own limit
    for (int hop = 0; hop < kMostLinks; ++hop) {
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length < 0)
            return path;
        const std::string next(target, static_cast<size_t>(length));
        path = next[0] == '/' ? next : FolderOf(path) + next;
    }
    throw HostError(path + ": " + std::strerror(ELOOP));
}

std::string ExistsMessage(const std::string& path, OverwritePolicy policy)
{
    return path + (policy == OverwritePolicy::Never ? " already exists; not overwritten (-n)"
                                                    : " already exists (use -y to overwrite it)");
}

std::string InputMessage(const std::string& path)
{
    return path + " is the input; the output must be another file";
}

// The names in `folder` ("" for the current one), sorted.
std::vector<std::string> EntriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* directory = opendir(folder.empty() ? "." : folder.c_str())) {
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

bool Identify(const std::string& path, OutputFile::FileIdentity& identity)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return false;
    identity = {status.st_dev, status.st_ino};
    return true;
}

// INPUT itself and, for a numbered name, every file of it that exists.
std::vector<OutputFile::FileIdentity> FilesOf(const std::string& input)
{
    std::vector<std::string> names{input};
    if (IsNumberedName(input)) {
        const std::vector<std::string> members = ExistingNumberedFiles(input);
        names.insert(names.end(), members.begin(), members.end());
    }
    std::vector<OutputFile::FileIdentity> files;
    OutputFile::FileIdentity identity;
    for (const std::string& name : names)
        if (Identify(name, identity))
            files.push_back(identity);
    return files;
}

// The process number of a folder named as Create names them, or 0.
pid_t OwnerOfTemporaryName(const std::string& name)
{
    const size_t prefix = sizeof kTemporaryPrefix - 1;
    constexpr size_t kRandomPart = 6;
    if (name.compare(0, prefix, kTemporaryPrefix) != 0)
        return 0;
    const size_t dash = name.find('-', prefix);
    if (dash == std::string::npos || dash == prefix || dash > prefix + 10 ||
        name.size() != dash + 1 + kRandomPart)
        return 0;
    pid_t owner = 0;
    for (size_t i = prefix; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        owner = owner * 10 + (name[i] - '0');
    }
    return owner;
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

// Copies `from` into the new file `to`, with its mode: 0 or an errno.
int CopyFile(const std::string& from, const std::string& to)
{
    const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return errno;
    struct stat status;
    const int copy = fstat(source, &status) != 0
                         ? -1
                         : open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                status.st_mode & 07777);
    int error = copy < 0 ? errno : 0;
    char buffer[65536];
    while (error == 0) {
        const ssize_t got = read(source, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t wrote = write(copy, buffer + done, static_cast<size_t>(got - done));
            if (wrote > 0)
                done += wrote;
            else if (errno != EINTR)
                error = errno;
        }
    }
    close(source);
    if (copy >= 0 && close(copy) != 0 && error == 0)
        error = errno;
    return error;
}

}  // namespace

OutputFile::OutputFile(const std::string& target, OverwritePolicy policy,
                       const std::string& input, OutputKind kind)
    : target_(target), muxerName_(target), policy_(policy), kind_(kind)
{
    // As ffmpeg: a muxer that writes nothing does not look at the name.
    if (kind_ == OutputKind::Nothing) {
        target_ = "the null muxer";
        return;
    }
    if (IsStandardOutput(target)) {
        if (StandardOutputWasMissing())
            throw HostError(std::string("cannot write to standard output: ") +
                            std::strerror(EBADF));
        kind_ = OutputKind::StandardOutput;
        target_ = "standard output";
        muxerName_ = "pipe:1";
        return;
    }
    if (!input.empty()) {
        if (target_ == input)
            throw HostError(InputMessage(target_));
        inputFiles_ = FilesOf(input);
        RefuseInputFile(target_);
        if (kind_ == OutputKind::FileSet && IsNumberedName(target_))
            for (const std::string& member : ExistingNumberedFiles(target_))
                RefuseInputFile(member);
    }
    if (IsFolder(target_))
        throw HostError(target_ + " is a folder; the output must be a file");
    if (policy_ != OverwritePolicy::Replace && PathExists(target_))
        throw HostError(ExistsMessage(target_, policy_));
    if (IsSpecialFile(target_)) {
        kind_ = OutputKind::InPlace;
        writingPath_ = target_;
        return;
    }
    writtenTarget_ = ThroughLinks(target_);
}

void OutputFile::RefuseInputFile(const std::string& name) const
{
    FileIdentity identity;
    if (!Identify(name, identity))
        return;
    for (const FileIdentity& input : inputFiles_)
        if (input.device == identity.device && input.inode == identity.inode)
            throw HostError(InputMessage(name));
}

// Only folders named as ours, of this user, whose process is gone and whose
// lock nobody holds (a process of the same number in another PID namespace
// would hold it).
void OutputFile::RemoveAbandonedFolders(const std::string& folder) const
{
    for (const std::string& name : EntriesOf(folder)) {
        const pid_t owner = OwnerOfTemporaryName(name);
        if (owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        const std::string path = folder + name;
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != geteuid())
            continue;
        const int lock = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock < 0)
            continue;
        if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
            RemoveFolder(path.c_str());
            // Only the files that a run killed among its moves had replaced stay.
            if (!PathExists(path))
                Warn("removed " + path + "/, the temporary output of fxhost process " +
                     std::to_string(owner) + ", which has ended");
            else
                Warn("left " + path + "/ of fxhost process " + std::to_string(owner) +
                     ", which has ended: it holds files that the process was replacing");
        }
        close(lock);
    }
}

std::string OutputFile::MakeHiddenFolder(const std::string& folder)
{
    std::string pattern = folder + kTemporaryPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        return "";
    struct stat status;
    if (stat(pattern.c_str(), &status) != 0 || !AddPendingFolder(pattern)) {
        rmdir(pattern.c_str());
        errno = EXDEV;  // more file systems than the run can keep track of
        return "";
    }
    const int lock = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0) {
        flock(lock, LOCK_EX | LOCK_NB);
        folderLocks_.push_back(lock);
    }
    workspaces_.push_back({pattern, "", status.st_dev});
    return pattern;
}

void OutputFile::Create()
{
    if ((kind_ != OutputKind::File && kind_ != OutputKind::FileSet) || !temporaryFolder_.empty())
        return;
    // Beside the file that is replaced, so that the moves stay on its file system.
    const std::string folder = FolderOf(kind_ == OutputKind::File ? writtenTarget_ : target_);
    RemoveAbandonedFolders(folder);
    const std::unique_lock<std::mutex> lock = LockPendingOutput();
    temporaryFolder_ = MakeHiddenFolder(folder);
    if (temporaryFolder_.empty())
        throw HostError("cannot create " + target_ + ": " + std::strerror(errno));
    if (kind_ == OutputKind::File)
        writingPath_ = temporaryFolder_ + "/" + NameOf(target_);
}

OutputFile::~OutputFile()
{
    {
        const std::unique_lock<std::mutex> lock = LockPendingOutput();
        // Removed before they are forgotten, so that a signal in between still finds them.
        if (!committed_ && !workspaces_.empty())
            RemovePendingFolder();
    }
    for (const int lock : folderLocks_)
        close(lock);
}

std::string OutputFile::WritingUrlFor(const std::string& name) const
{
    switch (kind_) {
    case OutputKind::StandardOutput:
        return "pipe:1";
    case OutputKind::Nothing:
        return "";
    case OutputKind::InPlace:
        return name == target_ ? "file:" + target_ : "";
    case OutputKind::File:
        return name == target_ ? "file:" + writingPath_ : "";
    case OutputKind::FileSet:
        if (FolderOf(name) != FolderOf(target_) || NameOf(name).empty())
            return "";
        return "file:" + temporaryFolder_ + "/" + NameOf(name);
    }
    return "";
}

void OutputFile::Commit()
{
    const std::unique_lock<std::mutex> lock = LockPendingOutput();
    if (kind_ == OutputKind::File || kind_ == OutputKind::FileSet)
        CommitFolder();
    committed_ = true;
    MarkOutputInPlace();
}

// The name the muxer wrote `entry` under.
std::string OutputFile::NamedDestination(const std::string& entry) const
{
    return kind_ == OutputKind::File ? target_ : FolderOf(target_) + entry;
}

// Where `entry` goes: with -y, through the links of that name.
std::string OutputFile::Destination(const std::string& entry) const
{
    if (kind_ == OutputKind::File)
        return writtenTarget_;
    const std::string named = NamedDestination(entry);
    return policy_ == OverwritePolicy::Replace ? ThroughLinks(named) : named;
}

void OutputFile::Undo(const std::vector<Move>& moves)
{
    for (auto move = moves.rbegin(); move != moves.rend(); ++move)
        if (move->kept.empty())
            unlink(move->destination.c_str());
        else
            std::rename(move->kept.c_str(), move->destination.c_str());
}

size_t OutputFile::WorkspaceFor(const std::string& destination)
{
    const std::string folder = FolderOf(destination);
    struct stat status;
    if (stat(folder.empty() ? "." : folder.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category());
    for (size_t i = 0; i < workspaces_.size(); ++i)
        if (workspaces_[i].device == status.st_dev)
            return i;
    RemoveAbandonedFolders(folder);
    if (MakeHiddenFolder(folder).empty())
        throw std::system_error(errno, std::generic_category());
    return workspaces_.size() - 1;
}

// A file that `destination` replaces is kept first: linked into the kept
// folder (so that the name never goes missing), or moved there where it
// cannot be linked.
void OutputFile::MoveEntry(const std::string& entry, const std::string& destination,
                           Workspace& workspace, std::vector<Move>& moves)
{
    const bool mayReplace = policy_ == OverwritePolicy::Replace;
    Move move{destination, ""};
    bool linked = false;
    if (mayReplace && PathExists(destination)) {
        if (workspace.keptFolder.empty()) {
            std::string pattern = workspace.folder + kKeptFolderPattern;
            if (!mkdtemp(&pattern[0]))
                throw std::system_error(errno, std::generic_category());
            workspace.keptFolder = pattern;
        }
        move.kept = workspace.keptFolder + "/" + entry;
        linked = link(destination.c_str(), move.kept.c_str()) == 0;
        if (!linked && std::rename(destination.c_str(), move.kept.c_str()) != 0)
            throw std::system_error(errno, std::generic_category());
    }
    const int error = MoveIntoPlace(workspace.folder + "/" + entry, destination, mayReplace);
    if (error != 0) {
        if (linked)
            unlink(move.kept.c_str());
        else if (!move.kept.empty())
            std::rename(move.kept.c_str(), destination.c_str());
        throw std::system_error(error, std::generic_category());
    }
    moves.push_back(move);
}

// Every file is looked at before any is moved: without -y, one that exists
// keeps the whole set out. One whose place is on another file system (a
// link's target) is copied there first, so that each move is a rename. A
// signal between two moves undoes them.
void OutputFile::CommitFolder()
{
    const std::vector<std::string> entries =
        temporaryFolder_.empty() ? std::vector<std::string>() : EntriesOf(temporaryFolder_);
    if (entries.empty())
        throw HostError("nothing was written to " + target_);
    const bool mayReplace = policy_ == OverwritePolicy::Replace;
    std::vector<std::string> destinations;
    for (const std::string& entry : entries) {
        const std::string named = NamedDestination(entry);
        if (!mayReplace && PathExists(named))
            throw HostError(named == target_
                                ? target_ + " appeared during the conversion; not replaced"
                                : ExistsMessage(named, policy_));
        destinations.push_back(Destination(entry));
        if (IsFolder(destinations.back()))
            throw HostError(named + " is a folder; not replaced");
        RefuseInputFile(destinations.back());
    }
    const auto failure = [this, &entries](size_t i, const std::system_error& error) {
        return HostError("cannot move " + NamedDestination(entries[i]) + " into place: " +
                         std::strerror(error.code().value()));
    };
    std::vector<size_t> workspaceOf(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (const int signalNumber = PendingSignal()) {
            RemovePendingFolder();
            EndBySignal(signalNumber);
        }
        try {
            workspaceOf[i] = WorkspaceFor(destinations[i]);
            if (workspaceOf[i] == 0)
                continue;
            const std::string written = temporaryFolder_ + "/" + entries[i];
            const int error =
                CopyFile(written, workspaces_[workspaceOf[i]].folder + "/" + entries[i]);
            if (error != 0)
                throw std::system_error(error, std::generic_category());
            unlink(written.c_str());
        } catch (const std::system_error& error) {
            throw failure(i, error);
        }
    }
    std::vector<Move> moves;
    for (size_t i = 0; i <= entries.size(); ++i) {
        if (const int signalNumber = PendingSignal()) {
            Undo(moves);
            RemovePendingFolder();
            EndBySignal(signalNumber);
        }
        if (i == entries.size())
            break;
        try {
            MoveEntry(entries[i], destinations[i], workspaces_[workspaceOf[i]], moves);
        } catch (const std::system_error& error) {
            Undo(moves);
            throw failure(i, error);
        }
    }
    for (const Move& move : moves)
        if (!move.kept.empty())
            unlink(move.kept.c_str());
    for (const Workspace& workspace : workspaces_) {
        if (!workspace.keptFolder.empty())
            rmdir(workspace.keptFolder.c_str());
        rmdir(workspace.folder.c_str());
    }
}
