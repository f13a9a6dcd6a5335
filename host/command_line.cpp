// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/command_line.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_log.h"
#include "host/plugin_loader.h"

namespace {

// Turns fxhost's arguments into a HostOptions record and prints the help. One table, kOptionRows,
// drives both: getopt's short and long lists, the error messages and the help lines are built from
// it, and each row stores its own value. Options are read up to the first argument that is not
// one; the mode they chose then decides how many positional arguments the host takes, and the rest
// goes to the plug-in unread. Bad input is thrown as a HostError. getopt keeps its position in
// globals, so two parses must not run at once.
int64_t ParseCount(const std::string& option, const char* text)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    // Refuses text without digits (end has not moved), trailing characters as in "12x", overflow,
    // and anything below 1.
    if (errno != 0 || end == text || *end != '\0' || value <= 0)
        throw HostError("option '" + option + "' needs a positive whole number, not '" + text +
                        "'");
    return value;
}

double ParseSeconds(const std::string& option, const char* text)
{
    char* end = nullptr;
    const double value = strtod(text, &end);
    // Fractions such as "1.5" pass. strtod also reads "inf" and "nan", and turns "1e999" into
    // infinity; isfinite refuses them all.
    if (end == text || *end != '\0' || !std::isfinite(value) || value < 0)
        throw HostError("option '" + option + "' needs a number of seconds, not '" + text + "'");
    return value;
}

int ParseThreadCount(const std::string& option, const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    // The range is tested on the long, so the cast to int below cannot lose anything.
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 1024)
        throw HostError("option '" + option +
                        "' needs a thread count from 0 (automatic) to 1024, not '" + text + "'");
    return static_cast<int>(value);
}

// Bits per second, with an optional k or M suffix.
int64_t ParseBitRate(const std::string& option, const char* text)
{
    char* end = nullptr;
    const double value = strtod(text, &end);
    // For "2M" strtod stops at the M with 2, the suffix sets the scale to 1e6 and is stepped over,
    // and the result is 2000000. Without a suffix the number is plain bits per second.
    double scale = 1;
    if (*end == 'k' || *end == 'K')
        scale = 1e3, ++end;
    else if (*end == 'm' || *end == 'M')
        scale = 1e6, ++end;
    const double bits = value * scale;
    // Written as a negated range so that NaN, which fails every comparison, is refused too. A lone
    // "k" gets past the end == text test, because the suffix moved end, but its 0 bits fail the
    // range.
    if (end == text || *end != '\0' || !(bits >= 1 && bits <= 1e12))
        throw HostError("option '" + option + "' needs a bit rate such as 2M or 800k, not '" +
                        text + "'");
    // A fraction left after scaling is cut off: "1.5" gives 1.
    return static_cast<int64_t>(bits);
}

// Refuse stands for neither option given. Repeating the same option is harmless; the opposite one
// is an error in either order.
void SetOverwrite(HostOptions& options, OverwritePolicy policy)
{
    if (options.overwrite != OverwritePolicy::Refuse && options.overwrite != policy)
        throw HostError("-y and -n contradict each other");
    options.overwrite = policy;
}

// `value` is null for options that take none; `option` is its long form, for messages.
using ApplyOption = void (*)(HostOptions& options, const std::string& option, const char* value);

// valueName does double duty: it is the placeholder in the help, and its presence makes getopt
// demand a value and ParseCommandLine pass one on. The apply functions capture nothing, which lets
// them be plain function pointers.
struct OptionRow {
    const char* section;       // heading in --help
    char shortName;            // 0: long form only
    const char* longName;
    const char* valueName;     // null: takes no value
    const char* help;
    const char* defaultValue;  // null: none worth saying
    ApplyOption apply;
};

