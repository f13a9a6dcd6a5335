// SPDX-License-Identifier: LGPL-2.1-or-later
// The converter's command line: fxhost [options] INPUT OUTPUT [plug-in arguments...]
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class HostMode { Convert, Demo, Gallery, Help, Version, ListEffects };

// What to do when OUTPUT exists: refuse (the default), replace it (-y), or
// refuse by request (-n).
enum class OverwritePolicy { Refuse, Replace, Never };

struct HostOptions {
    HostMode mode = HostMode::Convert;
    std::string input;   // empty for the built-in sample
    std::string output;  // "-" or "pipe:1": standard output
    OverwritePolicy overwrite = OverwritePolicy::Refuse;
    bool quiet = false;
    bool verbose = false;  // also what fxhost decides, and the libraries' verbose messages
    bool keepGoing = false;
    int64_t maxFrames = 0;  // 0: all
    double startSeconds = 0;
    std::string formatName;  // empty: the container from OUTPUT's name
    std::string codecName;   // empty: the container's default
    std::string crf;         // empty: the encoder's default
    int64_t bitRate = 0;     // 0: the encoder's default
    int threads = 0;         // encoder threads; 0: automatic
    int pluginThreads = 0;   // plug-in instances, each on a thread; 0: automatic
    bool copyTimestamps = false;  // keep the input's timestamps instead of starting at 0
    std::string pluginPath;  // empty: the library beside the executable
    std::vector<std::string> pluginArguments;
};

constexpr const char* kDefaultDemoOutput = "framefx-demo.mp4";

// Throws HostError on a malformed command line.
HostOptions ParseCommandLine(int argc, char** argv);
void PrintUsage();
void PrintEffectList();

// `argument` is one of fxhost's own options as the command line would read
// it before INPUT: --name[=value] (or a prefix of one), -y, -yq, ...
bool IsHostOption(const std::string& argument);

// OUTPUT names standard output: "-" or "pipe:1".
bool IsStandardOutput(const std::string& output);
