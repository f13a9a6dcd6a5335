// SPDX-License-Identifier: LGPL-2.1-or-later
// What the plug-in arguments ask for, read with the plug-in's own grammar:
// whether the plug-in changes frames at all, and the entries that do
// nothing although the user probably meant them to.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct PluginRequest {
    bool changesFrames = false;  // some tone value or some effect that runs
    bool runsEffects = false;    // some effect that runs
    // The first effect that runs and draws from the C library's random
    // generator; 0: none does.
    int randomEffect = 0;
    std::vector<std::string> warnings;  // one line each, at most one per kind
};

// `arguments` as the plug-in receives them after its name;
// `drawsRandomNumbers` tells the effects that do.
PluginRequest ReadPluginRequest(const std::vector<std::string>& arguments,
                                const std::function<bool(int number)>& drawsRandomNumbers);

// The first argument that the plug-in refuses as an unknown option (and ends
// the process on); empty when there is none.
std::string RefusedPluginOption(const std::vector<std::string>& arguments);
