// SPDX-License-Identifier: LGPL-2.1-or-later
// The instruction-set levels of the fast kernels. The machine's level is read
// from the CPU once per process; each group of kernels keeps one form per
// level and the current level picks among them, so nothing raises the
// baseline of the whole build. The forms of a level live in that processor's
// folder (x86/) beside the portable file; a processor without such a folder
// has the plain level alone.
#pragma once

#include <array>
#include <cstddef>

// The build defines FRAMEFX_X86 (1 on x86, 32 or 64 bits, 0 elsewhere) for
// every target of ours: a file that tested it undefined would read 0.
#if !defined(FRAMEFX_X86)
#error "FRAMEFX_X86 comes from the build (framefx_compile_flags)"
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
// Test seam: every table hands out its reference form from now on, until the
// next cap; tests hold every level's forms to the bytes the references give.
void UseReferenceFormsForTesting();
// "C", "SSE2", "SSSE3", "AVX2" or "AVX512", as the kernels' names end.
const char* CpuLevelName(CpuLevel level);

// Where ChooseKernels reads a table: 0 for the reference forms, 1 + the
// active level otherwise.
int ActiveFormSlot();

// One form handed to a table: a literal null does not compile. (Function
// pointers are not compared while compiling: GCC cannot fold that when the
// sanitizers keep null-pointer checks.)
template <typename Kernels>
struct Form {
    constexpr Form(Kernels form) : kernels(form) {}
    Form(std::nullptr_t) = delete;
    Kernels kernels;
};

// What a table of forms tells without its kernels' type: at which levels it
// has forms of its own. An effect's row points at its table, so that tests
// can say which forms a machine without a level leaves untested.
class FormsByLevel {
public:
    // Whether the level's form is not the one of the level below (for the
    // plain level: not the reference).
    bool OwnFormAt(CpuLevel level) const { return ownFormAt_(*this, level); }

protected:
    using OwnFormQuery = bool (*)(const FormsByLevel& table, CpuLevel level);
    constexpr explicit FormsByLevel(OwnFormQuery ownFormAt) : ownFormAt_(ownFormAt) {}

private:
    OwnFormQuery ownFormAt_;
};

// One group's forms: its reference (_C, as the effect's description reads),
// which no level takes and the tests compare every other form with, and one
// form for each level, the plain level first, holding the fastest portable
// form. The constructor takes exactly one form per level of the processor
// family, so a table that misses a level does not compile. A level without a
// form of its own repeats the entry of the level below.
template <typename Kernels>
class KernelsByLevel : public FormsByLevel {
public:
#if FRAMEFX_X86
    constexpr KernelsByLevel(Form<Kernels> reference, Form<Kernels> plain, Form<Kernels> sse2,
                             Form<Kernels> ssse3, Form<Kernels> avx2, Form<Kernels> avx512)
        : FormsByLevel(&OwnForm),
          forms_{{reference.kernels, plain.kernels, sse2.kernels, ssse3.kernels, avx2.kernels,
                  avx512.kernels}}
    {
    }
#else
    constexpr KernelsByLevel(Form<Kernels> reference, Form<Kernels> plain)
        : FormsByLevel(&OwnForm), forms_{{reference.kernels, plain.kernels}}
    {
    }
#endif
    constexpr const Kernels& reference() const { return forms_[0]; }
    constexpr const Kernels& AtLevel(CpuLevel level) const
    {
        return forms_[1 + static_cast<int>(level)];
    }
    constexpr const Kernels& InSlot(int slot) const { return forms_[slot]; }

private:
    static bool OwnForm(const FormsByLevel& table, CpuLevel level)
    {
        const auto& forms = static_cast<const KernelsByLevel&>(table).forms_;
        const int slot = 1 + static_cast<int>(level);
        return forms[slot] != forms[slot - 1];
    }

    std::array<Kernels, 1 + kCpuLevelCount> forms_;
};

// The group's kernels for the active level: one table read, so an effect asks
// once per call and a changed cap takes effect at the next call.
template <typename Kernels>
const Kernels& ChooseKernels(const KernelsByLevel<Kernels>& byLevel)
{
    return byLevel.InSlot(ActiveFormSlot());
}
