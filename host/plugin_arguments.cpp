// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/plugin_arguments.h"

#include <cctype>
#include <cstdlib>
#include <map>

#include "hook/argument_vector.h"
#include "hook/grammar.h"

namespace {

using namespace option_name;

// The arguments read by the plug-in's own walk: the last value of each
// option up to the first problem, and the argument of that problem when it
// is an option the plug-in does not know (it ends the process on it, with its
// own message).
struct ReadArguments {
    // Keyed by the name as the option table spells it. An option that came without a value maps to
    // an empty string, so whether it was given has to be asked with count or find, not by looking
    // at the text.
    std::map<std::string, std::string> values;
    std::string unknownOption;
};

// The arguments behind an empty program name, as the walk takes them.
ArgumentVector BehindEmptyName(const std::vector<std::string>& arguments)
{
    std::vector<std::string> texts{""};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    return ArgumentVector(std::move(texts));
}

ReadArguments ReadAsThePluginDoes(const std::vector<std::string>& arguments)
{
    ArgumentVector argv = BehindEmptyName(arguments);
    ReadArguments read;
    const char* offending = nullptr;
    // Captures nothing and reaches the result through `user`, the `&read` passed to the walk
    // below.
    const auto keep = [](void* user, const OptionEntry& row, const char* value) {
        static_cast<ReadArguments*>(user)->values[row.name] = value ? value : "";
    };
    // `offending` is null until the walk reports a problem, so the walk's result is tested first.
    // The + 1 steps over the leading dash, as the table lists bare names. A problem with an option
    // the table does know leaves unknownOption empty.
    if (VisitOptions(OptionTable, argv.argc(), argv.argv(), &offending, keep, &read) &&
        !FindOption(OptionTable, offending + 1))
        read.unknownOption = offending;
    return read;
}

// Checks form and not size: leading white space, one optional sign, then digits up to the end. "
// 7" and "+3" pass; "3x", "3 " and "" do not. An out-of-range "99" passes too and is left to
// SelectsEffect.
bool IsWholeNumber(const std::string& piece)
{
    size_t digits = piece.find_first_not_of(" \t\n\v\f\r");
    if (digits == std::string::npos)
        return false;
    if (piece[digits] == '+' || piece[digits] == '-')
        ++digits;
    // Without this a lone "-" would pass, since the loop below would have nothing to reject.
    if (digits == piece.size())
        return false;
    for (size_t i = digits; i < piece.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(piece[i])))
            return false;
    return true;
}

// Effects are numbered from 1, so the 0 that fills a position past the list selects none.
bool SelectsEffect(int number)
{
    return number >= 1 && number <= FRAMEFX_EFFECT_COUNT;
}

// A missing option gives 0, as does text that does not start with a number; "3x" gives 3.
int IntegerValue(const std::map<std::string, std::string>& values, const char* name)
{
    const auto found = values.find(name);
    return found == values.end() ? 0 : std::atoi(found->second.c_str());
}

}  // namespace

PluginRequest ReadPluginRequest(const std::vector<std::string>& arguments,
                                const std::function<bool(int number)>& drawsRandomNumbers)
{
    const std::string lastEffect = std::to_string(FRAMEFX_EFFECT_COUNT);
    const std::map<std::string, std::string> values = ReadAsThePluginDoes(arguments).values;
    PluginRequest request;
    const bool listGiven = values.count(kEffectArray) > 0;
    if (listGiven && values.count(kEffectCount) == 0)
        request.warnings.push_back(
            "-effectarray without -effectcount runs no effect (add -effectcount N)");

    const std::string text = listGiven ? values.at(kEffectArray) : "";
    EffectListEntry entries[FRAMEFX_EFFECT_COUNT];
    const int entryCount =
        SplitEffectList(text.empty() ? kDefaultEffectList : text.c_str(), entries);
    bool notANumber = false;
    bool outOfRange = false;
    // Looks at the whole list, including entries that -effectcount leaves out. Entries 3, x, y and
    // 0 give two warnings, one for x and one for 0; the flags keep y silent.
    for (int i = 0; i < entryCount; ++i) {
        const std::string piece(entries[i].text, entries[i].length);
        if (!IsWholeNumber(piece)) {
            if (!notANumber)
                request.warnings.push_back("-effectarray entry '" + piece +
                                           "' is not a number and selects no effect");
            notANumber = true;
        } else if (!SelectsEffect(entries[i].number)) {
            if (!outOfRange)
                request.warnings.push_back("-effectarray entry " + piece +
                                           " is not an effect number (1 to " + lastEffect +
                                           ") and selects none");
            outOfRange = true;
        }
    }

    // A count outside 0..FRAMEFX_EFFECT_COUNT runs nothing; positions past
    // the list hold 0.
    const int count = IntegerValue(values, kEffectCount);
    int numbers[FRAMEFX_EFFECT_COUNT];
    const int selected =
        SelectEffects(text.empty() ? kDefaultEffectList : text.c_str(), count, numbers);
    // `at` cannot throw here: a missing -effectcount reads as 0, which is in range.
    if (count < 0 || count > FRAMEFX_EFFECT_COUNT)
        request.warnings.push_back("-effectcount " + values.at(kEffectCount) +
                                   " is outside 0 to " + lastEffect + " and runs no effect");
    // The order of the tests matters: drawsRandomNumbers is asked about valid effect numbers only,
    // and no more once one has said yes, which keeps the first such effect.
    for (int i = 0; i < selected; ++i) {
        request.runsEffects = request.runsEffects || SelectsEffect(numbers[i]);
        if (request.randomEffect == 0 && SelectsEffect(numbers[i]) &&
            drawsRandomNumbers(numbers[i]))
            request.randomEffect = numbers[i];
    }
    ArgumentVector argv = BehindEmptyName(arguments);
    request.changesFrames = ChangesFrames(argv.argc(), argv.argv());
    return request;
}

// An empty result does not mean the arguments are sound: the walk may have stopped at another kind
// of problem.
std::string RefusedPluginOption(const std::vector<std::string>& arguments)
{
    return ReadAsThePluginDoes(arguments).unknownOption;
}
