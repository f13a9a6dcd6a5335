// SPDX-License-Identifier: LGPL-2.1-or-later
// The effect list in bands of rows against the same list run effect by
// effect over the whole picture: the same bytes for every list, picture and
// rectangle, and no row read before the input has brought it in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/effect_list.h"
#include "tests/bgr_fixture.h"

namespace {

// Diffuse seeds from the clock: both runs must see the same second.
int64_t FixedClock() { return 1700000000; }

class FixedClockScope {
public:
    FixedClockScope() { SetClockForTesting(&FixedClock); }
    ~FixedClockScope() { SetClockForTesting(nullptr); }
};

struct Rect {
    int left, top, width, height;
};

// Copies the list's input into the picture only when asked, over a picture
// that holds other bytes until then: an effect that reached a row before its
// time would work on those and change the result.
class LateInput final : public EffectListInput {
public:
    LateInput(BgrFixture* fixture, const std::vector<uint8_t>& input)
        : fixture_(fixture), input_(input)
    {
        std::memset(fixture->workspace()->bgr.data[0], 0x5A, fixture->Bytes());
    }

    void MakeRowsReady(int rows) override
    {
        const int height = fixture_->height();
        EXPECT_GT(rows, readyRows_);
        EXPECT_LE(rows, height);
        if (rows < height) {
            EXPECT_EQ(rows % 2, 0) << "a band ends on an odd row";
        }
        const size_t rowBytes = static_cast<size_t>(fixture_->width()) * 3;
        std::memcpy(fixture_->workspace()->bgr.data[0] + rowBytes * readyRows_,
                    input_.data() + rowBytes * readyRows_, rowBytes * (rows - readyRows_));
        readyRows_ = rows;
    }

    int readyRows() const { return readyRows_; }

private:
    BgrFixture* fixture_;
    const std::vector<uint8_t>& input_;
    int readyRows_ = 0;
};

// One picture of random bytes, and the list's result on it both ways from
// the same random seed; an empty message when they agree.
class ListComparison {
public:
    ListComparison(int width, int height) : fixture_(width, height)
    {
        fixture_.FillRandom(static_cast<uint32_t>(width * 7 + height));
        input_ = fixture_.Snapshot();
    }

    std::string Compare(const Rect& rect, const std::vector<int>& list)
    {
        EffectWorkspace* workspace = fixture_.workspace();
        fixture_.SetRect(rect.left, rect.top, rect.width, rect.height);
        workspace->effectCount = static_cast<int32_t>(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            workspace->effectList[i] = list[i];
        std::vector<uint8_t> results[2];
        for (int banded = 0; banded < 2; ++banded) {
            LateInput late(&fixture_, input_);
            std::srand(3);
            if (banded)
                RunEffectList_Banded(&fixture_.effect(), workspace, &workspace->yuv, &late);
            else
                RunEffectList_Sequential(&fixture_.effect(), workspace, &workspace->yuv, &late);
            if (late.readyRows() != fixture_.height())
                return "the input stopped at row " + std::to_string(late.readyRows());
            results[banded] = fixture_.Snapshot();
        }
        const int width = fixture_.width();
        for (size_t i = 0; i < results[0].size(); ++i)
            if (results[0][i] != results[1][i])
                return "first difference at pixel " + std::to_string(i / 3 % width) + "," +
                       std::to_string(i / 3 / width);
        return "";
    }

private:
    BgrFixture fixture_;
    std::vector<uint8_t> input_;
};

std::string Describe(int width, int height, const Rect& rect, const std::vector<int>& list)
{
    std::string text = std::to_string(width) + "x" + std::to_string(height) + ", rectangle " +
                       std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
                       std::to_string(rect.width) + "x" + std::to_string(rect.height) +
                       ", effects";
    for (int number : list)
        text += " " + std::to_string(number);
    return text;
}

// Wide pictures so that a band holds a few rows only: 2000 pixels give
// bands of 16 rows and mosaic blocks of 28, 1500 bands of 20 and blocks of
// 21, 4000 bands of 8 and blocks taller than the picture; 35 pixels one band.
struct Picture {
    int width, height;
};
constexpr Picture kPictures[] = {{2000, 61}, {1500, 44}, {4000, 21}, {35, 9}};

std::vector<Rect> RectanglesOf(const Picture& picture, std::mt19937& generator)
{
    const int w = picture.width, h = picture.height;
    std::vector<Rect> rects;
    for (const Rect& rect : std::vector<Rect>{
             {0, 0, w, h}, {3, 16, w - 5, h - 16}, {1, 0, w - 1, 1}, {0, 15, w, 2},
             {w / 3, 1, w / 4, h - 2}})
        if (rect.width >= 1 && rect.height >= 1 && rect.top + rect.height <= h)
            rects.push_back(rect);
    for (int i = 0; i < 2; ++i) {
        const int top = static_cast<int>(generator() % h);
        const int left = static_cast<int>(generator() % w);
        rects.push_back({left, top, 1 + static_cast<int>(generator() % (w - left)),
                         1 + static_cast<int>(generator() % (h - top))});
    }
    return rects;
}

TEST(EffectList, BandsGiveTheSequentialBytesForEveryPairOfEffects)
{
    const FixedClockScope clock;
    std::mt19937 generator(31);
    for (const Picture& picture : kPictures) {
        ListComparison comparison(picture.width, picture.height);
        for (const Rect& rect : RectanglesOf(picture, generator))
            for (int first = 0; first <= kMaxEffects; ++first)
                for (int second = 0; second <= kMaxEffects; ++second) {
                    const std::vector<int> list = {first, second};
                    ASSERT_EQ(comparison.Compare(rect, list), "")
                        << Describe(picture.width, picture.height, rect, list);
                }
    }
}

TEST(EffectList, BandsGiveTheSequentialBytesForLongLists)
{
    const FixedClockScope clock;
    std::mt19937 generator(5);
    std::vector<std::vector<int>> lists = {
        {3, 6, 8, 12, 13, 17},
        {1, 3, 12, 13},
        {12, 12, 17, 17, 17, 6, 6, 3, 3},
        {17, 3, 6, 8, 13, 15, 4, 5, 1, 12, 17, 3, 6, 8, 13, 15, 5},
        {6, 7, 6, 14, 12, 16, 12, 10, 3},
    };
    for (int i = 0; i < 40; ++i) {
        std::vector<int> list(1 + generator() % kMaxEffects);
        for (int& number : list)
            number = static_cast<int>(generator() % (kEffectTableSize + 2));  // a few out of range
        lists.push_back(list);
    }
    for (const Picture& picture : kPictures) {
        ListComparison comparison(picture.width, picture.height);
        for (const Rect& rect : RectanglesOf(picture, generator))
            for (const std::vector<int>& list : lists)
                ASSERT_EQ(comparison.Compare(rect, list), "")
                    << Describe(picture.width, picture.height, rect, list);
    }
}

}  // namespace
