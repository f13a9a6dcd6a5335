// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs the real fxhost executable as a child process, each test in a folder
// of its own.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hook/argument_vector.h"

struct RunResult {
    int status;          // exit status, or 128 + signal
    std::string errors;  // standard error
};

inline int WaitForExit(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// fxhost's own path as argv[0], then `arguments`.
inline ArgumentVector HostArgumentVector(const std::vector<std::string>& arguments)
{
    std::vector<std::string> texts{FXHOST_PATH};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    return ArgumentVector(std::move(texts));
}

// Standard output goes to `outputFile` (is closed for ""); the child runs
// in `workingFolder` when one is given.
inline pid_t StartHost(const std::vector<std::string>& arguments, const std::string& errorFile,
                       const std::string& outputFile = "/dev/null",
                       const std::string& workingFolder = "")
{
    ArgumentVector argv = HostArgumentVector(arguments);
    const pid_t child = fork();
    if (child == 0) {
        const int errors = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(errors, 2);
        if (outputFile.empty())
            close(1);
        else
            dup2(open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0)
            _exit(127);
        execv(argv.argv()[0], argv.argv());
        _exit(127);
    }
    return child;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

inline std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* directory = opendir(folder.c_str())) {
        while (dirent* entry = readdir(directory))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline int LineCount(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Each test in its own folder; the converter's errors go to a file outside it.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // fxhost keeps a signal ignored that it inherits ignored (a background
        // job's SIGINT and SIGQUIT, nohup's SIGHUP); the tests send them.
        for (const int signalNumber : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            signal(signalNumber, SIG_DFL);
        char pattern[] = "/tmp/fxhost-test-XXXXXX";
        root_ = mkdtemp(pattern);
        folder_ = root_ + "/work";
        mkdir(folder_.c_str(), 0755);
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + root_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    // In the test's folder, so that relative names land there too.
    RunResult Run(const std::vector<std::string>& arguments,
                  const std::string& outputFile = "/dev/null")
    {
        const std::string errorFile = root_ + "/stderr";
        const int status = WaitForExit(StartHost(arguments, errorFile, outputFile, folder_));
        return {status, ReadText(errorFile)};
    }

    std::string root_;
    std::string folder_;
};
