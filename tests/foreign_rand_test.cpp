// SPDX-License-Identifier: LGPL-2.1-or-later
// A program that defines rand() and srand() itself, as a host may: glibc's
// state interface then says nothing about the numbers rand() gives, the
// start-up check must fail and the effects must keep to the plain calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "bgr_fixture.h"
#include "engine/random_draws.h"

namespace {

unsigned foreignState = 1;

}  // namespace

extern "C" void srand(unsigned seed) noexcept
{
    foreignState = seed;
}

extern "C" int rand() noexcept
{
    foreignState = foreignState * 1103515245u + 12345u;
    return static_cast<int>((foreignState >> 16) & 0x7fff);
}

namespace {

std::vector<uint8_t> RunEffects()
{
    BgrFixture fixture(40, 30);
    fixture.FillRandom(9);
    std::srand(17);
    for (int number : {9, 11, 9})
        fixture.Run(number);
    std::vector<uint8_t> result = fixture.Snapshot();
    for (int i = 0; i < 1000; ++i)
        result.push_back(static_cast<uint8_t>(std::rand()));
    return result;
}

TEST(ForeignRand, StartUpCheckFailsAndTheEffectsUseThePlainCalls)
{
    EXPECT_FALSE(GlibcModelHolds());
    const std::vector<uint8_t> fast = RunEffects();
    UsePlainRandDrawsForTesting(true);
    const std::vector<uint8_t> plain = RunEffects();
    UsePlainRandDrawsForTesting(false);
    EXPECT_TRUE(fast == plain);
}

}  // namespace
