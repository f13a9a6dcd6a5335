// SPDX-License-Identifier: LGPL-2.1-or-later
// The typed API's settings: their defaults and ranges, the effect-list
// reader, the option text read into them, and the facts of each effect.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/effect_row.h"
#include "framefx.h"
#include "hook/grammar.h"
#include "hook/typed_api.h"

extern "C" {
#include <libavutil/mem.h>
}

// Fills, checks and reads settings records, and answers questions about single effects.
// FramefxParseEffectList strictly reads a list of effect numbers or names; FramefxApplyOptions
// splits option text into words, has VisitOptions collect the values and merges them into a copy
// of the record. Both write to the caller's record only once everything has passed. An effect
// number counts as known when FramefxEffectName finds a name for it. Failures pass through
// FailWith, which cuts the message to the error record's size and hands back the given code, so a
// check can fail in one return statement.
int FailWith(FramefxError* error, int result, const char* format, ...)
{
    if (error) {
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(error->message, sizeof error->message, format, arguments);
        va_end(arguments);
    }
    return result;
}

namespace {

constexpr const char kWhiteSpace[] = " \t\n\v\f\r";

bool IsWhiteSpace(char c)
{
    // strchr also finds the terminating null of the set, so without the first test '\0' would
    // count as white space.
    return c != '\0' && std::strchr(kWhiteSpace, c) != nullptr;
}

// Both bounds are inclusive. They are worked out when the table is built, so they may rest on
// fields that an earlier table has already checked.
struct Range {
    const char* name;
    int value;
    int lowest;
    int highest;
};

// The first value outside its range, named in *error; true when there is none.
template <size_t count>
bool WithinRanges(const Range (&ranges)[count], FramefxError* error)
{
    // Stops at the first value out of range, so the order of the table decides which one the
    // message names.
    for (const Range& range : ranges)
        if (range.value < range.lowest || range.value > range.highest) {
            FailWith(error, FRAMEFX_ERROR_SETTING, "%s %d is outside %d..%d", range.name,
                     range.value, range.lowest, range.highest);
            return false;
        }
    return true;
}

// Ignores the case of ASCII letters only, whatever the locale: 'A' is 65, and 65 + 32 is 'a'. The
// text need not end at `length`.
bool SameLetters(const char* text, size_t length, const char* name)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    size_t i = 0;
    for (; i < length && name[i]; ++i)
        if (lower(text[i]) != lower(name[i]))
            return false;
    // Both must run out together: "ab" does not match the name "abc", nor does "abcd".
    return i == length && !name[i];
}

// The effect that one list entry names, or 0 for none.
int EffectNamedBy(const char* entry, size_t length)
{
    // The entry is not terminated at `length`, but the digits stop at the comma or space after it:
    // in "12,7" the span is 2 for a length of 2. An entry such as "12a" has a shorter span and is
    // looked up as a name. The caller has already refused empty entries.
    if (std::strspn(entry, "0123456789") >= length) {
        // Capped: any number past the last effect names none, however long.
        int number = 0;
        // Leading zeros are allowed: "007" gives 7.
        for (size_t i = 0; i < length && number <= FRAMEFX_EFFECT_COUNT; ++i)
            number = number * 10 + (entry[i] - '0');
        return number >= 1 && number <= FRAMEFX_EFFECT_COUNT ? number : 0;
    }
    // SameLetters reads the name without a null test, so each number up to FRAMEFX_EFFECT_COUNT
    // must have a named row.
    for (int number = 1; number <= FRAMEFX_EFFECT_COUNT; ++number)
        if (SameLetters(entry, length, FramefxEffectName(number)))
            return number;
    return 0;
}

}  // namespace

// Zeros are the neutral settings: no effects, unchanged tones, and a rectangle from the top left
// corner to the frame's far edges. The size is stored as given and judged only by
// FramefxCheckSettings.
FRAMEFX_API void FRAMEFX_CALL FramefxDefaultSettings(FramefxSettings* settings, int width,
                                                     int height)
{
    if (!settings)
        return;
    *settings = FramefxSettings{};
    settings->width = width;
    settings->height = height;
}

