// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in as a frei0r filter: each frei0r instance drives one instance
// of the typed API on RGBA frames. frei0r has no logging of its own: the
// messages go to libavutil's log, where the hosts built on FFmpeg show them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "framefx.h"

extern "C" {
// The frei0r header declares its functions without C linkage of its own.
#include <frei0r.h>
#include <libavutil/log.h>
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
    std::string effects;  // as the host gave it
    int effectList[FRAMEFX_EFFECT_COUNT];  // what `effects` selects
    int effectCount;
    double values[kParameterCount];  // the doubles, by parameter index
    bool changed;                    // the settings are made again on the next update
    FramefxInstance* typed;          // null while frames pass through unchanged
    std::string lastMessage;         // a message the settings gave, once until they change it
};

constexpr const char kBlank[] = " \t\n\v\f\r";

// A message of the settings' own: said once, however often an update makes
// the same settings again.
void SayOnce(Frei0rInstance* instance, const char* message)
{
    if (instance->lastMessage == message)
        return;
    instance->lastMessage = message;
    av_log(nullptr, AV_LOG_ERROR, "%s\n", message);
}

// Reads `effects` entry by entry, so that an entry that selects nothing is
// reported and the others still run; called only when the text changes, so
// a report comes once.
void ReadEffects(Frei0rInstance* instance, const std::string& text)
{
    int count = 0;
    int selected = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const size_t first = text.find_first_not_of(kBlank, start);
        if (first < end) {
            const size_t last = text.find_last_not_of(kBlank, end - 1);
            const std::string entry = text.substr(first, last + 1 - first);
            FramefxSettings one;
            FramefxDefaultSettings(&one, 1, 1);
            if (FramefxParseEffectList(entry.c_str(), &one, nullptr) != FRAMEFX_OK)
                av_log(nullptr, AV_LOG_WARNING,
                       "%s: unknown effect '%s' in effects selects nothing\n", kPluginName,
                       entry.c_str());
            else if (selected < FRAMEFX_EFFECT_COUNT)
                instance->effectList[selected++] = one.effects[0];
            ++count;
        }
        start = end + 1;
    }
    if (count > FRAMEFX_EFFECT_COUNT) {
        av_log(nullptr, AV_LOG_WARNING,
               "%s: effects lists %d effects, more than %d: none is applied\n", kPluginName,
               count, FRAMEFX_EFFECT_COUNT);
        selected = 0;
    }
    instance->effects = text;
    instance->effectCount = selected;
}

int ToneValue(double value)
{
    return static_cast<int>(std::lround((value - 0.5) * 200));
}

// The typed parameters, then args over them. False, with the message said,
// when args cannot be applied.
bool MakeSettings(Frei0rInstance* instance, FramefxSettings* settings)
{
    const double* values = instance->values;
    FramefxDefaultSettings(settings, instance->width, instance->height);
    std::copy(instance->effectList, instance->effectList + instance->effectCount,
              settings->effects);
    settings->effectCount = instance->effectCount;
    settings->brightness = ToneValue(values[kBrightness]);
    settings->contrast = ToneValue(values[kContrast]);
    settings->saturation = ToneValue(values[kSaturation]);
    const int left = static_cast<int>(std::floor(values[kRegionLeft] * instance->width));
    const int top = static_cast<int>(std::floor(values[kRegionTop] * instance->height));
    const int width =
        std::max(1, static_cast<int>(std::lround(values[kRegionWidth] * instance->width)));
    const int height =
        std::max(1, static_cast<int>(std::lround(values[kRegionHeight] * instance->height)));
    // A rectangle that leaves the picture stands for the whole picture; one
    // that reaches an edge says so with 0, which stays true when args name
    // another corner or size.
    if (width <= instance->width - left && height <= instance->height - top) {
        settings->rectLeft = left;
        settings->rectTop = top;
        settings->rectWidth = width < instance->width - left ? width : 0;
        settings->rectHeight = height < instance->height - top ? height : 0;
    }
    FramefxError error;
    if (FramefxApplyOptions(instance->args.c_str(), settings, &error) != FRAMEFX_OK) {
        // The grammar's messages name the plug-in already, as Configure's do.
        const std::string prefix = std::string(kPluginName) + ": ";
        const std::string message = error.message;
        SayOnce(instance, (message.compare(0, prefix.size(), prefix) == 0 ? message
                                                                           : prefix + message)
                              .c_str());
        return false;
    }
    if (settings->width != instance->width || settings->height != instance->height) {
        char message[FRAMEFX_MESSAGE_SIZE];
        snprintf(message, sizeof message,
                 "%s: args give the frame size %dx%d, the frames are %dx%d: they pass unchanged",
                 kPluginName, settings->width, settings->height, instance->width,
                 instance->height);
        SayOnce(instance, message);
        return false;
    }
    instance->lastMessage.clear();
    return true;
}

void DestroyTypedInstance(Frei0rInstance* instance)
{
    FramefxDestroy(instance->typed);
    instance->typed = nullptr;
}

// Settings that change nothing need no instance: the frame stays as it came.
void UpdateTypedInstance(Frei0rInstance* instance)
{
    instance->changed = false;
    FramefxSettings settings;
    if (!MakeSettings(instance, &settings) || !FramefxSettingsChangeFrames(&settings)) {
        DestroyTypedInstance(instance);
        return;
    }
    FramefxError error;
    const int result = instance->typed
                           ? FramefxChangeSettings(instance->typed, &settings, &error)
                           : FramefxCreate(&settings, nullptr, nullptr, &instance->typed, &error);
    if (result != FRAMEFX_OK) {
        av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", kPluginName, error.message);
        DestroyTypedInstance(instance);
    }
}

void SetText(Frei0rInstance* instance, int index, const char* text)
{
    if (index == kArgs) {
        if (instance->args == text)
            return;
        instance->args = text;
    } else {
        if (instance->effects == text)
            return;
        ReadEffects(instance, text);
    }
    instance->changed = true;
}

void SetDouble(Frei0rInstance* instance, int index, double value)
{
    // Values outside 0..1 (ffmpeg passes any number) would give settings out
    // of range; not a number leaves the value as it was.
    if (std::isnan(value))
        return;
    value = std::clamp(value, 0.0, 1.0);
    if (instance->values[index] == value)
        return;
    instance->values[index] = value;
    instance->changed = true;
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
    DestroyTypedInstance(instance);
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
    if (instance->changed) {
        try {
            UpdateTypedInstance(instance);
        } catch (const std::bad_alloc&) {
            DestroyTypedInstance(instance);
        }
    }
    if (inframe != outframe)
        std::memcpy(outframe, inframe, static_cast<size_t>(instance->width) * instance->height * 4);
    if (!instance->typed)
        return;
    // The instance stages the frame in pictures of its own, so it may work on
    // the host's frame, which ends exactly at its last pixel; it keeps the
    // frame's alpha.
    FramefxPicture frame = {};
    frame.data[0] = reinterpret_cast<uint8_t*>(outframe);
    frame.linesize[0] = instance->width * 4;
    FramefxError error;
    if (FramefxProcess(instance->typed, &frame, AV_PIX_FMT_RGBA, instance->width,
                       instance->height, &error) != FRAMEFX_OK) {
        av_log(nullptr, AV_LOG_ERROR, "%s: %s; frames pass unchanged\n", kPluginName,
               error.message);
        DestroyTypedInstance(instance);
    }
}

}  // extern "C"
