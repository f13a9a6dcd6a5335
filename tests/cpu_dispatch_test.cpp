// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include "tests/cpu_levels.h"

namespace {

// Checks which kernel set is chosen at each CPU level: every table entry carries just a name, so
// the name that ChooseKernels returns tells which entry it took.
struct NamedKernel {
    const char* name;
};

constexpr KernelsByLevel<NamedKernel> kKernels = {
    NamedKernel{"plain"},
#if FRAMEFX_X86
    NamedKernel{"sse2"}, NamedKernel{"ssse3"}, NamedKernel{"avx2"}, NamedKernel{"avx512"},
#endif
};

#if FRAMEFX_X86
TEST(CpuDispatch, EveryTargetRunsSse2)
{
    EXPECT_GE(DetectedCpuLevel(), CpuLevel::kSse2);
}
#endif

TEST(CpuDispatch, CapChoosesEachLevelAndNeverAboveTheMachine)
{
    // Indexed by the level's number, so the names must stand in the same order as in kKernels.
    const char* const expected[kCpuLevelCount] = {
        "plain",
#if FRAMEFX_X86
        "sse2", "ssse3", "avx2", "avx512",
#endif
    };
    for (CpuLevel level : MachineCpuLevels()) {
        // Ends with each pass, so the checks after the loop see no cap.
        ScopedCpuLevel cap(level);
        EXPECT_EQ(ActiveCpuLevel(), level);
        EXPECT_STREQ(ChooseKernels(kKernels).name, expected[static_cast<int>(level)])
            << CpuLevelName(level);
    }
    // Released, the cap gives back the machine's own level.
    EXPECT_EQ(ActiveCpuLevel(), DetectedCpuLevel());
    EXPECT_STREQ(ChooseKernels(kKernels).name,
                 expected[static_cast<int>(DetectedCpuLevel())]);
}

}  // namespace
