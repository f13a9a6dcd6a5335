// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in as a frei0r filter: each frei0r instance drives one hook
// instance through Configure, Process and Release on RGBA frames.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "framefx.h"
#include "hook/argument_vector.h"
#include "hook/grammar.h"

extern "C" {
// The frei0r header declares its functions without C linkage of its own.
#include <frei0r.h>
#include <libavutil/pixfmt.h>
}

namespace {

constexpr const char* kPluginName = "framefx";

// Hosts store parameter values by index, and ffmpeg sets them in this order:
// `args` stays first so that its command lines keep working.
enum Parameter {
    kArgs,
    kEffects,
    kBrightness,
    kContrast,
    kSaturation,
    kRegionLeft,
    kRegionTop,
    kRegionWidth,
    kRegionHeight,
    kParameterCount
};

struct ParameterInfo {
    const char* name;
    int type;
    const char* explanation;
    double initialValue;  // for the doubles
};

const ParameterInfo kParameters[kParameterCount] = {
    {"args", F0R_PARAM_STRING,
     "The plug-in's options as one text, e.g. -effectarray 12,5 -effectcount 2; what it names "
     "overrides the parameters below",
     0},
    {"effects", F0R_PARAM_STRING,
     "Effects to apply in order, as numbers or names separated by commas, e.g. "
     "negative,mirrorleftright or 5,13",
     0},
    {"brightness", F0R_PARAM_DOUBLE, "Brightness: 0.5 leaves it unchanged, 0 darkest, 1 brightest",
     0.5},
    {"contrast", F0R_PARAM_DOUBLE, "Contrast: 0.5 leaves it unchanged, 0 lowest, 1 highest", 0.5},
    {"saturation", F0R_PARAM_DOUBLE,
     "Saturation: 0.5 leaves it unchanged, 0 least, 1 most colourful", 0.5},
    {"left", F0R_PARAM_DOUBLE, "Left edge of the effect rectangle, as a fraction of the width",
     0},
    {"top", F0R_PARAM_DOUBLE, "Top edge of the effect rectangle, as a fraction of the height", 0},
    {"width", F0R_PARAM_DOUBLE, "Width of the effect rectangle, as a fraction of the frame's", 1},
    {"height", F0R_PARAM_DOUBLE, "Height of the effect rectangle, as a fraction of the frame's",
     1},
};

struct Frei0rInstance {
    int width;
    int height;
    std::string args;
    bool argsAccepted;          // a bad text would end the host inside Configure
    std::string effects;        // as the host gave it
    std::string effectNumbers;  // the same list as numbers, for -effectarray
    int effectCount;
    double values[kParameterCount];  // the doubles, by parameter index
    bool changed;                    // the hook instance is rebuilt on the next update
    void* hookContext;               // null while frames pass through unchanged
    std::vector<uint8_t> savedAlpha;  // made on the first frame given in place
};

// Configure parses into the module-wide option storage and reads it back: two
// instances built at once, by a host updating them from several threads, must
// not interleave there.
std::mutex configureMutex;

std::vector<std::string> SplitOnWhiteSpace(const std::string& text)
{
    std::vector<std::string> words;
    const char* const whiteSpace = " \t\n\v\f\r";
    size_t start = text.find_first_not_of(whiteSpace);
    while (start != std::string::npos) {
        const size_t end = text.find_first_of(whiteSpace, start);
        words.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(whiteSpace, end);
    }
    return words;
}

bool SameLetters(const std::string& text, const char* name)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    size_t i = 0;
    for (; i < text.size() && name[i]; ++i)
        if (lower(text[i]) != lower(name[i]))
            return false;
    return i == text.size() && !name[i];
}

// The effect number that one entry of `effects` names, or 0 for none.
int EffectNumber(const std::string& entry)
{
    if (entry.find_first_not_of("0123456789") == std::string::npos) {
        // Capped: any number past the table selects nothing, however long.
        int number = 0;
        for (const char digit : entry)
            number = std::min(number * 10 + (digit - '0'), FRAMEFX_EFFECT_COUNT + 1);
        return number <= FRAMEFX_EFFECT_COUNT ? number : 0;
    }
    for (int number = 1; number <= FRAMEFX_EFFECT_COUNT; ++number)
        if (SameLetters(entry, kEffectNames[number]))
            return number;
    return 0;
}

// Turns `effects` into the -effectarray text and its count, reporting what
// selects nothing; called only when the text changes, so a report comes once.
void ReadEffects(Frei0rInstance* instance, const std::string& text)
{
    std::string numbers;
    int count = 0;
    const char* const blank = " \t\n\v\f\r";
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const size_t first = text.find_first_not_of(blank, start);
        if (first < end) {
            const size_t last = text.find_last_not_of(blank, end - 1);
            const std::string entry = text.substr(first, last + 1 - first);
            const int number = EffectNumber(entry);
            if (number == 0)
                fprintf(stderr, "%s: unknown effect '%s' in effects selects nothing\n",
                        kPluginName, entry.c_str());
            numbers += (count ? "," : "") + std::to_string(number);
            ++count;
        }
        start = end + 1;
    }
    if (count > FRAMEFX_EFFECT_COUNT)
        fprintf(stderr, "%s: effects lists %d effects, more than %d: none is applied\n",
                kPluginName, count, FRAMEFX_EFFECT_COUNT);
    instance->effects = text;
    instance->effectNumbers = std::move(numbers);
    instance->effectCount = count;
}

