// SPDX-License-Identifier: LGPL-2.1-or-later
#include "hook/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/mem.h>
}

// Turns an argument vector into option values and answers questions about such a vector without
// storing anything. Parsing, visiting and problem finding share one walker, WalkOptions, and
// differ only in the callback that takes each option, so they agree on the grammar. ParseOptions
// writes through the table's destination pointers into these variables, which keep their values
// from one parse to the next. Text values are copied into a mutex-guarded list that counts
// holders, and a copy is freed when its last holder returns it.
int32_t optionWidth = 0;
int32_t optionHeight = 0;
int32_t optionType = 0;
const char* optionEffectArray = "";
int32_t optionEffectCount = 0;
int32_t optionBrightness = 0;
int32_t optionContrast = 0;
int32_t optionSaturation = 0;
int32_t optionEffectLeft = 0;
int32_t optionEffectTop = 0;
int32_t optionEffectWidth = 0;
int32_t optionEffectHeight = 0;

namespace {
constexpr int32_t kIntOption = TakesValue | IntKind;
constexpr int32_t kTextOption = TakesValue | TextKind;
constexpr BuiltText kEffectCountHelp =
    BuiltText().Append("how many listed effects to apply, 0..").Append(FRAMEFX_EFFECT_COUNT);
using namespace option_name;
}  // namespace

// StoreOption casts each destination by the row's kind, so the kind and the variable's type must
// agree. ChangesFrames recognizes rows by destination address, and the null name in the last row
// is what ends FindOption's search.
const OptionEntry OptionTable[] = {
    {kWidth, kIntOption, &optionWidth, "frame width in pixels", "pixels"},
    {kHeight, kIntOption, &optionHeight, "frame height in pixels", "pixels"},
    {kType, kIntOption, &optionType, "effect type, 0..100 (stored only)", "type"},
    {kEffectArray, kTextOption, &optionEffectArray, "effect numbers separated by commas",
     "list"},
    {kEffectCount, kIntOption, &optionEffectCount, kEffectCountHelp.text, "count"},
    {kBrightness, kIntOption, &optionBrightness, "brightness added to luma", "value"},
    {kContrast, kIntOption, &optionContrast, "contrast in percent above 100", "value"},
    {kSaturation, kIntOption, &optionSaturation, "saturation in percent above 100", "value"},
    {kEffectLeft, kIntOption, &optionEffectLeft, "first column of the effect rectangle", "column"},
    {kEffectTop, kIntOption, &optionEffectTop, "first row of the effect rectangle", "row"},
    {kEffectWidth, kIntOption, &optionEffectWidth, "effect rectangle width, 0 for the frame's",
     "pixels"},
    {kEffectHeight, kIntOption, &optionEffectHeight, "effect rectangle height, 0 for the frame's",
     "pixels"},
    {nullptr, 0, nullptr, nullptr, nullptr},
};

// Reads optional white space, one optional sign and then digits up to the first other character;
// text without digits gives 0. Values beyond the 64-bit range clamp to INT64_MIN or INT64_MAX.
int64_t ReadInt64(const char* text)
{
    constexpr uint64_t kLimitBeforeDigit = INT64_MAX / 10;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Unsigned, so that a wrap is observable rather than undefined.
    uint64_t accumulator = 0;
    bool overflow = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Above 922337203685477580 the multiplication by ten alone passes INT64_MAX. The flag
        // stays set through later digits, because the wrapped accumulator no longer means
        // anything.
        if (accumulator > kLimitBeforeDigit)
            overflow = true;
        const uint64_t next = accumulator * 10 + static_cast<uint64_t>(*text - '0');
        // Catches the last digit at the limit: 922337203685477580 followed by 7 is INT64_MAX and
        // fits, but followed by 8 it turns negative as a signed number.
        if (static_cast<int64_t>(next) < static_cast<int64_t>(accumulator))
            overflow = true;
        accumulator = next;
    }
    if (overflow)
        return negative ? INT64_MIN : INT64_MAX;
    return negative ? -static_cast<int64_t>(accumulator) : static_cast<int64_t>(accumulator);
}

