// SPDX-License-Identifier: LGPL-2.1-or-later
// Every dispatch level this machine runs, and a cap that forces one of them
// for the length of a scope.
#pragma once

#include <vector>

#include "engine/cpu_dispatch.h"

inline std::vector<CpuLevel> MachineCpuLevels()
{
    std::vector<CpuLevel> levels;
    for (int level = 0; level <= static_cast<int>(DetectedCpuLevel()); ++level)
        levels.push_back(static_cast<CpuLevel>(level));
    return levels;
}

// Every level of the processor family, whether this machine has it or not.
inline std::vector<CpuLevel> EveryCpuLevel()
{
    std::vector<CpuLevel> levels;
    for (int level = 0; level < kCpuLevelCount; ++level)
        levels.push_back(static_cast<CpuLevel>(level));
    return levels;
}

class ScopedCpuLevel {
public:
    explicit ScopedCpuLevel(CpuLevel level) { CapCpuLevelForTesting(level); }
    ~ScopedCpuLevel() { CapCpuLevelForTesting(kHighestCpuLevel); }
    ScopedCpuLevel(const ScopedCpuLevel&) = delete;
    ScopedCpuLevel& operator=(const ScopedCpuLevel&) = delete;
};

// The reference forms (_C) for the length of a scope.
class ScopedReferenceForms {
public:
    ScopedReferenceForms() { UseReferenceFormsForTesting(); }
    ~ScopedReferenceForms() { CapCpuLevelForTesting(kHighestCpuLevel); }
    ScopedReferenceForms(const ScopedReferenceForms&) = delete;
    ScopedReferenceForms& operator=(const ScopedReferenceForms&) = delete;
};
