// SPDX-License-Identifier: LGPL-2.1-or-later
// Run-time loading of the plug-in library and its three entry points.
#pragma once

#include <string>
#include <vector>

#include "framefx.h"
#include "host/alpha_channel.h"

struct AVFrame;
struct HostOptions;

class PluginLibrary {
public:
    // Throws HostError naming the file or the missing entry point.
    explicit PluginLibrary(const std::string& path);
    // The library stays loaded until the process ends: the option texts it
    // still holds live in its memory.
    ~PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& path() const { return path_; }

    FramefxConfigureFunction configure = nullptr;
    FramefxProcessFunction process = nullptr;
    FramefxReleaseFunction release = nullptr;

    // Effect `number`'s name as the plug-in gives it, else as the public
    // header spells it; empty for a number that is no effect.
    std::string EffectName(int number) const;
    // Whether the plug-in says effect `number` draws random numbers; a
    // plug-in that cannot say may have any effect draw them.
    bool DrawsRandomNumbers(int number) const;
    bool TellsRandomEffects() const { return drawsRandomNumbers_ != nullptr; }

private:
    using EffectNameFunction = const char*(FRAMEFX_CALL*)(int number);
    using DrawsRandomNumbersFunction = int(FRAMEFX_CALL*)(int number);

    std::string path_;
    // Null in plug-ins older than the typed API.
    EffectNameFunction effectName_ = nullptr;
    DrawsRandomNumbersFunction drawsRandomNumbers_ = nullptr;
};

// Effect `number`'s name as the public header spells it; null for a number
// that is no effect.
const char* HeaderEffectName(int number);

// One configured instance: Configure on construction, Release on destruction.
class PluginInstance {
public:
    // `arguments` become argv[1..]; argv[0] is the library's file name. A bad
    // option ends the process inside the plug-in. With `showMessages` false,
    // what the plug-in prints while configuring is dropped unless it exits.
    PluginInstance(const PluginLibrary& library, const std::vector<std::string>& arguments,
                   bool showMessages);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // The frame in its own pixel format and line sizes, changed in place;
    // its alpha, if any, comes back as it went in.
    void Process(AVFrame* frame);

private:
    const PluginLibrary& library_;
    void* context_ = nullptr;
    AlphaChannel alpha_;
};

// The plug-in to load: --plugin, else the framefx library in the folder of
// the running executable, or else where the install puts it relative to the
// executable.
std::string PluginPathFor(const HostOptions& options, const char* argv0);
// The last path component.
std::string FileNameOf(const std::string& path);
