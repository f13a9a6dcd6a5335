// SPDX-License-Identifier: LGPL-2.1-or-later
// The C library's rand() sequence for the random effects. A call of rand()
// takes a lock and costs several times the arithmetic of a draw, so where the
// library lets its generator's state be read and put back through its own
// interface, the effects run the same generator inline on that state and put
// it back where the plain calls would have left it: the same numbers, and the
// same state for every other instance, effect and the host that share it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Draws are handed out in runs of up to this many consecutive numbers, so that
// the effects' loops read them from an array and keep no generator state of
// their own in memory that a pixel store might alias.
constexpr int kMaxRandRun = 1024;

// rand() itself: every platform, and whenever the fast forms cannot be sure.
class PlainRandDraws {
public:
    // The next `count` (at most kMaxRandRun) numbers of the sequence.
    const int* Take(int count)
    {
        for (int i = 0; i < count; ++i)
            draws_[i] = std::rand();
        return draws_;
    }

private:
    int draws_[kMaxRandRun];
};

#ifdef __GLIBC__
// glibc's additive generator of degree 31 and separation 3, the one rand()
// starts with: x[n] = x[n-31] + x[n-3] modulo 2^32, each draw x[n] >> 1.
class GlibcRandDraws {
public:
    static constexpr int kDegree = 31;
    static constexpr int kSeparation = 3;

    // history: the last kDegree words, oldest first.
    explicit GlibcRandDraws(const uint32_t* history)
    {
        std::memcpy(words_, history, sizeof history[0] * kDegree);
    }

    const int* Take(int count)
    {
        if (end_ - next_ < count)
            Refill();
        const int* draws = draws_ + next_;
        next_ += count;
        return draws;
    }

    // The last kDegree words after the draws taken so far, oldest first.
    const uint32_t* History() const { return words_ + next_ - kDegree; }
    uint64_t DrawCount() const { return made_ - static_cast<uint64_t>(end_ - next_); }

private:
    void Refill();

    // Words made but not taken stay for the next run.
    uint32_t words_[kDegree + kMaxRandRun];
    int draws_[kDegree + kMaxRandRun];
    int next_ = kDegree;
    int end_ = kDegree;
    uint64_t made_ = 0;
};

// glibc's live generator state, taken from rand() for the life of the object
// (a parked state serves rand() meanwhile) and put back by PutBack.
class GlibcStateLoan {
public:
    GlibcStateLoan();
    ~GlibcStateLoan();
    GlibcStateLoan(const GlibcStateLoan&) = delete;
    GlibcStateLoan& operator=(const GlibcStateLoan&) = delete;

    // False when the state is not the layout that GlibcRandDraws models (the
    // host chose another generator type, or the start-up check failed): it is
    // then back in place and the plain calls must serve.
    bool taken() const { return state_ != nullptr; }
    // The last GlibcRandDraws::kDegree words, oldest first.
    const uint32_t* history() const { return history_; }
    // Writes the state after these draws and gives it back to rand().
    void PutBack(const GlibcRandDraws& draws);

private:
    int32_t* state_ = nullptr;  // glibc's words: 5 x rear index + type, then the ring
    int rear_ = 0;
    uint32_t history_[GlibcRandDraws::kDegree];
};

// Whether GlibcRandDraws and the layout of glibc's state matched rand() at
// start-up; checked on first use, leaving the generator's state as it was.
bool GlibcModelHolds();
#endif

#ifdef _WIN32
// msvcrt's linear congruential generator from a known seed: its state cannot
// be read, but after srand(seed) it is the seed, and srand(State()) leaves it
// where the plain calls would.
class MsvcrtRandDraws {
public:
    explicit MsvcrtRandDraws(unsigned seed) : state_(seed) {}
    const int* Take(int count)
    {
        for (int i = 0; i < count; ++i) {
            state_ = state_ * 214013u + 2531011u;
            draws_[i] = static_cast<int>((state_ >> 16) & 0x7fff);
        }
        return draws_;
    }
    unsigned State() const { return state_; }

private:
    unsigned state_;
    int draws_[kMaxRandRun];
};

// Whether rand() follows MsvcrtRandDraws, checked on the first call right
// after srand(seed), which it repeats so that the draws are not spent.
bool MsvcrtModelHolds(unsigned seed);
#endif

// Test seam, not a plug-in option: true makes every effect use the plain calls.
void UsePlainRandDrawsForTesting(bool plain);
bool PlainRandDrawsForced();

// Calls visit(draws) with the fastest draws that give the plain calls'
// numbers from the generator's current state and leave its state as they do.
template <class Visit>
void WithRandDraws(Visit&& visit)
{
#ifdef __GLIBC__
    if (!PlainRandDrawsForced()) {
        GlibcStateLoan loan;
        if (loan.taken()) {
            GlibcRandDraws draws(loan.history());
            visit(draws);
            loan.PutBack(draws);
            return;
        }
    }
#endif
    PlainRandDraws draws;
    visit(draws);
}

// Calls visit(x, draws) for x = first .. end - 1 in order, draws pointing at
// that pixel's drawsPerPixel numbers.
template <class Draws, class Visit>
void VisitWithDraws(Draws& draw, int first, int end, int drawsPerPixel, Visit&& visit)
{
    const int run = kMaxRandRun / drawsPerPixel;
    for (int x = first; x < end;) {
        const int count = std::min(end - x, run);
        const int* draws = draw.Take(count * drawsPerPixel);
        for (const int stop = x + count; x < stop; ++x, draws += drawsPerPixel)
            visit(x, draws);
    }
}

// The same after srand(seed), which it calls.
template <class Visit>
void WithRandDrawsSeeded(unsigned seed, Visit&& visit)
{
    std::srand(seed);
#ifdef _WIN32
    if (!PlainRandDrawsForced() && MsvcrtModelHolds(seed)) {
        MsvcrtRandDraws draws(seed);
        visit(draws);
        std::srand(draws.State());
        return;
    }
#endif
    WithRandDraws(visit);
}
