#include <gtest/gtest.h>

#include "hook/options.h"

TEST(ReadInt64, Smoke)
{
    EXPECT_EQ(ReadInt64(" +42"), 42);
}