// Every option of the converter, in the order --help lists them.
const OptionRow kOptionRows[] = {
    {"Output", 'y', "overwrite", nullptr, "replace OUTPUT if it exists", nullptr,
     [](HostOptions& o, const std::string&, const char*) {
         SetOverwrite(o, OverwritePolicy::Replace);
     }},
    {"Output", 'n', "no-overwrite", nullptr, "never replace OUTPUT: fail when it exists", nullptr,
     [](HostOptions& o, const std::string&, const char*) {
         SetOverwrite(o, OverwritePolicy::Never);
     }},
    {"Output", 'f', "format", "NAME",
     "container by name, such as matroska or mp4, instead of by OUTPUT's extension; "
     "needed when OUTPUT is - or pipe:1 (standard output)",
     nullptr,
     [](HostOptions& o, const std::string&, const char* value) { o.formatName = value; }},
    {"Output", 0, "codec", "NAME",
     "video encoder, or a codec (h264, vp9, ...) for its default encoder", "the container's own",
     [](HostOptions& o, const std::string&, const char* value) { o.codecName = value; }},
    {"Output", 0, "crf", "VALUE", "constant-quality value, for encoders that have one", nullptr,
     [](HostOptions& o, const std::string&, const char* value) { o.crf = value; }},
    {"Output", 0, "bitrate", "RATE", "video bit rate, such as 2M or 800k", nullptr,
     [](HostOptions& o, const std::string& option, const char* value) {
         o.bitRate = ParseBitRate(option, value);
     }},
    {"Output", 0, "threads", "N", "encoder threads", "0, automatic",
     [](HostOptions& o, const std::string& option, const char* value) {
         o.threads = ParseThreadCount(option, value);
     }},
    {"Input", 0, "start", "SECONDS", "begin at this time of INPUT", "0",
     [](HostOptions& o, const std::string& option, const char* value) {
         o.startSeconds = ParseSeconds(option, value);
     }},
    {"Input", 0, "frames", "N", "convert at most N frames", "all",
     [](HostOptions& o, const std::string& option, const char* value) {
         o.maxFrames = ParseCount(option, value);
     }},
    {"Input", 0, "copyts", nullptr,
     "keep the input's timestamps; without it the output starts at 0", nullptr,
     [](HostOptions& o, const std::string&, const char*) { o.copyTimestamps = true; }},
    {"Input", 0, "keep-going", nullptr, "report decode errors and go on past them", nullptr,
     [](HostOptions& o, const std::string&, const char*) { o.keepGoing = true; }},
    {"Other options", 0, "plugin", "PATH", "plug-in library",
     FXHOST_PLUGIN_FILE_NAME " beside fxhost, else in " FXHOST_INSTALLED_PLUGIN_FOLDER " from there",
     [](HostOptions& o, const std::string&, const char* value) { o.pluginPath = value; }},
    {"Other options", 0, "plugin-threads", "N",
     "plug-in instances, each given whole frames on a thread of its own; one whenever an "
     "effect that draws random numbers runs",
     "0, automatic: the cores the decoder and encoder leave, at most 8",
     [](HostOptions& o, const std::string& option, const char* value) {
         o.pluginThreads = ParseThreadCount(option, value);
     }},
    {"Other options", 'q', "quiet", nullptr, "print errors only", nullptr,
     [](HostOptions& o, const std::string&, const char*) { o.quiet = true; }},
    {"Other options", 'v', "verbose", nullptr,
     "also say what fxhost decides (such as how many plug-in instances run) and show the "
     "libraries' verbose messages",
     nullptr, [](HostOptions& o, const std::string&, const char*) { o.verbose = true; }},
    {"Other modes", 0, "demo", nullptr,
     "convert a built-in sample clip to OUTPUT, which may be left out", kDefaultDemoOutput,
     [](HostOptions& o, const std::string&, const char*) { o.mode = HostMode::Demo; }},
    {"Other modes", 0, "gallery", "OUT.png",
     "one frame of INPUT (or of the sample), at --start, through each effect, as a labelled "
     "grid",
     nullptr,
     [](HostOptions& o, const std::string&, const char* value) {
         // The picture's path is the option's own value, which leaves INPUT as the only positional
         // argument. Each mode option simply overwrites the mode, so the last one given stands.
         o.mode = HostMode::Gallery;
         o.output = value;
     }},
    {"Other modes", 0, "list-effects", nullptr, "the effect numbers and names", nullptr,
     [](HostOptions& o, const std::string&, const char*) { o.mode = HostMode::ListEffects; }},
    {"Other modes", 'h', "help", nullptr, "this help", nullptr,
     [](HostOptions& o, const std::string&, const char*) { o.mode = HostMode::Help; }},
    {"Other modes", 0, "version", nullptr, "the version of fxhost", nullptr,
     [](HostOptions& o, const std::string&, const char*) { o.mode = HostMode::Version; }},
};