void ReleaseHookInstance(Frei0rInstance* instance)
{
    if (instance->hookContext)
        Release(instance->hookContext);
    instance->hookContext = nullptr;
}

int ToneOption(double value)
{
    return static_cast<int>(std::lround((value - 0.5) * 200));
}

// Every option, so that nothing is inherited from the module-wide values
// another instance configured; args comes last and overrides.
std::vector<std::string> ArgumentWords(const Frei0rInstance& instance)
{
    const double* values = instance.values;
    const int left = static_cast<int>(std::floor(values[kRegionLeft] * instance.width));
    const int top = static_cast<int>(std::floor(values[kRegionTop] * instance.height));
    const int width =
        std::max(1, static_cast<int>(std::lround(values[kRegionWidth] * instance.width)));
    const int height =
        std::max(1, static_cast<int>(std::lround(values[kRegionHeight] * instance.height)));
    const auto option = [](const char* name) { return std::string("-") + name; };
    std::vector<std::string> words = {
        kPluginName,
        option(option_name::kWidth), std::to_string(instance.width),
        option(option_name::kHeight), std::to_string(instance.height),
        option(option_name::kType), "0",
        option(option_name::kEffectArray), instance.effectNumbers,
        option(option_name::kEffectCount), std::to_string(instance.effectCount),
        option(option_name::kBrightness), std::to_string(ToneOption(values[kBrightness])),
        option(option_name::kContrast), std::to_string(ToneOption(values[kContrast])),
        option(option_name::kSaturation), std::to_string(ToneOption(values[kSaturation])),
        option(option_name::kEffectLeft), std::to_string(left),
        option(option_name::kEffectTop), std::to_string(top),
        option(option_name::kEffectWidth), std::to_string(width),
        option(option_name::kEffectHeight), std::to_string(height),
    };
    for (std::string& word : SplitOnWhiteSpace(instance.args))
        words.push_back(std::move(word));
    return words;
}

void RebuildHookInstance(Frei0rInstance* instance)
{
    ReleaseHookInstance(instance);
    instance->changed = false;
    if (!instance->argsAccepted)
        return;
    ArgumentVector arguments(ArgumentWords(*instance));
    // No effect that runs and a neutral tone: the frame stays as it came,
    // without the 4:2:0 round trip inside Process.
    if (!ChangesFrames(arguments.argc(), arguments.argv()))
        return;
    std::lock_guard<std::mutex> lock(configureMutex);
    void* context = nullptr;
    Configure(&context, arguments.argc(), arguments.argv());
    instance->hookContext = context;
}

// Whether the parser would accept `args`, reporting why not.
bool AcceptArgs(const std::string& args)
{
    std::vector<std::string> words = SplitOnWhiteSpace(args);
    words.insert(words.begin(), kPluginName);
    ArgumentVector arguments(std::move(words));
    const char* offending = nullptr;
    if (const char* problem =
            FindOptionProblem(OptionTable, arguments.argc(), arguments.argv(), &offending)) {
        fprintf(stderr, problem, kPluginName, offending);
        return false;
    }
    return true;
}

void SetText(Frei0rInstance* instance, int index, const char* text)
{
    if (index == kArgs) {
        if (instance->args == text)
            return;
        const bool accepted = AcceptArgs(text);
        instance->args = text;
        instance->argsAccepted = accepted;
    } else {
        if (instance->effects == text)
            return;
        ReadEffects(instance, text);
    }
    instance->changed = true;
}

void SetDouble(Frei0rInstance* instance, int index, double value)
{
    // Values outside 0..1 (ffmpeg passes any number) would give options out of
    // range; not a number leaves the value as it was.
    if (std::isnan(value))
        return;
    value = std::clamp(value, 0.0, 1.0);
    if (instance->values[index] == value)
        return;
    instance->values[index] = value;
    instance->changed = true;
}

// The alpha byte of every RGBA pixel.
constexpr size_t kAlphaByte = 3;

// Puts the input's alpha back over what Process wrote: the YUV 4:2:0 round
// trip inside it does not keep alpha.
void KeepInputAlpha(const uint32_t* input, uint32_t* output, size_t pixels)
{
    uint8_t alphaBytes[4] = {};
    alphaBytes[kAlphaByte] = 0xff;
    uint32_t alphaMask;
    std::memcpy(&alphaMask, alphaBytes, sizeof alphaMask);
    for (size_t i = 0; i < pixels; ++i)
        output[i] = (output[i] & ~alphaMask) | (input[i] & alphaMask);
}