// Checks in order of dependence: the effect count before the loop that indexes by it, the frame
// size before the corner, the corner before the sides. Only the first problem is reported.
FRAMEFX_API int FRAMEFX_CALL FramefxCheckSettings(const FramefxSettings* settings,
                                                  FramefxError* error)
{
    if (!settings)
        return FailWith(error, FRAMEFX_ERROR_SETTING, "no settings");
    const FramefxSettings& s = *settings;
    const Range frame[] = {
        {"width", s.width, 1, FRAMEFX_MAX_SIDE},
        {"height", s.height, 1, FRAMEFX_MAX_SIDE},
        {"brightness", s.brightness, FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX},
        {"contrast", s.contrast, FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX},
        {"saturation", s.saturation, FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX},
        {"effectCount", s.effectCount, 0, FRAMEFX_EFFECT_COUNT},
    };
    if (!WithinRanges(frame, error))
        return FRAMEFX_ERROR_SETTING;
    for (int i = 0; i < s.effectCount; ++i)
        if (!FramefxEffectName(s.effects[i]))
            return FailWith(error, FRAMEFX_ERROR_SETTING, "effects[%d] %d is outside 1..%d", i,
                            s.effects[i], FRAMEFX_EFFECT_COUNT);
    // The corner first: the sides' ranges follow from it.
    const Range corner[] = {
        {"rectLeft", s.rectLeft, 0, s.width - 1},
        {"rectTop", s.rectTop, 0, s.height - 1},
    };
    if (!WithinRanges(corner, error))
        return FRAMEFX_ERROR_SETTING;
    // With a width of 640 and rectLeft 100, rectWidth may be 0 to 540, where 0 means up to the
    // edge. The corner is at most 639, so at least one column is left.
    const Range sides[] = {
        {"rectWidth", s.rectWidth, 0, s.width - s.rectLeft},
        {"rectHeight", s.rectHeight, 0, s.height - s.rectTop},
    };
    return WithinRanges(sides, error) ? FRAMEFX_OK : FRAMEFX_ERROR_SETTING;
}

// The rectangle does not count: without an effect or a tone there is nothing to apply inside it.
// Null settings give 0.
FRAMEFX_API int FRAMEFX_CALL FramefxSettingsChangeFrames(const FramefxSettings* settings)
{
    return settings && (settings->effectCount > 0 || settings->brightness != 0 ||
                        settings->contrast != 0 || settings->saturation != 0);
}

// The numbers are gathered in a local array, so a bad entry leaves the settings untouched. Null
// text, or nothing but white space, is a valid empty list and sets the count to 0.
FRAMEFX_API int FRAMEFX_CALL FramefxParseEffectList(const char* text, FramefxSettings* settings,
                                                    FramefxError* error)
{
    if (!settings)
        return FailWith(error, FRAMEFX_ERROR_SETTING, "no settings");
    if (!text)
        text = "";
    int effects[FRAMEFX_EFFECT_COUNT];
    int count = 0;
    if (text[std::strspn(text, kWhiteSpace)] != '\0') {
        // In "5, 13" the first round ends at the comma and keeps 5; entry is then set to the
        // comma, and the loop's ++entry steps over it. The second round skips the space, keeps 13
        // and stops at the terminator.
        for (const char* entry = text;; ++entry) {
            const char* end = std::strchr(entry, ',');
            if (!end)
                end = entry + std::strlen(entry);
            while (entry < end && IsWhiteSpace(*entry))
                ++entry;
            const char* last = end;
            while (last > entry && IsWhiteSpace(last[-1]))
                --last;
            const size_t length = static_cast<size_t>(last - entry);
            // Catches doubled and trailing commas: both "5,,7" and "5," report entry 2 as empty.
            if (length == 0)
                return FailWith(error, FRAMEFX_ERROR_SETTING, "effect list entry %d is empty",
                                count + 1);
            const int number = EffectNamedBy(entry, length);
            if (number == 0)
                return FailWith(error, FRAMEFX_ERROR_SETTING, "unknown effect '%.*s'",
                                static_cast<int>(length), entry);
            // Tested before the store, so the array cannot overrun. Duplicates are kept, and each
            // takes a place of its own.
            if (count == FRAMEFX_EFFECT_COUNT)
                return FailWith(error, FRAMEFX_ERROR_SETTING, "more than %d effects",
                                FRAMEFX_EFFECT_COUNT);
            effects[count++] = number;
            if (*end == '\0')
                break;
            entry = end;
        }
    }
    // Only the first `count` places are replaced; what stands behind them is stale, and readers
    // must go by effectCount.
    std::memcpy(settings->effects, effects, sizeof effects[0] * count);
    settings->effectCount = count;
    return FRAMEFX_OK;
}