constexpr int kRowCount = static_cast<int>(sizeof kOptionRows / sizeof kOptionRows[0]);
// getopt's code of a long-only option: past every character.
constexpr int kFirstLongOnlyCode = 256;

// Maps a row to the number getopt returns for it: the letter, or 256 plus the row's index. --codec
// is row 3 and has no letter, so its code is 259. Letters must be unique in the table, as
// RowOfCode takes the first match.
int CodeOf(int row)
{
    return kOptionRows[row].shortName != 0 ? kOptionRows[row].shortName
                                           : kFirstLongOnlyCode + row;
}

// Null when no row has the code. That covers unknown letters and the 0 that getopt leaves in
// optopt for an unknown long option.
const OptionRow* RowOfCode(int code)
{
    for (int row = 0; row < kRowCount; ++row)
        if (CodeOf(row) == code)
            return &kOptionRows[row];
    return nullptr;
}

// '+': stop at the first argument that is not an option (INPUT), so that what
// follows stays the plug-in's. ':': report a missing value apart from an unknown option.
std::string ShortOptions()
{
    // The present table gives "+:ynf:qvh"; the colon after f marks a required value.
    std::string text = "+:";
    for (const OptionRow& row : kOptionRows) {
        if (row.shortName == 0)
            continue;
        text += row.shortName;
        if (row.valueName)
            text += ':';
    }
    return text;
}

