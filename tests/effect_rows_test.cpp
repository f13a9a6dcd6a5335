// SPDX-License-Identifier: LGPL-2.1-or-later
// The effects' rows against what the effects do, and the editors' effect
// lists against the rows.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/effect_row.h"
#include "framefx.h"
#include "hook/grammar.h"
#include "tests/bgr_fixture.h"

namespace {

// Above 32 bits, so that only its low half could be a seed.
int64_t FixedSecond() { return 0x1'6abc'de01; }

class FixedClockScope {
public:
    FixedClockScope() { SetClockForTesting(&FixedSecond); }
    ~FixedClockScope() { SetClockForTesting(nullptr); }
    FixedClockScope(const FixedClockScope&) = delete;
    FixedClockScope& operator=(const FixedClockScope&) = delete;
};

constexpr unsigned kSeed = 4321;

// The draw rand() gives after `effect` ran on the fixture, the generator
// seeded with kSeed before it.
int DrawAfterRunning(const EffectRow& row, BgrFixture* fixture)
{
    std::srand(kSeed);
    EffectWorkspace* workspace = fixture ? fixture->workspace() : nullptr;
    CVideoEffect effect;
    EXPECT_EQ((effect.*row.routine)(workspace, workspace ? &workspace->yuv : nullptr, 0), 0);
    return std::rand();
}

int FirstDraw()
{
    std::srand(kSeed);
    return std::rand();
}

TEST(EffectRows, EffectTableHoldsTheRowsRoutinesByNumber)
{
    EXPECT_EQ(EffectTable[0], nullptr);
    for (const EffectRow& row : kEffectRows) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(row.routine, nullptr);
        EXPECT_EQ(EffectTable[row.number], row.routine);
        EXPECT_EQ(FindEffectRow(row.number), &row);
    }
    for (int number : {0, -1, kMaxEffects + 1})
        EXPECT_EQ(FindEffectRow(number), nullptr) << number;
}

// An empty -effectarray stands for every effect in number order, and the
// count's help gives the range the rows make.
TEST(EffectRows, DefaultListAndCountRangeFollowTheRows)
{
    EffectListEntry entries[FRAMEFX_EFFECT_COUNT];
    ASSERT_EQ(SplitEffectList(kDefaultEffectList, entries), kMaxEffects);
    for (const EffectRow& row : kEffectRows)
        EXPECT_EQ(entries[row.number - 1].number, row.number);
    const OptionEntry* count = FindOption(OptionTable, option_name::kEffectCount);
    ASSERT_NE(count, nullptr);
    const std::string help = count->help;
    EXPECT_EQ(help.substr(help.rfind(' ') + 1), "0.." + std::to_string(kMaxEffects));
}

// Every routine given a null workspace returns 0 and leaves the generator
// as it was: neither a draw nor a seed (the clock is fixed, so that a seed
// from it would show).
TEST(EffectRows, NullWorkspaceDoesNothing)
{
    const FixedClockScope clock;
    const int firstDraw = FirstDraw();
    for (const EffectRow& row : kEffectRows)
        EXPECT_EQ(DrawAfterRunning(row, nullptr), firstDraw) << row.name;
}

// An effect draws random numbers exactly where its row says so.
TEST(EffectRows, DrawingRandomNumbersAsTheRowsSay)
{
    const FixedClockScope clock;
    const int firstDraw = FirstDraw();
    for (const EffectRow& row : kEffectRows) {
        BgrFixture fixture(16, 9);
        fixture.FillRandom(static_cast<uint32_t>(row.number));
        const bool drew = DrawAfterRunning(row, &fixture) != firstDraw;
        EXPECT_EQ(drew, row.drawsRandomNumbers) << row.name;
    }
}

// ---- The editors' descriptions of the frei0r filter ----------------------

std::string SourceFile(const std::string& path)
{
    std::ifstream file(std::string(FRAMEFX_SOURCE_DIR) + "/" + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What both editors offer: no effect, then every effect by its name in
// lower case, in number order.
std::vector<std::string> EditorChoices()
{
    std::vector<std::string> choices = {""};
    for (const EffectRow& row : kEffectRows)
        choices.push_back(Lower(row.name));
    return choices;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

class EditorDescriptions : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        GTEST_SKIP() << "the source tree is not at hand under wine";
#endif
    }
};

TEST_F(EditorDescriptions, KdenliveListsEveryEffectInNumberOrder)
{
    const std::string xml = SourceFile("frei0r/kdenlive/frei0r_framefx.xml");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(
        xml, found,
        std::regex(R"re(<parameter type="list" name="effects"[^>]* paramlist="([^"]*)">\s*)re"
                   R"re(<paramlistdisplay>([^<]*)</paramlistdisplay>)re")))
        << "no effects list with its display names";
    EXPECT_EQ(Split(found[1].str(), ';'), EditorChoices());
    EXPECT_EQ(Split(found[2].str(), ',').size(), EditorChoices().size())
        << "one display name per choice";
}

TEST_F(EditorDescriptions, ShotcutListsEveryEffectInNumberOrder)
{
    const std::string qml = SourceFile("frei0r/shotcut/framefx/ui.qml");
    const std::regex element(
        R"re(ListElement \{\s*text: qsTr\('[^']+'\)\s*value: '(\w*)'\s*\})re");
    std::vector<std::string> values;
    for (auto it = std::sregex_iterator(qml.begin(), qml.end(), element);
         it != std::sregex_iterator(); ++it)
        values.push_back((*it)[1].str());
    EXPECT_EQ(values, EditorChoices());
}

}  // namespace
