// SPDX-License-Identifier: LGPL-2.1-or-later
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hook/options.h"
#include "hook/argument_vector.h"

namespace {

// Options after the plug-in's name, which the messages show.
class Arguments : public ArgumentVector {
public:
    // Tests the option parser, the ownership of the texts it copies, its 64-bit number reader and
    // the check whether arguments would change frames. Most tests build an argument vector with
    // the plug-in's name in front, parse it against a table and compare the destinations
    // afterwards. Those destinations are global, either `parsed` or the module-wide option
    // variables, so the fixtures reset or restore them around each test and loops over cases set
    // them again. Option texts may be owned by the parser, so they are replaced and released
    // through its own functions and not by plain assignment.
    Arguments(std::initializer_list<const char*> options) : ArgumentVector("fx.so", options) {}
};

// Destinations of a table with every kind of row.
struct Parsed {
    // Starting at -5 tells an untouched destination from a flag that was set (1) and from a number
    // without digits (0).
    int32_t flag = -5;
    int32_t number = -5;
    const char* text = "initial";
    float real = -5.0f;
    int64_t big = -5;
    std::vector<std::string> namedCalls;
    std::vector<std::string> plainCalls;
};
// Global because the tables below hold the addresses of its members; it must be assigned to and
// never replaced by another object.
Parsed parsed;

// Back to the initial values, giving up the text the parser copied.
void ResetParsed()
{
    // Has to come before the assignment, which overwrites the pointer and would leak a text the
    // parser had copied.
    SetOptionText(&parsed.text, nullptr);
    parsed = Parsed();
}

int32_t NamedHandler(const char* name, const char* value)
{
    // The call is recorded before the verdict, so a rejected value shows up in namedCalls too.
    parsed.namedCalls.push_back(std::string(name) + "=" + value);
    // A negative result makes the parser end the process with the message for an unrecognized
    // option; the death test uses the value "reject" for that.
    return std::string(value) == "reject" ? -1 : 0;
}

void PlainHandler(const char* value)
{
    // A row without TakesValue calls its handler with null, which must not reach the std::string
    // constructor.
    parsed.plainCalls.push_back(value ? value : "(none)");
}

// Table rows keep destinations of every type in one pointer, so handlers are cast to void*. One
// overload for each signature makes a handler of another shape fail to compile instead of being
// called with the wrong arguments.
void* Handler(int32_t (*handler)(const char*, const char*))
{
    return reinterpret_cast<void*>(handler);
}
void* Handler(void (*handler)(const char*))
{
    return reinterpret_cast<void*>(handler);
}

// The parser picks the type of the destination from the kind bits alone, so bits and pointer must
// agree in each row. A row with no kind bit is a plain handler, and the row with the null name
// ends the table.
const OptionEntry kEveryKind[] = {
    {"text", TakesValue | TextKind, &parsed.text, "", ""},
    {"flag", FlagKind, &parsed.flag, "", ""},
    {"int", TakesValue | IntKind, &parsed.number, "", ""},
    {"big", TakesValue | Int64Kind, &parsed.big, "", ""},
    {"real", TakesValue | FloatKind, &parsed.real, "", ""},
    {"named", TakesValue | NamedHandlerKind, Handler(NamedHandler), "", ""},
    {"plain", TakesValue, Handler(PlainHandler), "", ""},
    {"bare", 0, Handler(PlainHandler), "", ""},
    // Several kind bits: the first of text, flag, int, int64, float, named wins.
    {"textflag", TakesValue | TextKind | FlagKind, &parsed.text, "", ""},
    {"flagint", TakesValue | FlagKind | IntKind, &parsed.flag, "", ""},
    {"intbig", TakesValue | IntKind | Int64Kind, &parsed.number, "", ""},
    {"bigreal", TakesValue | Int64Kind | FloatKind, &parsed.big, "", ""},
    {"realnamed", TakesValue | FloatKind | NamedHandlerKind, &parsed.real, "", ""},
    // Bits outside the seven mean nothing.
    {"unusedbits", TakesValue | IntKind | 0x004 | 0x040 | 0x1000, &parsed.number, "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr},
};

// The row named "default" catches options that no other row matches; "-int" must still reach its
// own row.
const OptionEntry kWithDefault[] = {
    {"int", TakesValue | IntKind, &parsed.number, "", ""},
    {"default", TakesValue | NamedHandlerKind, Handler(NamedHandler), "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr},
};

// Holds one command line and the complete state expected after it, so a case also fails when an
// option writes to a destination it should leave alone. The braces must initialise the object
// directly: the array behind an initializer_list lives as long as the list it was made for, and a
// copy does not prolong it.
struct GrammarCase {
    const char* what;
    std::initializer_list<const char*> options;
    int32_t flag;
    int32_t number;
    std::string text;
    std::vector<std::string> namedCalls;
    std::vector<std::string> plainCalls;
};

class OptionGrammar : public testing::Test {
protected:
    void SetUp() override { ResetParsed(); }
    void TearDown() override { ResetParsed(); }
};

TEST_F(OptionGrammar, StoresByKindAndSkipsWhatIsNoOption)
{
    // A value is taken without looking at it: in "-int -text 5" the number comes from "-text" and
    // is 0, and the 5 left over is skipped as a non-option. After "--" not even the unknown
    // "-nosuch" is an error.
    const GrammarCase cases[] = {
        {"nothing", {}, -5, -5, "initial", {}, {}},
        {"int", {"-int", "640"}, -5, 640, "initial", {}, {}},
        {"non-options and a lone hyphen are skipped",
         {"foo", "-", "-int", "5", "bar"}, -5, 5, "initial", {}, {}},
        {"two hyphens end option handling", {"--", "-int", "5", "-nosuch"}, -5, -5, "initial",
         {}, {}},
        {"a value may begin with a hyphen", {"-int", "-20"}, -5, -20, "initial", {}, {}},
        {"an option name is taken as a value", {"-int", "-text", "5"}, -5, 0, "initial", {}, {}},
        {"digits then text", {"-int", "12abc"}, -5, 12, "initial", {}, {}},
        {"no digits", {"-int", "abc"}, -5, 0, "initial", {}, {}},
        {"white space and sign", {"-int", " \t+77"}, -5, 77, "initial", {}, {}},
        {"last occurrence wins", {"-int", "320", "-int", "640"}, -5, 640, "initial", {}, {}},
        {"text", {"-text", "3,,5,"}, -5, -5, "3,,5,", {}, {}},
        {"empty text", {"-text", ""}, -5, -5, "", {}, {}},
        {"flag takes no value", {"-flag", "-int", "3"}, 1, 3, "initial", {}, {}},
        {"named handler gets name and value", {"-named", "v"}, -5, -5, "initial", {"named=v"},
         {}},
        {"plain handler gets the value", {"-plain", "v", "-bare"}, -5, -5, "initial", {},
         {"v", "(none)"}},
        {"text before flag", {"-textflag", "t"}, -5, -5, "t", {}, {}},
        {"flag before int", {"-flagint", "7"}, 1, -5, "initial", {}, {}},
        {"int before int64", {"-intbig", "7"}, -5, 7, "initial", {}, {}},
        {"unused bits", {"-unusedbits", "9"}, -5, 9, "initial", {}, {}},
    };
    for (const GrammarCase& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, not for each case, so without this the values of one
        // case would leak into the next.
        ResetParsed();
        Arguments arguments(c.options);
        ParseOptionsWithTable(kEveryKind, arguments.argc(), arguments.argv());
        EXPECT_EQ(parsed.flag, c.flag);
        EXPECT_EQ(parsed.number, c.number);
        // The std::string on one side makes this compare characters, not addresses.
        EXPECT_EQ(parsed.text, c.text);
        EXPECT_EQ(parsed.namedCalls, c.namedCalls);
        EXPECT_EQ(parsed.plainCalls, c.plainCalls);
    }
}

TEST_F(OptionGrammar, WideKinds)
{
    // "-bigreal" and "-realnamed" write to the same variables as "-big" and "-real" and come
    // later, so their values are the ones left. This parse shows which kind wins when a row has
    // several.
    Arguments arguments({"-real", "0.1", "-big", "9223372036854775808", "-bigreal", "-12",
                         "-realnamed", "2.5"});
    ParseOptionsWithTable(kEveryKind, arguments.argc(), arguments.argv());
    EXPECT_EQ(parsed.big, -12);  // int64 before float
    EXPECT_EQ(parsed.real, 2.5f);  // float before named handler
    EXPECT_TRUE(parsed.namedCalls.empty());

    // Without the later options the first two values can be seen. 9223372036854775808 is one more
    // than an int64_t holds and is clamped to the maximum.
    Arguments single({"-real", "0.1", "-big", "9223372036854775808"});
    ParseOptionsWithTable(kEveryKind, single.argc(), single.argv());
    EXPECT_EQ(parsed.real, 0.1f);  // atof narrowed to single precision
    EXPECT_EQ(parsed.big, std::numeric_limits<int64_t>::max());
}

TEST_F(OptionGrammar, TextIsAFreshCopy)
{
    Arguments arguments({"-text", "1,2"});
    ParseOptionsWithTable(kEveryKind, arguments.argc(), arguments.argv());
    EXPECT_STREQ(parsed.text, "1,2");
    // Compares addresses: argv()[2] is the value itself, after the plug-in's name and "-text".
    EXPECT_NE(parsed.text, arguments.argv()[2]);
}

// Every read below of a text that was freed too early is an AddressSanitizer
// report; the texts freed in time are what its leak checker and valgrind see.
TEST_F(OptionGrammar, ReplacedTextsLiveWhileBorrowed)
{
    Arguments first({"-text", "first"});
    ParseOptionsWithTable(kEveryKind, first.argc(), first.argv());
    const char* borrowed = parsed.text;
    // Borrowed twice, so that the first return below still leaves one borrower and the text must
    // stay readable.
    BorrowOptionText(borrowed);
    BorrowOptionText(borrowed);
    // Replaces the text twice in one parse. "second" has no borrower and can go as soon as "third"
    // arrives, while "first" has to wait for its two returns.
    Arguments second({"-text", "second", "-text", "third"});
    ParseOptionsWithTable(kEveryKind, second.argc(), second.argv());
    EXPECT_STREQ(parsed.text, "third");
    ReturnOptionText(borrowed);
    EXPECT_STREQ(borrowed, "first");
    // The last borrower is gone and the variable holds another text, so `borrowed` may not be read
    // from here on.
    ReturnOptionText(borrowed);

    // The variable's own text outlives its borrowers.
    BorrowOptionText(parsed.text);
    ReturnOptionText(parsed.text);
    EXPECT_STREQ(parsed.text, "third");

    // Texts the parser did not copy are left alone.
    const char* constant = "constant";
    // Stores the pointer itself, as the address comparison at the end of the test shows; borrowing
    // and returning such a text must have no effect, and neither must returning null.
    SetOptionText(&parsed.text, constant);
    BorrowOptionText(constant);
    ReturnOptionText(constant);
    ReturnOptionText(nullptr);
    EXPECT_EQ(parsed.text, constant);
}

TEST_F(OptionGrammar, DefaultRowTakesUnknownOptionsUnderTheirOwnName)
{
    Arguments arguments({"-int", "4", "-colour", "red"});
    ParseOptionsWithTable(kWithDefault, arguments.argc(), arguments.argv());
    EXPECT_EQ(parsed.number, 4);
    // The handler is given "colour", the name as typed without its hyphen, and not "default".
    EXPECT_EQ(parsed.namedCalls, std::vector<std::string>{"colour=red"});
}

// The message is the whole text expected on standard error, including the line end.
struct FailureCase {
    const OptionEntry* table;
    std::initializer_list<const char*> options;
    const char* message;
};

using OptionGrammarDeathTest = OptionGrammar;

TEST_F(OptionGrammarDeathTest, BadOptionsEndTheProcessWithAMessage)
{
    // Only one hyphen is taken off and case matters, so "--int" and "-Int" are unknown, and the
    // message repeats the option as typed. A rejected value reads like an unknown option. An
    // option that ends the line without its value is reported as missing an argument, even when
    // only the default row matches it.
    const FailureCase cases[] = {
        {kEveryKind, {"--int", "5"}, "fx.so: unrecognized option '--int'\n"},
        {kEveryKind, {"-Int", "5"}, "fx.so: unrecognized option '-Int'\n"},
        {kEveryKind, {"-int", "5", "x", "-nosuch"}, "fx.so: unrecognized option '-nosuch'\n"},
        {kEveryKind, {"-named", "reject"}, "fx.so: unrecognized option '-named'\n"},
        {kWithDefault, {"-colour", "reject"}, "fx.so: unrecognized option '-colour'\n"},
        {kEveryKind, {"-int"}, "fx.so: missing argument for option '-int'\n"},
        {kEveryKind, {"-int", "5", "-text"}, "fx.so: missing argument for option '-text'\n"},
        {kWithDefault, {"-colour"}, "fx.so: missing argument for option '-colour'\n"},
        {OptionTable, {"--width", "5"}, "fx.so: unrecognized option '--width'\n"},
        {OptionTable, {"-Width", "5"}, "fx.so: unrecognized option '-Width'\n"},
        {OptionTable, {"-height", "5", "-width"}, "fx.so: missing argument for option '-width'\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.message);
        Arguments arguments(c.options);
        // The statement runs in a child process, so the exit and the values stored before it do
        // not touch this one. Wrapping the message in a Matcher asks for an exact match; a bare
        // string would be taken as a regular expression and could match just a part.
        EXPECT_EXIT(ParseOptionsWithTable(c.table, arguments.argc(), arguments.argv()),
                    testing::ExitedWithCode(1),
                    testing::Matcher<const std::string&>(std::string(c.message)));
    }
}

// The module-wide option variables, saved and restored around each test.
class PluginOptions : public testing::Test {
protected:
    void SetUp() override { saved_ = Snapshot(); }
    void TearDown() override { Restore(saved_); }

    // The text is kept as a borrowed pointer, so each Snapshot needs exactly one Restore to give
    // it back.
    struct Values {
        int32_t integers[11];
        const char* effectArray;
    };
    // Numbers the integer variables 0 to 10 so that tests can loop over them. The index is not
    // checked, and the `integer` column of the option test depends on this order.
    static int32_t* Integer(int index)
    {
        int32_t* const variables[] = {&optionWidth,       &optionHeight,     &optionType,
                                      &optionEffectCount, &optionBrightness, &optionContrast,
                                      &optionSaturation,  &optionEffectLeft, &optionEffectTop,
                                      &optionEffectWidth, &optionEffectHeight};
        return variables[index];
    }
    static Values Snapshot()
    {
        Values values;
        for (int i = 0; i < 11; ++i)
            values.integers[i] = *Integer(i);
        values.effectArray = optionEffectArray;
        // Without the borrow, a test that parses a new effect list could free the text saved here.
        BorrowOptionText(values.effectArray);
        return values;
    }
    static void Restore(const Values& values)
    {
        for (int i = 0; i < 11; ++i)
            *Integer(i) = values.integers[i];
        // The text goes back into the variable before the borrow ends; the other way round it
        // could be freed while nothing holds it.
        SetOptionText(&optionEffectArray, values.effectArray);
        ReturnOptionText(values.effectArray);
    }

private:
    Values saved_;
};

// The table's twelve options in the order help texts list them, each storing
// the value after it in its own variable and in no other.
TEST_F(PluginOptions, EachOptionStoresItsValueInItsOwnVariable)
{
    struct Row {
        const char* name;
        int integer;  // its variable among Integer(0 .. 10), or -1 for the effect list
    };
    const Row expected[] = {
        {"width", 0},      {"height", 1},   {"type", 2},       {"effectarray", -1},
        {"effectcount", 3}, {"brightness", 4}, {"contrast", 5}, {"saturation", 6},
        {"eleft", 7},      {"etop", 8},     {"ewidth", 9},     {"eheight", 10},
    };
    int row = 0;
    for (; OptionTable[row].name; ++row) {
        // Stops the loop before `expected` is read past its twelve rows if the table has grown.
        ASSERT_LT(row, 12);
        EXPECT_STREQ(OptionTable[row].name, expected[row].name);
    }
    EXPECT_EQ(row, 12);
    for (const Row& option : expected) {
        SCOPED_TRACE(option.name);
        // A different value in each variable shows a write to the wrong one as well as a missing
        // write.
        for (int i = 0; i < 11; ++i)
            *Integer(i) = 1000 + i;
        SetOptionText(&optionEffectArray, "9");
        // A named string, because c_str() must stay valid until the parse is over.
        const std::string dashed = std::string("-") + option.name;
        // 37 serves both kinds: the integers store the number and the effect list the text "37".
        Arguments arguments({dashed.c_str(), "37"});
        ParseOptions(arguments.argc(), arguments.argv());
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(*Integer(i), i == option.integer ? 37 : 1000 + i) << "variable " << i;
        EXPECT_STREQ(optionEffectArray, option.integer < 0 ? "37" : "9");
    }
}

TEST_F(PluginOptions, ParsingChangesOnlyTheNamedOptions)
{
    for (int i = 0; i < 11; ++i)
        *Integer(i) = 1000 + i;
    SetOptionText(&optionEffectArray, "9");
    Arguments arguments({"-width", "640", "-height", "480"});
    ParseOptions(arguments.argc(), arguments.argv());
    EXPECT_EQ(optionWidth, 640);
    EXPECT_EQ(optionHeight, 480);
    // Starts at 2 because 0 and 1 are the width and height just set.
    for (int i = 2; i < 11; ++i)
        EXPECT_EQ(*Integer(i), 1000 + i);
    EXPECT_STREQ(optionEffectArray, "9");

    Arguments none({});
    ParseOptions(none.argc(), none.argv());
    // With a count of 0 there is not even a name to skip; the call must return and leave the
    // values as they are.
    ParseOptions(0, none.argv());
    EXPECT_EQ(optionWidth, 640);
}

TEST(ReadInt64, ClampsToTheRangeAndStopsAtTheFirstNonDigit)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Besides the limits and their neighbours, the table has 18446744073709551616, which is 2 to
    // the 64th and would wrap to 0 in unsigned 64-bit arithmetic. 922337203685477580 is the
    // maximum divided by 10, so a reader that clamps one digit too early fails on it. A space or
    // second sign after the sign ends the number before any digit, which gives 0.
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {" +42", 42},
        {"\t-0012x", -12},
        {"\n\v\f\r 5", 5},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"- 5", 0},
        {"++5", 0},
        {"7 8", 7},
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"9223372036854775809", kMax},
        {"18446744073709551616", kMax},
        {"99999999999999999999999", kMax},
        {"-9223372036854775807", -kMax},
        {"-9223372036854775808", kMin},
        {"-9223372036854775809", kMin},
        {"-99999999999999999999999", kMin},
        {"922337203685477580", 922337203685477580},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadInt64(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace

namespace {

// What the frei0r filter and fxhost read from arguments to pass frames by
// untouched: the last value of each option, the default list, the count's range.
TEST(ChangesFrames, FollowsTheValuesTheInstanceWouldStore)
{
    // One past the highest effect number, and also one past the highest count that is accepted, so
    // it serves in both places below.
    const std::string pastTheLastEffect = std::to_string(FRAMEFX_EFFECT_COUNT + 1);
    const struct {
        std::vector<std::string> options;
        bool changes;
    } cases[] = {
        {{}, false},
        {{"-effectcount", "1"}, true},  // the default list's first effect
        {{"-effectarray", "0," + pastTheLastEffect + ",x", "-effectcount", "3"}, false},
        {{"-effectarray", "0,5", "-effectcount", "2"}, true},
        {{"-effectarray", "5", "-effectcount", "2"}, true},
        {{"-effectarray", "5", "-effectcount", pastTheLastEffect}, false},
        {{"-effectarray", "5", "-effectcount", "-1"}, false},
        {{"-effectarray", "5", "-effectcount", "1", "-effectcount", "0"}, false},
        {{"-saturation", "1"}, true},
        {{"-brightness", "3", "-brightness", "0"}, false},
        {{"--", "-contrast", "7"}, false},
        {{"-width", "16", "-height", "8", "-type", "3", "-ewidth", "4"}, false},
    };
    for (const auto& c : cases) {
        // The name takes the first place, since options are read from the second argument on.
        std::vector<std::string> texts = {"fx.so"};
        texts.insert(texts.end(), c.options.begin(), c.options.end());
        ArgumentVector arguments(texts);
        std::string shown;
        for (const std::string& option : c.options)
            shown += option + " ";
        EXPECT_EQ(ChangesFrames(arguments.argc(), arguments.argv()), c.changes) << shown;
    }
}

}  // namespace