std::vector<option> LongOptions()
{
    std::vector<option> options;
    // The null flag pointer makes getopt_long return the row's code instead of storing it
    // somewhere.
    for (int row = 0; row < kRowCount; ++row)
        options.push_back({kOptionRows[row].longName,
                           kOptionRows[row].valueName ? required_argument : no_argument, nullptr,
                           CodeOf(row)});
    // getopt_long finds the end of the list by this all-zero entry.
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

std::string LongFormOf(const OptionRow& row)
{
    return std::string("--") + row.longName;
}

// The long options that `argument` (--name or --name=value) abbreviates.
std::vector<std::string> Abbreviated(const std::string& argument)
{
    // Only the part before '=' is compared, so "--co=x" matches both --codec and --copyts. A full
    // name can match a longer one as well: "--plugin" also finds --plugin-threads.
    const std::string name = argument.substr(0, argument.find('='));
    std::vector<std::string> matches;
    for (const OptionRow& row : kOptionRows)
        if (LongFormOf(row).compare(0, name.size(), name) == 0)
            matches.push_back(LongFormOf(row));
    return matches;
}

// getopt's complaint as one line, naming the argument as the user wrote it.
[[noreturn]] void RefuseOption(int result, int problemCode, const std::string& argument)
{
    // Null for an option that does not exist and for an ambiguous abbreviation; the cases below
    // rely on that.
    const OptionRow* row = RowOfCode(problemCode);
    const bool longForm = argument.compare(0, 2, "--") == 0;
    // getopt returns ':' for a missing value because the short option string has a colon after its
    // '+'.
    if (result == ':' && row)
        throw HostError("option '" +
                        (longForm ? LongFormOf(*row) : std::string("-") + row->shortName) +
                        "' needs a value");
    // A known long option that is not short of a value can only have been given one it does not
    // take, as in --quiet=1.
    if (row && longForm)
        throw HostError("option '" + LongFormOf(*row) + "' takes no value");
    if (longForm) {
        // getopt reports an ambiguous abbreviation like an unknown option; looking the name up
        // again tells the two apart.
        const std::vector<std::string> matches = Abbreviated(argument);
        if (matches.size() > 1) {
            std::string list;
            for (const std::string& match : matches)
                list += (list.empty() ? "" : ", ") + match;
            throw HostError("option '" + argument + "' is ambiguous (" + list + ")");
        }
        throw HostError("unknown option '" + argument + "' (try --help)");
    }
    // In a bundle only the bad letter is unknown: for "-qx" the message names '-x' in '-qx'.
    const std::string single = std::string("-") + static_cast<char>(problemCode);
    throw HostError("unknown option '" + single + "'" +
                    (argument == single ? "" : " in '" + argument + "'") +
                    " (plug-in arguments go after OUTPUT; try --help)");
}

// The positional slots each mode fills; what follows them is the plug-in's.
std::vector<std::string*> PositionalSlots(HostOptions& options)
{
    // The pointers lead into `options` itself, so the record must stay in place while they are
    // used. Modes without slots leave every positional argument in pluginArguments.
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

bool EndsWithPng(const std::string& path)
{
    // Without this the subtraction below would wrap round for short names and substr would throw.
    if (path.size() < 4)
        return false;
    std::string ending = path.substr(path.size() - 4);
    // tolower is defined only for unsigned char values and EOF, hence the inner cast; a plain char
    // may be negative.
    for (char& c : ending)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending == ".png";
}

void CheckComplete(const HostOptions& options)
{
    // INPUT's slot is filled before OUTPUT's, so an empty output means that either both or only
    // OUTPUT are missing. An argument given as "" counts as missing too.
    if (options.mode == HostMode::Convert && options.output.empty())
        throw HostError(options.input.empty() ? "no INPUT and OUTPUT given (try --help)"
                                              : "no OUTPUT given (try --help)");
    if (options.mode == HostMode::Gallery) {
        // The gallery has one slot, so anything after INPUT has landed in pluginArguments.
        if (!options.pluginArguments.empty())
            throw HostError("--gallery takes OUT.png and at most one INPUT");
        if (!EndsWithPng(options.output))
            throw HostError("--gallery writes a PNG picture: its name must end in .png, not '" +
                            options.output + "'");
    }
    // Standard output has no extension from which to choose a container.
    if ((options.mode == HostMode::Convert || options.mode == HostMode::Demo) &&
        IsStandardOutput(options.output) && options.formatName.empty())
        throw HostError("writing to standard output needs --format NAME (e.g. -f matroska)");
}

// "  -f, --format=NAME       help text", wrapped to 80 columns under the help column.
void PrintOptionLine(const OptionRow& row)
{
    constexpr size_t kHelpColumn = 26;
    constexpr size_t kLineWidth = 79;
    std::string line = row.shortName ? std::string("  -") + row.shortName + ", " : "      ";
    line += LongFormOf(row);
    if (row.valueName)
        line += std::string("=") + row.valueName;
    std::string help = row.help;
    if (row.defaultValue)
        help += std::string(" (default: ") + row.defaultValue + ")";
    // At least two spaces must separate the option from its help, otherwise the help starts on the
    // next line. "--plugin-threads=N", indented by 6, takes 24 columns and just fits.
    if (line.size() + 2 > kHelpColumn) {
        printf("%s\n", line.c_str());
        line.clear();
    }
    line.resize(kHelpColumn, ' ');
    size_t wordStart = 0;
    bool lineEmpty = true;
    while (wordStart < help.size()) {
        size_t wordEnd = help.find(' ', wordStart);
        if (wordEnd == std::string::npos)
            wordEnd = help.size();
        const std::string word = help.substr(wordStart, wordEnd - wordStart);
        // The first word of a line is placed without this test. A word longer than the 53 columns
        // available therefore overruns the line instead of leaving an empty one before it.
        if (!lineEmpty && line.size() + 1 + word.size() > kLineWidth) {
            printf("%s\n", line.c_str());
            line.assign(kHelpColumn, ' ');
            lineEmpty = true;
        }
        line += (lineEmpty ? "" : " ") + word;
        lineEmpty = false;
        // After the last word this lands one past the end of the text, which ends the loop.
        wordStart = wordEnd + 1;
    }
    printf("%s\n", line.c_str());
}

}  // namespace

HostOptions ParseCommandLine(int argc, char** argv)
{
    HostOptions options;
    const std::string shortOptions = ShortOptions();
    const std::vector<option> longOptions = LongOptions();
    opterr = 0;  // its messages become our one-line errors
    optind = 0;  // a full restart of glibc's scan
    for (;;) {
        // getopt takes an optind of 0 as a fresh start at argument 1, so that is where the first
        // scan begins.
        const int before = optind == 0 ? 1 : optind;
        const int code = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1)
            break;
        if (code == '?' || code == ':') {
            // A bad character inside a bundle leaves optind on that argument.
            const int argument = optind > before ? optind - 1 : optind;
            RefuseOption(code, optopt, argv[argument]);
        }
        // The null test can be left out: getopt's lists were built from CodeOf, so any code other
        // than the two complaints has a row.
        const OptionRow& row = *RowOfCode(code);
        // Options without a value are handed null, whatever optarg holds.
        row.apply(options, LongFormOf(row), row.valueName ? optarg : nullptr);
    }

    // Must wait until all options are read, because any of them may change the mode.
    const std::vector<std::string*> slots = PositionalSlots(options);
    int index = optind;
    // Slots without an argument stay empty, which CheckComplete judges for each mode.
    for (std::string* slot : slots)
        if (index < argc)
            *slot = argv[index++];
    // After "in.mkv out.mkv -brightness 10" the plug-in gets "-brightness" and "10". The two ends
    // meet when nothing is left.
    options.pluginArguments.assign(argv + index, argv + argc);
    // Set before CheckComplete, so the default name passes through the same checks as a given one.
    if (options.mode == HostMode::Demo && options.output.empty())
        options.output = kDefaultDemoOutput;
    CheckComplete(options);
    return options;
}