namespace {

// The last value the text gives each option that the settings hold, or null.
// (No standard containers: their instances would leave the library.)
class OptionValues {
public:
    // Static because VisitOptions calls a plain function with a user pointer. A repeated option
    // overwrites the earlier value, so "-width 100 -width 200" keeps 200. Options without an entry
    // here are passed over. Only the pointer is kept, so the text must outlive this object.
    static void Keep(void* user, const OptionEntry& row, const char* value)
    {
        for (NamedValue& named : static_cast<OptionValues*>(user)->values_)
            if (std::strcmp(named.name, row.name) == 0)
                named.value = value;
    }
    const char* operator[](const char* name) const
    {
        for (const NamedValue& named : values_)
            if (std::strcmp(named.name, name) == 0)
                return named.value;
        return nullptr;
    }
    // Sets *field to the value of an integer option the text names.
    void Read(const char* name, int* field) const
    {
        // An option the text leaves out does not touch the field, which keeps the value the
        // settings had.
        if (const char* value = (*this)[name])
            *field = atoi(value);
    }

private:
    struct NamedValue {
        const char* name;
        const char* value;
    };
    // The size must equal the number of entries: a spare one would have a null name, which strcmp
    // cannot take. A new option also needs its line in ApplyOptionWords.
    NamedValue values_[11] = {
        {option_name::kWidth, nullptr},      {option_name::kHeight, nullptr},
        {option_name::kEffectArray, nullptr}, {option_name::kEffectCount, nullptr},
        {option_name::kBrightness, nullptr}, {option_name::kContrast, nullptr},
        {option_name::kSaturation, nullptr}, {option_name::kEffectLeft, nullptr},
        {option_name::kEffectTop, nullptr},  {option_name::kEffectWidth, nullptr},
        {option_name::kEffectHeight, nullptr},
    };
};

// The settings' effects as -effectarray writes them.
constexpr size_t kEffectListTextSize = FRAMEFX_EFFECT_COUNT * 12 + 1;

// An entry is at most a comma and the 11 characters of "-2147483648", so with effectCount up to
// FRAMEFX_EFFECT_COUNT nothing is cut off. Effects 5 and 13 give "5,13", no effects an empty text.
void WriteEffectList(const FramefxSettings& settings, char (&text)[kEffectListTextSize])
{
    size_t length = 0;
    text[0] = '\0';
    for (int i = 0; i < settings.effectCount; ++i)
        length += static_cast<size_t>(snprintf(text + length, sizeof text - length, "%s%d",
                                               i ? "," : "", settings.effects[i]));
}

// Splits `text` in place at its white space into argv[1..], after the name.
int SplitWords(char* text, char** argv)
{
    // Starts at 1 because argv[0] is the caller's to set. "-width 640" gives an argc of 3. There
    // is no quoting, so a value cannot contain white space.
    int argc = 1;
    for (char* word = text + std::strspn(text, kWhiteSpace); *word;) {
        char* end = word + std::strcspn(word, kWhiteSpace);
        argv[argc++] = word;
        // The last word has no separator behind it; going on would read past the terminator.
        if (*end == '\0')
            break;
        *end = '\0';
        word = end + 1 + std::strspn(end + 1, kWhiteSpace);
    }
    argv[argc] = nullptr;
    return argc;
}

int ApplyOptionWords(int argc, char** argv, FramefxSettings* settings, FramefxError* error)
{
    OptionValues values;
    const char* offending = nullptr;
    // A problem comes back as a printf format, filled here with the program name and the offending
    // word.
    if (const char* problem =
            VisitOptions(OptionTable, argc, argv, &offending, OptionValues::Keep, &values)) {
        FailWith(error, FRAMEFX_ERROR_SETTING, problem, argv[0], offending);
        // The message is kept to its first line.
        if (error)
            error->message[std::strcspn(error->message, "\n")] = '\0';
        return FRAMEFX_ERROR_SETTING;
    }

    using namespace option_name;
    // Everything is merged into a copy, so a failed check leaves the caller's settings as they
    // were.
    FramefxSettings next = *settings;
    values.Read(kWidth, &next.width);
    values.Read(kHeight, &next.height);
    values.Read(kBrightness, &next.brightness);
    values.Read(kContrast, &next.contrast);
    values.Read(kSaturation, &next.saturation);
    values.Read(kEffectLeft, &next.rectLeft);
    values.Read(kEffectTop, &next.rectTop);
    values.Read(kEffectWidth, &next.rectWidth);
    values.Read(kEffectHeight, &next.rectHeight);
    // A list without a count keeps the settings' count, a count without a
    // list counts into the settings' effects, as Configure keeps the option
    // the text does not name; an empty list stands for every effect.
    const char* list = values[kEffectArray];
    const char* count = values[kEffectCount];
    // With neither option given the effects stay as they are. With "-effectcount 2" over effects
    // 5,13,7, SelectEffects gets "5,13,7" and 2. A count over settings without effects meets an
    // empty list and so falls back on kDefaultEffectList.
    if (list || count) {
        char currentList[kEffectListTextSize];
        WriteEffectList(*settings, currentList);
        if (!list)
            list = currentList;
        int numbers[FRAMEFX_EFFECT_COUNT];
        const int selected = SelectEffects(list[0] ? list : kDefaultEffectList,
                                           count ? atoi(count) : settings->effectCount, numbers);
        // Numbers without a name are dropped here without an error, whereas FramefxParseEffectList
        // refuses them.
        next.effectCount = 0;
        for (int i = 0; i < selected; ++i)
            if (FramefxEffectName(numbers[i]))
                next.effects[next.effectCount++] = numbers[i];
    }
    // The merged record is judged as a whole: a new width of 50 fails against an old rectLeft of
    // 100 unless the text moves the corner too.
    const int checked = FramefxCheckSettings(&next, error);
    if (checked == FRAMEFX_OK)
        *settings = next;
    return checked;
}

}  // namespace

