// SPDX-License-Identifier: LGPL-2.1-or-later
#include "engine/cpu_dispatch.h"

#include <algorithm>
#include <atomic>

namespace {

// Reduces the CPU's features to one level, tested from the highest down so that the first match is
// the best. That level is read once and then combined with an adjustable cap into the slot where
// kernel tables are read.
CpuLevel ReadCpuLevel()
{
#if FRAMEFX_X86
    __builtin_cpu_init();
    // libgcc reports AVX2 and AVX-512 only where the operating system saves
    // the YMM and ZMM state.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        return CpuLevel::kAvx512;
    if (__builtin_cpu_supports("avx2"))
        return CpuLevel::kAvx2;
    if (__builtin_cpu_supports("ssse3"))
        return CpuLevel::kSsse3;
    if (__builtin_cpu_supports("sse2"))
        return CpuLevel::kSse2;
#endif
    return CpuLevel::kPlain;
}

// The highest slot ChooseKernels may read: 0 the references, 1 + a level.
std::atomic<int> slotCap{1 + static_cast<int>(kHighestCpuLevel)};

}  // namespace

CpuLevel DetectedCpuLevel()
{
    // Initialised once, even when several threads make the first call together.
    static const CpuLevel detected = ReadCpuLevel();
    return detected;
}

int ActiveFormSlot()
{
    // The minimum keeps a cap above the machine's level harmless: on an AVX2 machine (slot 4), an
    // SSE2 cap gives 2 and an AVX-512 cap still gives 4.
    return std::min(1 + static_cast<int>(DetectedCpuLevel()),
                    slotCap.load(std::memory_order_relaxed));
}

// Slot 0, the references, has no level and would give -1, so it reads as kPlain.
CpuLevel ActiveCpuLevel() { return static_cast<CpuLevel>(std::max(ActiveFormSlot() - 1, 0)); }

void CapCpuLevelForTesting(CpuLevel cap)
{
    slotCap.store(1 + static_cast<int>(cap), std::memory_order_relaxed);
}

void UseReferenceFormsForTesting() { slotCap.store(0, std::memory_order_relaxed); }

const char* CpuLevelName(CpuLevel level)
{
    switch (level) {
    case CpuLevel::kPlain:
        return "C";
#if FRAMEFX_X86
    case CpuLevel::kSse2:
        return "SSE2";
    case CpuLevel::kSsse3:
        return "SSSE3";
    case CpuLevel::kAvx2:
        return "AVX2";
    case CpuLevel::kAvx512:
        return "AVX512";
#endif
    }
    return "?";
}