void PrintUsage()
{
    printf(
        "Usage: fxhost [OPTION]... INPUT OUTPUT [PLUG-IN ARGUMENT]...\n"
        "  or:  fxhost --demo [OPTION]... [OUTPUT] [PLUG-IN ARGUMENT]...\n"
        "  or:  fxhost --gallery=OUT.png [OPTION]... [INPUT]\n"
        "Decode INPUT, run every video frame through the framefx plug-in and write\n"
        "OUTPUT; audio and subtitle streams are copied, or converted when the output\n"
        "container cannot take them. OUTPUT appears only when it is complete: until\n"
        "then it is written into a hidden folder beside it, .fxhost-PID-XXXXXX, which\n"
        "a later run removes if process PID was killed. Options end at INPUT (or at\n"
        "--); the plug-in arguments follow OUTPUT, such as -effectarray 5,13\n"
        "-effectcount 2 -brightness 10, and -width and -height of the video are put\n"
        "in front of them.\n");
    const char* section = "";
    for (const OptionRow& row : kOptionRows) {
        // A heading is printed whenever the section changes, so rows of one section must stand
        // together in the table, or the heading would appear twice. The text is compared because
        // equal literals need not share an address.
        if (std::strcmp(section, row.section) != 0) {
            section = row.section;
            printf("\n%s:\n", section);
        }
        PrintOptionLine(row);
    }
    printf(
        "\n"
        "Exit status:\n"
        "  0        OUTPUT written\n"
        "  1        an error, told in one line; no OUTPUT is left behind\n"
        "  128+N    ended by signal N (130: SIGINT, 143: SIGTERM); nothing left behind\n");
}

void PrintEffectList()
{
    for (int number = 1; number <= FRAMEFX_EFFECT_COUNT; ++number)
        printf("%2d  %s\n", number, HeaderEffectName(number));
}

// Tells whether an argument has the form of one of the host's own options, without running getopt
// or storing anything.
bool IsHostOption(const std::string& argument)
{
    // A bare "--" only ends the options and is not one. Abbreviations count, even ambiguous ones,
    // and so does --name=value.
    if (argument.compare(0, 2, "--") == 0)
        return argument.size() > 2 && !Abbreviated(argument).empty();
    // A single "-" is an argument, the name for standard output.
    if (argument.size() < 2 || argument[0] != '-')
        return false;
    // Each letter of a bundle must be known: "-qv" and "-qf" pass, "-fq" does not, since the q
    // would be f's value, and "-brightness" fails at its b. The cast keeps bytes above 127 from
    // becoming negative codes.
    for (size_t i = 1; i < argument.size(); ++i) {
        const OptionRow* row = RowOfCode(static_cast<unsigned char>(argument[i]));
        // A short option with a value takes the rest, so it must come last.
        if (!row || (row->valueName && i + 1 != argument.size()))
            return false;
    }
    return true;
}

// Only these two spellings count; any other text, "pipe:" included, is taken as an ordinary output
// name.
bool IsStandardOutput(const std::string& output)
{
    return output == "-" || output == "pipe:1";
}