// A frame that is both input and output loses its alpha inside Process: it
// is kept aside first. False when there is no room for it.
bool SaveAlpha(Frei0rInstance* instance, const uint32_t* frame, size_t pixels)
{
    try {
        instance->savedAlpha.resize(pixels);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
    for (size_t i = 0; i < pixels; ++i)
        instance->savedAlpha[i] = bytes[i * 4 + kAlphaByte];
    return true;
}

void RestoreAlpha(const std::vector<uint8_t>& alpha, uint32_t* frame)
{
    auto* bytes = reinterpret_cast<uint8_t*>(frame);
    for (size_t i = 0; i < alpha.size(); ++i)
        bytes[i * 4 + kAlphaByte] = alpha[i];
}

}  // namespace

extern "C" {

FRAMEFX_API int f0r_init(void)
{
    return 1;
}

FRAMEFX_API void f0r_deinit(void) {}

FRAMEFX_API void f0r_get_plugin_info(f0r_plugin_info_t* info)
{
    info->name = kPluginName;
    info->author = "framefx developers";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = FRAMEFX_VERSION_MAJOR;
    info->minor_version = FRAMEFX_VERSION_MINOR;
    info->num_params = kParameterCount;
    info->explanation = "Tone adjustment and numbered effects inside an effect rectangle";
}

FRAMEFX_API void f0r_get_param_info(f0r_param_info_t* info, int param_index)
{
    if (!info || param_index < 0 || param_index >= kParameterCount)
        return;
    info->name = kParameters[param_index].name;
    info->type = kParameters[param_index].type;
    info->explanation = kParameters[param_index].explanation;
}

FRAMEFX_API f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    // Rows are 4 * width bytes and the hook takes sizes as int.
    if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX)
        return nullptr;
    auto* instance = new (std::nothrow) Frei0rInstance{};
    if (!instance)
        return nullptr;
    instance->width = static_cast<int>(width);
    instance->height = static_cast<int>(height);
    instance->argsAccepted = true;
    instance->changed = true;
    for (int index = 0; index < kParameterCount; ++index)
        instance->values[index] = kParameters[index].initialValue;
    return instance;
}

FRAMEFX_API void f0r_destruct(f0r_instance_t opaque)
{
    auto* instance = static_cast<Frei0rInstance*>(opaque);
    if (!instance)
        return;
    ReleaseHookInstance(instance);
    delete instance;
}

FRAMEFX_API void f0r_set_param_value(f0r_instance_t opaque, f0r_param_t param,
                                        int param_index)
{
    auto* instance = static_cast<Frei0rInstance*>(opaque);
    if (!instance || !param || param_index < 0 || param_index >= kParameterCount)
        return;
    if (kParameters[param_index].type == F0R_PARAM_DOUBLE) {
        SetDouble(instance, param_index, *static_cast<const f0r_param_double*>(param));
        return;
    }
    const char* text = *static_cast<const f0r_param_string*>(param);
    try {
        SetText(instance, param_index, text ? text : "");
    } catch (const std::bad_alloc&) {
        // The old value stays, and so does the instance built from it.
    }
}

FRAMEFX_API void f0r_get_param_value(f0r_instance_t opaque, f0r_param_t param,
                                        int param_index)
{
    auto* instance = static_cast<Frei0rInstance*>(opaque);
    if (!instance || !param || param_index < 0 || param_index >= kParameterCount)
        return;
    switch (param_index) {
    case kArgs:
        *static_cast<f0r_param_string*>(param) = &instance->args[0];
        break;
    case kEffects:
        *static_cast<f0r_param_string*>(param) = &instance->effects[0];
        break;
    default:
        *static_cast<f0r_param_double*>(param) = instance->values[param_index];
    }
}

FRAMEFX_API void f0r_update(f0r_instance_t opaque, double, const uint32_t* inframe,
                               uint32_t* outframe)
{
    auto* instance = static_cast<Frei0rInstance*>(opaque);
    if (!instance || !inframe || !outframe)
        return;
    const size_t pixels = static_cast<size_t>(instance->width) * instance->height;
    if (instance->changed) {
        try {
            RebuildHookInstance(instance);
        } catch (const std::bad_alloc&) {
            ReleaseHookInstance(instance);
        }
    }
    const bool inPlace = inframe == outframe;
    if (!inPlace)
        std::memcpy(outframe, inframe, pixels * 4);
    if (!instance->hookContext || (inPlace && !SaveAlpha(instance, inframe, pixels)))
        return;
    // Process stages the frame in pictures of its own, so it may work on the
    // host's frame, which ends exactly at its last pixel.
    FramefxPicture frame = {};
    frame.data[0] = reinterpret_cast<uint8_t*>(outframe);
    frame.linesize[0] = instance->width * 4;
    Process(instance->hookContext, &frame, AV_PIX_FMT_RGBA, instance->width, instance->height);
    if (inPlace)
        RestoreAlpha(instance->savedAlpha, outframe);
    else
        KeepInputAlpha(inframe, outframe, pixels);
}

}  // extern "C"