namespace {

// A copied option text, which follows the record in the same allocation, its
// holders, and the next copy still held. A plain list, never destroyed:
// instances may be released while the process exits.
struct CountedText {
    CountedText* next;
    int32_t holders;
    // The characters start right behind the record, so one av_free releases both.
    char* text() { return reinterpret_cast<char*>(this + 1); }
};

CountedText* countedTexts = nullptr;
// Guards the list links and the holder counts.
std::mutex countedTextsMutex;

// The record of a text the parser copied, or null; with the mutex held.
CountedText** FindCountedText(const char* text)
{
    for (CountedText** link = &countedTexts; *link; link = &(*link)->next)
        if ((*link)->text() == text)
            return link;
    return nullptr;
}

// A new counted copy without holders, or null, as av_strdup gives, for no
// value or no memory.
const char* CopyOptionText(const char* value)
{
    if (!value)
        return nullptr;
    const size_t length = std::strlen(value);
    auto* copy = static_cast<CountedText*>(av_malloc(sizeof(CountedText) + length + 1));
    if (!copy)
        return nullptr;
    // The count starts at zero because SetOptionText borrows the copy for the variable that
    // receives it.
    copy->holders = 0;
    std::memcpy(copy->text(), value, length + 1);
    std::lock_guard<std::mutex> lock(countedTextsMutex);
    copy->next = countedTexts;
    countedTexts = copy;
    return copy->text();
}

}  // namespace

void BorrowOptionText(const char* text)
{
    std::lock_guard<std::mutex> lock(countedTextsMutex);
    if (CountedText** link = FindCountedText(text))
        ++(*link)->holders;
}

void ReturnOptionText(const char* text)
{
    std::lock_guard<std::mutex> lock(countedTextsMutex);
    CountedText** link = FindCountedText(text);
    // An uncounted text has no link and is left alone. With two holders, the first return leaves 1
    // and keeps the copy; the second reaches 0 and goes on to unlink and free it.
    if (!link || --(*link)->holders > 0)
        return;
    CountedText* unused = *link;
    *link = unused->next;
    av_free(unused);
}

void SetOptionText(const char** variable, const char* text)
{
    // Borrowing before returning matters when the variable already holds this very text: the count
    // goes 1, 2, 1, where the other order would free it while still in use.
    BorrowOptionText(text);
    const char* previous = *variable;
    *variable = text;
    ReturnOptionText(previous);
}

namespace {

// Both formats take the program name and then the offending argument, in the order
// ParseOptionsWithTable passes them.
constexpr const char* kUnrecognizedOption = "%s: unrecognized option '%s'\n";
constexpr const char* kMissingArgument = "%s: missing argument for option '%s'\n";

}  // namespace

const OptionEntry* FindOption(const OptionEntry* table, const char* name)
{
    for (const OptionEntry* row = table; row->name; ++row)
        if (std::strcmp(row->name, name) == 0)
            return row;
    return nullptr;
}

namespace {

// Walks the argument vector by the grammar and hands every option, with its
// row, its name and its value, to `take`, which returns false to reject it as
// unrecognized. Returns the message of the first problem, with the argument
// that caused it in *offending, or null.
template <typename Take>
const char* WalkOptions(const OptionEntry* table, int argc, char** argv, const char** offending,
                        Take take)
{
    bool handlingOptions = true;
    int index = 1;
    while (index < argc) {
        const char* argument = argv[index++];
        // Plain arguments and a lone "-" are skipped, not reported, and so is everything after
        // "--".
        if (!handlingOptions || argument[0] != '-' || argument[1] == '\0')
            continue;
        if (std::strcmp(argument, "--") == 0) {
            handlingOptions = false;
            continue;
        }
        *offending = argument;
        const char* name = argument + 1;
        const OptionEntry* row = FindOption(table, name);
        // A table may have a row named "default" that takes any name not found otherwise; the
        // callback still receives the name as typed.
        if (!row)
            row = FindOption(table, "default");
        if (!row)
            return kUnrecognizedOption;
        const char* value = nullptr;
        if (row->flags & TakesValue) {
            if (index >= argc)
                return kMissingArgument;
            // The next argument is the value whatever it looks like, so a negative number such as
            // -5 works, and a "--" here does not end the options.
            value = argv[index++];
        }
        if (!take(*row, name, value))
            return kUnrecognizedOption;
    }
    *offending = nullptr;
    return nullptr;
}

// The first kind bit in this order decides.
bool StoreOption(const OptionEntry& row, const char* name, const char* value)
{
    const int32_t flags = row.flags;
    if (flags & TextKind) {
        // The previous copy is returned here, so repeating an option does not pile up texts.
        SetOptionText(static_cast<const char**>(row.destination), CopyOptionText(value));
    } else if (flags & FlagKind) {
        *static_cast<int32_t*>(row.destination) = 1;
    } else if (flags & IntKind) {
        *static_cast<int32_t*>(row.destination) = atoi(value);
    } else if (flags & Int64Kind) {
        *static_cast<int64_t*>(row.destination) = ReadInt64(value);
    } else if (flags & FloatKind) {
        *static_cast<float*>(row.destination) = static_cast<float>(atof(value));
    } else if (flags & NamedHandlerKind) {
        // A negative result rejects the option, which the walker reports as unrecognized; the
        // plain handler below has no way to reject.
        return reinterpret_cast<NamedOptionHandler>(row.destination)(name, value) >= 0;
    } else {
        reinterpret_cast<OptionHandler>(row.destination)(value);
    }
    return true;
}

}  // namespace

