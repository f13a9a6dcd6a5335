// The instruction-set levels of the fast kernels. The machine's level is read
// from the CPU once per process; each group of kernels keeps one form per
// level and the current level picks among them, so nothing raises the
// baseline of the whole build.
#pragma once

#include <array>

#if !defined(__x86_64__) && !defined(__i386__)
#error "the fast kernels are written for x86 and x86-64"
#endif

// Ordered: a machine that runs a level runs every level below it.
enum class CpuLevel { kPlain, kSse2, kSsse3, kAvx2 };
constexpr int kCpuLevelCount = 4;

// The best level this CPU (and its operating system) supports.
CpuLevel DetectedCpuLevel();
// The level kernels are chosen for: the detected one, unless a test caps it.
CpuLevel ActiveCpuLevel();
// Test seam, not a plug-in option: kernels are chosen for at most `cap` from
// now on, so that every level the machine has can be forced in turn.
void CapCpuLevelForTesting(CpuLevel cap);
// "C", "SSE2", "SSSE3" or "AVX2", as the kernels' names end.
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

// Function attributes of the fast forms. 32-bit Windows guarantees only
// 4-byte stack alignment, and GCC does not realign reliably for spilled
// 32-byte vectors there, so the AVX2 forms realign on entry. An AVX2 form
// that hands the rest of a row to a 128-bit form clears the upper register
// halves first: GCC does not when it makes that call a jump, and legacy SSE
// code run with them dirty (our 128-bit forms, libswscale after the effects)
// was measured several times slower.
#define FRAMEFX_TARGET_SSSE3 __attribute__((target("ssse3")))
#if defined(_WIN32) && defined(__i386__)
#define FRAMEFX_TARGET_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define FRAMEFX_TARGET_AVX2 __attribute__((target("avx2")))
#endif
