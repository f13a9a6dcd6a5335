// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in's command-line grammar, shared by the plug-in, the frei0r filter
// and fxhost: the option table and its walk, and the effect-list reading.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framefx.h"

enum OptionFlags : int32_t {
    TakesValue = 0x001,
    FlagKind = 0x002,
    TextKind = 0x008,
    IntKind = 0x080,
    FloatKind = 0x100,
    NamedHandlerKind = 0x400,
    Int64Kind = 0x800,
};

// Destination shapes of the handler kinds.
using NamedOptionHandler = int32_t (*)(const char* name, const char* value);
using OptionHandler = void (*)(const char* value);

struct OptionEntry {
    const char* name;  // null in the row that ends a table
    int32_t flags;
    void* destination;  // variable or handler, by kind
    const char* help;
    const char* argumentName;
};

// The option names, as the table holds them and hosts write them after a "-".
namespace option_name {
constexpr const char kWidth[] = "width";
constexpr const char kHeight[] = "height";
constexpr const char kType[] = "type";
constexpr const char kEffectArray[] = "effectarray";
constexpr const char kEffectCount[] = "effectcount";
constexpr const char kBrightness[] = "brightness";
constexpr const char kContrast[] = "contrast";
constexpr const char kSaturation[] = "saturation";
constexpr const char kEffectLeft[] = "eleft";
constexpr const char kEffectTop[] = "etop";
constexpr const char kEffectWidth[] = "ewidth";
constexpr const char kEffectHeight[] = "eheight";
}  // namespace option_name

// The plug-in's options; the values land in the module-wide storage.
extern const OptionEntry OptionTable[];

// The row of `table` named `name`, or null.
const OptionEntry* FindOption(const OptionEntry* table, const char* name);

// Parses argv[1..argc-1] against OptionTable; a bad option ends the process.
void ParseOptions(int argc, char** argv);
// The same grammar over any table.
void ParseOptionsWithTable(const OptionEntry* table, int argc, char** argv);
// What ParseOptionsWithTable would end the process for, found without storing
// or ending anything: the message format of the first bad option (argv[0] and
// *offending fill it), or null when the vector parses. Handler rows count as
// accepted, since only calling them would tell.
const char* FindOptionProblem(const OptionEntry* table, int argc, char** argv,
                              const char** offending);

// The walk of FindOptionProblem, which also hands every option it accepts to
// `visit` with its row and its value (null for rows that take none).
using OptionVisitor = void (*)(void* user, const OptionEntry& row, const char* value);
const char* VisitOptions(const OptionEntry* table, int argc, char** argv, const char** offending,
                         OptionVisitor visit, void* user);

// Decimal reading for Int64Kind: clamps to the 64-bit range instead of wrapping.
int64_t ReadInt64(const char* text);

// A text made at compile time from the effect count, so that the count alone
// says how many effects the grammar's texts name.
struct BuiltText {
    char text[4 * FRAMEFX_EFFECT_COUNT + 64] = {};
    int length = 0;

    constexpr BuiltText Append(const char* more) const
    {
        BuiltText longer = *this;
        while (*more)
            longer.text[longer.length++] = *more++;
        return longer;
    }
    constexpr BuiltText Append(int number) const
    {
        char digits[12] = {};
        int count = 0;
        do
            digits[count++] = static_cast<char>('0' + number % 10);
        while ((number /= 10) > 0);
        BuiltText longer = *this;
        while (count > 0)
            longer.text[longer.length++] = digits[--count];
        return longer;
    }
};

// "1,2,...": every effect number in order.
constexpr BuiltText EveryEffectNumber()
{
    BuiltText list = BuiltText().Append(1);
    for (int number = 2; number <= FRAMEFX_EFFECT_COUNT; ++number)
        list = list.Append(",").Append(number);
    return list;
}

inline constexpr BuiltText kEveryEffectNumber = EveryEffectNumber();

// The list that an empty -effectarray stands for: every effect in order.
constexpr const char* kDefaultEffectList = kEveryEffectNumber.text;

// One comma-separated entry of an effect list: its text (up to the comma or
// the end) and the number atoi reads from it.
struct EffectListEntry {
    const char* text;
    size_t length;
    int number;
};

// Splits `text` at its commas into at most FRAMEFX_EFFECT_COUNT entries, as
// the plug-in reads -effectarray; the rest of a longer list is never read.
// Returns how many entries `entries` received (at least one).
int SplitEffectList(const char* text, EffectListEntry entries[FRAMEFX_EFFECT_COUNT]);

// The effects that a list and a count select, as an instance stores them:
// the first `count` numbers of the list, 0 past its end. Returns the count,
// or 0 for a count outside 0..FRAMEFX_EFFECT_COUNT, which selects none.
int SelectEffects(const char* text, int count, int numbers[FRAMEFX_EFFECT_COUNT]);

// Whether the plug-in, configured with argv[1..argc-1], would change frames:
// some tone value other than 0, or some selected number that is an effect.
bool ChangesFrames(int argc, char** argv);

// The effects' display names by number; entry 0 is null.
constexpr const char* kEffectNames[] = {nullptr, FRAMEFX_EFFECT_NAMES};