void ParseOptionsWithTable(const OptionEntry* table, int argc, char** argv)
{
    const char* offending = nullptr;
    // Options are stored as the walk reaches them, so those before the offending one have already
    // taken effect when the process exits.
    if (const char* problem = WalkOptions(table, argc, argv, &offending, StoreOption)) {
        fprintf(stderr, problem, argv[0] ? argv[0] : "", offending);
        exit(1);
    }
}

void ParseOptions(int argc, char** argv)
{
    ParseOptionsWithTable(OptionTable, argc, argv);
}

const char* VisitOptions(const OptionEntry* table, int argc, char** argv, const char** offending,
                         OptionVisitor visit, void* user)
{
    // The visitor cannot reject an option. It has already been called for the options before a
    // problem when that problem is returned.
    return WalkOptions(table, argc, argv, offending,
                       [visit, user](const OptionEntry& row, const char*, const char* value) {
                           visit(user, row, value);
                           return true;
                       });
}

const char* FindOptionProblem(const OptionEntry* table, int argc, char** argv,
                              const char** offending)
{
    // Accepts every option without calling handlers, so a rejection that only a named handler
    // would give is not found here.
    return WalkOptions(table, argc, argv, offending,
                       [](const OptionEntry&, const char*, const char*) { return true; });
}

// Entries point into the given text, which must outlive them. "3,,7" gives the numbers 3, 0 and 7
// with lengths 1, 0 and 1, and an empty text still gives one entry, 0 with length 0. Pieces past
// FRAMEFX_EFFECT_COUNT are dropped.
int SplitEffectList(const char* text, EffectListEntry entries[FRAMEFX_EFFECT_COUNT])
{
    int count = 0;
    for (const char* piece = text; count < FRAMEFX_EFFECT_COUNT;) {
        const char* comma = std::strchr(piece, ',');
        // atoi stops at the comma that ends the piece.
        entries[count++] = {piece, comma ? static_cast<size_t>(comma - piece) : std::strlen(piece),
                            atoi(piece)};
        if (!comma)
            break;
        piece = comma + 1;
    }
    return count;
}

int SelectEffects(const char* text, int count, int numbers[FRAMEFX_EFFECT_COUNT])
{
    EffectListEntry entries[FRAMEFX_EFFECT_COUNT];
    const int pieces = SplitEffectList(text, entries);
    // A count out of range selects nothing and leaves the numbers unwritten, rather than being
    // clamped.
    if (count < 0 || count > FRAMEFX_EFFECT_COUNT)
        return 0;
    for (int i = 0; i < count; ++i)
        numbers[i] = i < pieces ? entries[i].number : 0;
    return count;
}

// Tells from the arguments alone whether a tone value or a selected effect would alter the
// picture, leaving the option variables untouched. Size, type and rectangle play no part in the
// answer.
bool ChangesFrames(int argc, char** argv)
{
    // The last value of each option, as the storage would hold it.
    struct Values {
        const char* effectArray = "";
        int effectCount = 0;
        // Each later value overwrites the earlier one, so a brightness of 5 followed by 0 counts
        // as no change.
        bool tone[3] = {};
    } values;
    const auto keep = [](void* user, const OptionEntry& row, const char* value) {
        auto* read = static_cast<Values*>(user);
        if (row.destination == &optionEffectArray)
            read->effectArray = value;
        else if (row.destination == &optionEffectCount)
            read->effectCount = atoi(value);
        else if (row.destination == &optionBrightness)
            read->tone[0] = atoi(value) != 0;
        else if (row.destination == &optionContrast)
            read->tone[1] = atoi(value) != 0;
        else if (row.destination == &optionSaturation)
            read->tone[2] = atoi(value) != 0;
    };
    const char* offending = nullptr;
    // The returned problem is not used: the answer then rests on the options read before it.
    VisitOptions(OptionTable, argc, argv, &offending, keep, &values);
    if (values.tone[0] || values.tone[1] || values.tone[2])
        return true;
    int numbers[FRAMEFX_EFFECT_COUNT];
    // An empty list means the default one, but a count of 0 still selects nothing from it.
    const char* list = values.effectArray[0] ? values.effectArray : kDefaultEffectList;
    const int selected = SelectEffects(list, values.effectCount, numbers);
    for (int i = 0; i < selected; ++i)
        if (numbers[i] >= 1 && numbers[i] <= FRAMEFX_EFFECT_COUNT)
            return true;
    return false;
}
