// SPDX-License-Identifier: LGPL-2.1-or-later
#include "engine/random_draws.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#ifdef __GLIBC__
#include <mutex>
#endif

namespace {

std::atomic<bool> plainForced{false};

}  // namespace

void UsePlainRandDrawsForTesting(bool plain) { plainForced.store(plain); }

bool PlainRandDrawsForced() { return plainForced.load(std::memory_order_relaxed); }

#ifdef __GLIBC__
namespace {

constexpr int kDegree = GlibcRandDraws::kDegree;
// glibc's state buffer of 128 bytes: a first word of 5 x rear index + type,
// type 3 being the degree-31 generator, then the ring of 31 words.
constexpr int kTypeCount = 5;
constexpr int kDegree31Type = 3;
constexpr size_t kStateWords = 1 + kDegree;

// Our instances take the state one at a time.
std::mutex loanMutex;
// Serves rand() while the live state is on loan.
int32_t parkedState[kStateWords];

char* AsStateBuffer(int32_t* words) { return reinterpret_cast<char*>(words); }

// The rear index of a state whose first word glibc has just written, or -1
// when it is not the layout modelled here.
int RearIndex(const int32_t* state)
{
    if (state[0] < 0 || state[0] % kTypeCount != kDegree31Type)
        return -1;
    const int rear = state[0] / kTypeCount;
    return rear < kDegree ? rear : -1;
}

// The front (the word replaced by the next draw, the oldest) lies the
// separation beyond the rear.
int FrontIndex(int rear) { return (rear + GlibcRandDraws::kSeparation) % kDegree; }

void ReadHistory(const int32_t* state, int rear, uint32_t* history)
{
    const int front = FrontIndex(rear);
    for (int age = 0; age < kDegree; ++age)
        history[age] = static_cast<uint32_t>(state[1 + (front + age) % kDegree]);
}

void WriteHistory(int32_t* state, int rear, const uint32_t* history)
{
    const int front = FrontIndex(rear);
    for (int age = 0; age < kDegree; ++age)
        state[1 + (front + age) % kDegree] = static_cast<int32_t>(history[age]);
    state[0] = kTypeCount * rear + kDegree31Type;
}

int RearAfter(int rear, uint64_t draws) { return static_cast<int>((rear + draws % kDegree) % kDegree); }

// Runs the model and rand() from the same state of our own, twice (the second
// time from a rear index other than 0), over more than a block of draws, and
// compares the numbers and the state left behind; the live state is set
// aside meanwhile and put back untouched.
bool CheckGlibcModel()
{
    constexpr int kDraws = 2500;
    const std::lock_guard<std::mutex> lock(loanMutex);
    int32_t probe[kStateWords];
    char* original = initstate(1, AsStateBuffer(parkedState), sizeof parkedState);
    if (!original)
        return false;
    initstate(20261223, AsStateBuffer(probe), sizeof probe);
    bool holds = true;
    for (int round = 0; round < 2 && holds; ++round) {
        // Parking the probe makes glibc write its first word.
        setstate(AsStateBuffer(parkedState));
        const int rear = RearIndex(probe);
        if (rear < 0) {
            holds = false;
            break;
        }
        uint32_t history[kDegree];
        ReadHistory(probe, rear, history);
        GlibcRandDraws model(history);
        // Runs of every length from 1 up, so that some leave words for the next.
        int expected[kDraws];
        for (int taken = 0, run = 1; taken < kDraws; taken += run, ++run) {
            run = std::min(run, kDraws - taken);
            std::memcpy(expected + taken, model.Take(run), sizeof expected[0] * run);
        }
        int32_t modelled[kStateWords];
        std::memcpy(modelled, probe, sizeof probe);
        WriteHistory(modelled, RearAfter(rear, model.DrawCount()), model.History());

        setstate(AsStateBuffer(probe));
        for (int value : expected)
            holds = holds && std::rand() == value;
        setstate(AsStateBuffer(parkedState));
        holds = holds && std::memcmp(probe, modelled, sizeof probe) == 0;
        setstate(AsStateBuffer(probe));
    }
    setstate(original);
    return holds;
}

}  // namespace

void GlibcRandDraws::Refill()
{
    const int kept = end_ - next_;
    std::memmove(words_, words_ + next_ - kDegree, sizeof words_[0] * (kDegree + kept));
    std::memmove(draws_ + kDegree, draws_ + next_, sizeof draws_[0] * kept);
    // The last three words ride in registers: reading them back from memory
    // right after storing them stalls the loop on store forwarding.
    static_assert(kSeparation == 3, "three words in flight");
    const int start = kDegree + kept;
    uint32_t third = words_[start - 3];
    uint32_t second = words_[start - 2];
    uint32_t last = words_[start - 1];
    for (int i = start; i < kDegree + kMaxRandRun; ++i) {
        const uint32_t word = words_[i - kDegree] + third;
        words_[i] = word;
        draws_[i] = static_cast<int>(word >> 1);
        third = second;
        second = last;
        last = word;
    }
    next_ = kDegree;
    end_ = kDegree + kMaxRandRun;
    made_ += kMaxRandRun - kept;
}

bool GlibcModelHolds()
{
    static const bool holds = CheckGlibcModel();
    return holds;
}

GlibcStateLoan::GlibcStateLoan()
{
    if (!GlibcModelHolds())
        return;
    loanMutex.lock();
    int32_t* live = reinterpret_cast<int32_t*>(setstate(AsStateBuffer(parkedState)));
    const int rear = RearIndex(live);
    if (rear < 0) {
        setstate(AsStateBuffer(live));
        loanMutex.unlock();
        return;
    }
    state_ = live;
    rear_ = rear;
    ReadHistory(state_, rear_, history_);
}

GlibcStateLoan::~GlibcStateLoan()
{
    if (!state_)
        return;
    setstate(AsStateBuffer(state_));
    loanMutex.unlock();
}

void GlibcStateLoan::PutBack(const GlibcRandDraws& draws)
{
    WriteHistory(state_, RearAfter(rear_, draws.DrawCount()), draws.History());
    setstate(AsStateBuffer(state_));
    state_ = nullptr;
    loanMutex.unlock();
}
#endif

#ifdef _WIN32
bool MsvcrtModelHolds(unsigned seed)
{
    static const bool holds = [seed] {
        constexpr int kDraws = 64;
        MsvcrtRandDraws model(seed);
        const int* expected = model.Take(kDraws);
        bool same = true;
        for (int i = 0; i < kDraws; ++i)
            same = same && std::rand() == expected[i];
        std::srand(seed);
        return same;
    }();
    return holds;
}
#endif
