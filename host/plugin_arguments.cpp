// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/plugin_arguments.h"

#include <cctype>
#include <cstdlib>
#include <map>

#include "hook/framefx.h"

namespace {

constexpr int kEffectCount = 17;
constexpr const char* kDefaultEffectList = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17";
constexpr const char* kOptionNames[] = {"width",      "height",     "type",      "effectarray",
                                        "effectcount", "brightness", "contrast", "saturation",
                                        "eleft",      "etop",       "ewidth",    "eheight"};

bool IsOptionName(const std::string& name)
{
    for (const char* known : kOptionNames)
        if (name == known)
            return true;
    return false;
}

// The arguments read as the plug-in's parser reads them: words without a
// hyphen are skipped, "--" ends the options, a value is taken whatever it
// looks like. Gives the last value of each option, and the first argument
// that is no option of the plug-in's.
struct ReadArguments {
    std::map<std::string, std::string> values;
    std::string unknownOption;
};

ReadArguments ReadAsThePluginDoes(const std::vector<std::string>& arguments)
{
    ReadArguments read;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--")
            break;
        if (argument.size() < 2 || argument[0] != '-')
            continue;
        const std::string name = argument.substr(1);
        // An unknown option or a missing value ends the process in the
        // plug-in, with its own message.
        if (!IsOptionName(name)) {
            read.unknownOption = argument;
            break;
        }
        if (i + 1 == arguments.size())
            break;
        read.values[name] = arguments[++i];
    }
    return read;
}

std::vector<std::string> Pieces(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t begin = 0;
    for (;;) {
        const size_t comma = text.find(',', begin);
        pieces.push_back(text.substr(begin, comma == std::string::npos ? comma : comma - begin));
        if (comma == std::string::npos || pieces.size() == kEffectCount)
            return pieces;
        begin = comma + 1;
    }
}

bool IsWholeNumber(const std::string& piece)
{
    size_t digits = piece.find_first_not_of(" \t\n\v\f\r");
    if (digits == std::string::npos)
        return false;
    if (piece[digits] == '+' || piece[digits] == '-')
        ++digits;
    if (digits == piece.size())
        return false;
    for (size_t i = digits; i < piece.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(piece[i])))
            return false;
    return true;
}

bool SelectsEffect(int number)
{
    return number >= 1 && number <= kEffectCount;
}

bool DrawsRandomNumbers(int number)
{
    return number == FRAMEFX_EFFECT_DIFFUSE || number == FRAMEFX_EFFECT_SNOW ||
           number == FRAMEFX_EFFECT_SCATTER;
}

int IntegerValue(const std::map<std::string, std::string>& values, const char* name)
{
    const auto found = values.find(name);
    return found == values.end() ? 0 : std::atoi(found->second.c_str());
}

}  // namespace

PluginRequest ReadPluginRequest(const std::vector<std::string>& arguments)
{
    const std::map<std::string, std::string> values = ReadAsThePluginDoes(arguments).values;
    PluginRequest request;
    const bool listGiven = values.count("effectarray") > 0;
    if (listGiven && values.count("effectcount") == 0)
        request.warnings.push_back(
            "-effectarray without -effectcount runs no effect (add -effectcount N)");

    const std::string text = listGiven ? values.at("effectarray") : "";
    const std::vector<std::string> pieces = Pieces(text.empty() ? kDefaultEffectList : text);
    bool notANumber = false;
    bool outOfRange = false;
    for (const std::string& piece : pieces) {
        if (!IsWholeNumber(piece)) {
            if (!notANumber)
                request.warnings.push_back("-effectarray entry '" + piece +
                                           "' is not a number and selects no effect");
            notANumber = true;
        } else if (!SelectsEffect(std::atoi(piece.c_str()))) {
            if (!outOfRange)
                request.warnings.push_back("-effectarray entry " + piece +
                                           " is not an effect number (1 to 17) and selects none");
            outOfRange = true;
        }
    }

    // A count outside 0..17 runs nothing; positions past the list hold 0.
    const int count = IntegerValue(values, "effectcount");
    bool effect = false;
    if (count >= 0 && count <= kEffectCount)
        for (size_t i = 0; i < pieces.size() && i < static_cast<size_t>(count); ++i) {
            const int number = std::atoi(pieces[i].c_str());
            effect = effect || SelectsEffect(number);
            if (request.randomEffect == 0 && DrawsRandomNumbers(number))
                request.randomEffect = number;
        }
    else
        request.warnings.push_back("-effectcount " + values.at("effectcount") +
                                   " is outside 0 to 17 and runs no effect");
    const bool tone = IntegerValue(values, "brightness") != 0 ||
                      IntegerValue(values, "contrast") != 0 ||
                      IntegerValue(values, "saturation") != 0;
    request.changesFrames = tone || effect;
    request.runsEffects = effect;
    return request;
}

std::string RefusedPluginOption(const std::vector<std::string>& arguments)
{
    return ReadAsThePluginDoes(arguments).unknownOption;
}
