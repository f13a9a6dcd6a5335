#include "host/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/effect_names.h"
#include "engine/video_effect.h"
#include "host/host_log.h"

namespace {

struct ArgumentCursor {
    int argc;
    char** argv;
    int index;

    bool AtEnd() const { return index >= argc; }
    std::string Next() { return argv[index++]; }
    std::string ValueOf(const std::string& option)
    {
        if (AtEnd())
            throw HostError("option '" + option + "' needs a value");
        return Next();
    }
};

int64_t ParseCount(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value <= 0)
        throw HostError("option '" + option + "' needs a positive whole number, not '" + text +
                        "'");
    return value;
}

double ParseSeconds(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    const double value = strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < 0)
        throw HostError("option '" + option + "' needs a number of seconds, not '" + text + "'");
    return value;
}

int ParseThreadCount(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value > 1024)
        throw HostError("option '" + option +
                        "' needs a thread count from 0 (automatic) to 1024, not '" + text + "'");
    return static_cast<int>(value);
}

// Bits per second, with an optional k or M suffix.
int64_t ParseBitRate(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    const double value = strtod(text.c_str(), &end);
    double scale = 1;
    if (*end == 'k' || *end == 'K')
        scale = 1e3, ++end;
    else if (*end == 'm' || *end == 'M')
        scale = 1e6, ++end;
    const double bits = value * scale;
    if (end == text.c_str() || *end != '\0' || !(bits >= 1 && bits <= 1e12))
        throw HostError("option '" + option + "' needs a bit rate such as 2M or 800k, not '" +
                        text + "'");
    return static_cast<int64_t>(bits);
}

// Returns false when the argument is not one of the converter's options.
bool ApplyOption(const std::string& option, ArgumentCursor& cursor, HostOptions& options)
{
    if (option == "-y" || option == "--overwrite")
        options.overwrite = true;
    else if (option == "--quiet" || option == "-q")
        options.quiet = true;
    else if (option == "--keep-going")
        options.keepGoing = true;
    else if (option == "--frames")
        options.maxFrames = ParseCount(option, cursor.ValueOf(option));
    else if (option == "--start")
        options.startSeconds = ParseSeconds(option, cursor.ValueOf(option));
    else if (option == "--codec")
        options.codecName = cursor.ValueOf(option);
    else if (option == "--crf")
        options.crf = cursor.ValueOf(option);
    else if (option == "--bitrate")
        options.bitRate = ParseBitRate(option, cursor.ValueOf(option));
    else if (option == "--threads")
        options.threads = ParseThreadCount(option, cursor.ValueOf(option));
    else if (option == "--copyts")
        options.copyTimestamps = true;
    else if (option == "--plugin")
        options.pluginPath = cursor.ValueOf(option);
    else if (option == "--demo")
        options.mode = HostMode::Demo;
    else if (option == "--gallery") {
        options.mode = HostMode::Gallery;
        options.output = cursor.ValueOf(option);
    } else if (option == "--help" || option == "-h")
        options.mode = HostMode::Help;
    else if (option == "--version")
        options.mode = HostMode::Version;
    else if (option == "--list-effects")
        options.mode = HostMode::ListEffects;
    else
        return false;
    return true;
}

// The positional slots each mode fills; what follows them is the plug-in's.
std::vector<std::string*> PositionalSlots(HostOptions& options)
{
    switch (options.mode) {
    case HostMode::Convert:
        return {&options.input, &options.output};
    case HostMode::Demo:
        return {&options.output};
    case HostMode::Gallery:
        return {&options.input};
    default:
        return {};
    }
}

bool LooksLikeOption(const std::string& argument)
{
    return argument.size() > 1 && argument[0] == '-';
}

void CheckComplete(const HostOptions& options)
{
    if (options.mode == HostMode::Convert && options.output.empty())
        throw HostError(options.input.empty() ? "no INPUT and OUTPUT given (try --help)"
                                              : "no OUTPUT given (try --help)");
    if (options.mode == HostMode::Gallery && !options.pluginArguments.empty())
        throw HostError("--gallery takes OUT.png and at most one INPUT");
}

}  // namespace

HostOptions ParseCommandLine(int argc, char** argv)
{
    HostOptions options;
    ArgumentCursor cursor{argc, argv, 1};
    std::vector<std::string> positionals;
    bool optionsEnded = false;
    while (!cursor.AtEnd()) {
        const size_t slotCount = PositionalSlots(options).size();
        if (slotCount > 0 && positionals.size() == slotCount) {
            while (!cursor.AtEnd())
                options.pluginArguments.push_back(cursor.Next());
            break;
        }
        const std::string argument = cursor.Next();
        if (optionsEnded || !LooksLikeOption(argument)) {
            positionals.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (!ApplyOption(argument, cursor, options)) {
            throw HostError("unknown option '" + argument +
                            "' (plug-in arguments go after OUTPUT; try --help)");
        }
    }
    const std::vector<std::string*> slots = PositionalSlots(options);
    for (size_t i = 0; i < positionals.size() && i < slots.size(); ++i)
        *slots[i] = positionals[i];
    if (options.mode == HostMode::Demo && options.output.empty())
        options.output = kDefaultDemoOutput;
    CheckComplete(options);
    return options;
}

void PrintUsage()
{
    printf(
        "usage: fxhost [options] INPUT OUTPUT [plug-in arguments...]\n"
        "       fxhost --demo [OUTPUT] [plug-in arguments...]\n"
        "       fxhost --gallery OUT.png [INPUT]\n"
        "\n"
        "Decodes INPUT, runs every video frame through the framefx plug-in and\n"
        "writes OUTPUT; audio and subtitle streams are copied. The plug-in\n"
        "arguments follow OUTPUT, e.g. -effectarray 5,13 -effectcount 2 -brightness 10;\n"
        "-width and -height of the video are put in front of them.\n"
        "\n"
        "options:\n"
        "  -y, --overwrite     replace OUTPUT if it exists\n"
        "  --frames N          convert at most N frames\n"
        "  --start SECONDS     begin at this time of INPUT\n"
        "  --codec NAME        video encoder (default: the container's own)\n"
        "  --crf VALUE         constant-quality value, for encoders that have one\n"
        "  --bitrate RATE      video bit rate, e.g. 2M or 800k\n"
"  --threads N         encoder threads (default 0: automatic)\n"
        "  --copyts            keep the input's timestamps (default: start at 0)\n"
        "  --plugin PATH       plug-in library (default: %s beside fxhost)\n"
        "  --keep-going        report decode errors and go on past them\n"
        "  -q, --quiet         print errors only\n"
        "  --demo [OUTPUT]     convert a built-in sample clip (default %s)\n"
        "  --gallery OUT.png   one frame through each effect, as a labelled grid\n"
        "  --list-effects      the effect numbers and names\n"
        "  --help, --version\n",
        FXHOST_PLUGIN_FILE_NAME, kDefaultDemoOutput);
}

void PrintEffectList()
{
    for (int number = 1; number <= kMaxEffects; ++number)
        printf("%2d  %s\n", number, kEffectNames[number]);
}