FRAMEFX_API int FRAMEFX_CALL FramefxApplyOptions(const char* text, FramefxSettings* settings,
                                                 FramefxError* error)
{
    if (!settings)
        return FailWith(error, FRAMEFX_ERROR_SETTING, "no settings");
    // Words are at most half the text's characters, rounded up; then the
    // name and the closing null.
    const size_t length = text ? std::strlen(text) : 0;
    // SplitWords writes terminators into the text, so it works on a copy.
    char* words = static_cast<char*>(av_malloc(length + 1));
    // "a b c" has 5 characters and 3 words: 5 / 2 + 3 = 5 pointers hold the name, the words and
    // the closing null.
    auto** argv = static_cast<char**>(av_malloc_array(length / 2 + 3, sizeof(char*)));
    int result = FRAMEFX_ERROR_MEMORY;
    if (words && argv) {
        std::memcpy(words, text ? text : "", length + 1);
        static char programName[] = "framefx";
        argv[0] = programName;
        result = ApplyOptionWords(SplitWords(words, argv), argv, settings, error);
    } else {
        FailWith(error, result, "no memory for the options");
    }
    // Either pointer may be null here when only one allocation failed; av_free accepts that.
    av_free(argv);
    av_free(words);
    return result;
}

// Null for a number outside the effect table, which the checks above use as their test for a known
// effect.
FRAMEFX_API const char* FRAMEFX_CALL FramefxEffectName(int number)
{
    const EffectRow* row = FindEffectRow(number);
    return row ? row->name : nullptr;
}

// An unknown number gives 0, the same as an effect that draws none.
FRAMEFX_API int FRAMEFX_CALL FramefxEffectDrawsRandomNumbers(int number)
{
    const EffectRow* row = FindEffectRow(number);
    return row && row->drawsRandomNumbers;
}
