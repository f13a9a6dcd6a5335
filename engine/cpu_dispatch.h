// SPDX-License-Identifier: LGPL-2.1-or-later
// The instruction-set levels of the fast kernels. The machine's level is read
// from the CPU once per process; each group of kernels keeps one form per
// level and the current level picks among them, so nothing raises the
// baseline of the whole build. The forms of a level live in that processor's
// folder (x86/) beside the portable file; a processor without such a folder
// has the plain level alone.
#pragma once

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#define FRAMEFX_X86 1
#else
#define FRAMEFX_X86 0
#endif

// Ordered: a machine that runs a level runs every level below it.
#if FRAMEFX_X86
// AVX-512 here means its byte and word forms with the byte permutes (F, BW, VBMI).
enum class CpuLevel { kPlain, kSse2, kSsse3, kAvx2, kAvx512 };
constexpr CpuLevel kHighestCpuLevel = CpuLevel::kAvx512;
#else
enum class CpuLevel { kPlain };
constexpr CpuLevel kHighestCpuLevel = CpuLevel::kPlain;
#endif
constexpr int kCpuLevelCount = static_cast<int>(kHighestCpuLevel) + 1;

// The best level this CPU (and its operating system) supports.
CpuLevel DetectedCpuLevel();
// The level kernels are chosen for: the detected one, unless a test caps it.
CpuLevel ActiveCpuLevel();
// Test seam, not a plug-in option: kernels are chosen for at most `cap` from
// now on, so that every level the machine has can be forced in turn.
void CapCpuLevelForTesting(CpuLevel cap);
// "C", "SSE2", "SSSE3", "AVX2" or "AVX512", as the kernels' names end.
const char* CpuLevelName(CpuLevel level);

// One group's kernels for each level, plain first; a level without forms of
// its own repeats the entry of the level below.
template <typename Kernels>
using KernelsByLevel = std::array<Kernels, kCpuLevelCount>;

// The group's kernels for the active level: one table read, so an effect asks
// once per call and a changed cap takes effect at the next call.
template <typename Kernels>
const Kernels& ChooseKernels(const KernelsByLevel<Kernels>& byLevel)
{
    return byLevel[static_cast<int>(ActiveCpuLevel())];
}
