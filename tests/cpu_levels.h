// SPDX-License-Identifier: LGPL-2.1-or-later
// Every dispatch level this machine runs, a cap that forces one of them for
// the length of a scope, and tests run once per level of the processor family.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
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

// A test run once per level of the processor family (instantiate it with
// EveryCpuLevel() and CpuLevelTestName): a level this machine lacks is
// reported as skipped, by name, with what it leaves untested.
class AtEveryCpuLevel : public testing::TestWithParam<CpuLevel> {
protected:
    void SetUp() override
    {
        const CpuLevel level = GetParam();
        if (level <= DetectedCpuLevel())
            return;
        const std::string untested = Untested(level);
        GTEST_SKIP() << CpuLevelName(level) << " not available on this processor"
                     << (untested.empty() ? "" : "; " + untested + " untested");
    }
    // What the test would have checked at a level the machine lacks.
    virtual std::string Untested(CpuLevel) const { return ""; }
};

// How GoogleTest shows a level in a test's parameter: by its name.
inline void PrintTo(CpuLevel level, std::ostream* out) { *out << CpuLevelName(level); }

inline std::string CpuLevelTestName(const testing::TestParamInfo<CpuLevel>& info)
{
    return CpuLevelName(info.param);
}
