// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <type_traits>

#include "tests/cpu_levels.h"

namespace {

using NamedKernel = const char* (*)();

// Each form returns its own name, so calling whatever ChooseKernels picks shows which slot of the
// table was taken. The tests steer that choice through scope objects, whose destructors lift the
// cap again before the shared dispatch state is read by the next test.
const char* Reference() { return "reference"; }
const char* Plain() { return "plain"; }
#if FRAMEFX_X86
const char* Sse2() { return "sse2"; }
const char* Ssse3() { return "ssse3"; }
const char* Avx2() { return "avx2"; }
const char* Avx512() { return "avx512"; }
#endif

// Slots are positional: the reference form first, then one form per level in ascending CpuLevel
// order.
constexpr KernelsByLevel<NamedKernel> kKernels = {
    Reference, Plain,
#if FRAMEFX_X86
    Sse2, Ssse3, Avx2, Avx512,
#endif
};

// A table short of a level, or with a null form, does not compile.
static_assert(!std::is_constructible_v<KernelsByLevel<NamedKernel>, NamedKernel>,
              "a table without its levels' forms");
#if FRAMEFX_X86
// All six arguments are present, so only the null in the plain slot can be what rejects the table.
static_assert(!std::is_constructible_v<KernelsByLevel<NamedKernel>, NamedKernel, std::nullptr_t,
                                       NamedKernel, NamedKernel, NamedKernel, NamedKernel>,
              "a table with a null form");
#else
static_assert(!std::is_constructible_v<KernelsByLevel<NamedKernel>, NamedKernel, std::nullptr_t>,
              "a table with a null form");
#endif
#if FRAMEFX_X86
// Five arguments cover the reference and four of the five levels.
static_assert(!std::is_constructible_v<KernelsByLevel<NamedKernel>, NamedKernel, NamedKernel,
                                       NamedKernel, NamedKernel, NamedKernel>,
              "a table one level short");
#endif

#if FRAMEFX_X86
TEST(CpuDispatch, EveryTargetRunsSse2)
{
    EXPECT_GE(DetectedCpuLevel(), CpuLevel::kSse2);
}
#endif

TEST(CpuDispatch, CapChoosesEachLevelAndNeverAboveTheMachine)
{
    // Indexed by the level's value, so plain is entry 0; unlike kKernels, it has no reference
    // entry in front.
    const char* const expected[kCpuLevelCount] = {
        "plain",
#if FRAMEFX_X86
        "sse2", "ssse3", "avx2", "avx512",
#endif
    };
    for (CpuLevel level : MachineCpuLevels()) {
        // Destroyed at the end of each pass, which raises the cap to kHighestCpuLevel; the checks
        // after the loop rely on that.
        ScopedCpuLevel cap(level);
        EXPECT_EQ(ActiveCpuLevel(), level);
        EXPECT_STREQ(ChooseKernels(kKernels)(), expected[static_cast<int>(level)])
            << CpuLevelName(level);
    }
    // Released, the cap gives back the machine's own level.
    EXPECT_EQ(ActiveCpuLevel(), DetectedCpuLevel());
    EXPECT_STREQ(ChooseKernels(kKernels)(), expected[static_cast<int>(DetectedCpuLevel())]);
}

TEST(CpuDispatch, ReferenceFormsUntilTheNextCap)
{
    {
        // The inner braces end this scope before the last check, since the destructor's new cap is
        // what turns the reference forms off.
        ScopedReferenceForms reference;
        EXPECT_STREQ(ChooseKernels(kKernels)(), "reference");
    }
    EXPECT_STREQ(ChooseKernels(kKernels)(), kKernels.AtLevel(DetectedCpuLevel())());
}

TEST(CpuDispatch, TablesTellTheLevelsWithFormsOfTheirOwn)
{
    constexpr KernelsByLevel<NamedKernel> kPlainForAll = {
        Reference, Plain,
#if FRAMEFX_X86
        Plain, Plain, Plain, Plain,
#endif
    };
    constexpr KernelsByLevel<NamedKernel> kReferenceForAll = {
        Reference, Reference,
#if FRAMEFX_X86
        Reference, Reference, Reference, Reference,
#endif
    };
    for (int index = 0; index < kCpuLevelCount; ++index) {
        const auto level = static_cast<CpuLevel>(index);
        SCOPED_TRACE(CpuLevelName(level));
        EXPECT_TRUE(kKernels.OwnFormAt(level));
        // Plain differs from Reference at kPlain, but its repeats at higher levels do not count as
        // forms of their own.
        EXPECT_EQ(kPlainForAll.OwnFormAt(level), level == CpuLevel::kPlain);
        EXPECT_FALSE(kReferenceForAll.OwnFormAt(level));
    }
}

}  // namespace
