// The plug-in as a frei0r filter: each frei0r instance drives one hook
// instance through Configure, Process and Release on RGBA frames.
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "engine/picture.h"
#include "hook/framefx.h"
#include "hook/options.h"
#include "hook/platform.h"

extern "C" {
// The frei0r header declares its functions without C linkage of its own.
#include <frei0r.h>
#include <libavutil/pixfmt.h>
}

namespace {

constexpr const char* kPluginName = "framefx";
constexpr int kArgsParameter = 0;

struct Frei0rInstance {
    int width;
    int height;
    std::string args;
    bool argsChanged;   // the hook instance is rebuilt on the next update
    void* hookContext;  // null while frames pass through unchanged
    // Process works here, not in the host's frame: libswscale's vector code
    // stores past the last packed row, and a frei0r frame ends exactly there.
    AVPicture picture;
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

void ReleaseHookInstance(Frei0rInstance* instance)
{
    if (instance->hookContext)
        Release(instance->hookContext);
    instance->hookContext = nullptr;
}

// Builds the hook instance for the current args, or reports why it cannot:
// a bad option would end the host inside Configure.
void RebuildHookInstance(Frei0rInstance* instance)
{
    ReleaseHookInstance(instance);
    instance->argsChanged = false;

    std::vector<std::string> words = {kPluginName, "-width", std::to_string(instance->width),
                                      "-height", std::to_string(instance->height)};
    for (std::string& word : SplitOnWhiteSpace(instance->args))
        words.push_back(std::move(word));
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    const char* offending = nullptr;
    if (const char* problem = FindOptionProblem(OptionTable, argc, argv.data(), &offending)) {
        fprintf(stderr, problem, argv[0], offending);
        return;
    }
    std::lock_guard<std::mutex> lock(configureMutex);
    void* context = nullptr;
    Configure(&context, argc, argv.data());
    instance->hookContext = context;
}

}  // namespace

extern "C" {

FRAMEFX_EXPORT int f0r_init(void)
{
    return 1;
}

FRAMEFX_EXPORT void f0r_deinit(void) {}

FRAMEFX_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info)
{
    info->name = kPluginName;
    info->author = "framefx developers";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 0;
    info->minor_version = 1;
    info->num_params = 1;
    info->explanation = "Tone adjustment and numbered effects inside an effect rectangle";
}

FRAMEFX_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index)
{
    if (param_index != kArgsParameter)
        return;
    info->name = "args";
    info->type = F0R_PARAM_STRING;
    info->explanation =
        "the plug-in's options split on white space, e.g. -effectarray 12,5 -effectcount 2";
}

FRAMEFX_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    // Rows are 4 * width bytes and the hook takes sizes as int.
    if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX)
        return nullptr;
    auto* instance = new (std::nothrow) Frei0rInstance{
        static_cast<int>(width), static_cast<int>(height), std::string(), true, nullptr, {}};
    if (!instance)
        return nullptr;
    if (avpicture_alloc(&instance->picture, AV_PIX_FMT_RGBA, instance->width,
                        instance->height) < 0) {
        delete instance;
        return nullptr;
    }
    return instance;
}

FRAMEFX_EXPORT void f0r_destruct(f0r_instance_t opaque)
{
    auto* instance = static_cast<Frei0rInstance*>(opaque);
    if (!instance)
        return;
    ReleaseHookInstance(instance);
    avpicture_free(&instance->picture);
    delete instance;
}

FRAMEFX_EXPORT void f0r_set_param_value(f0r_instance_t opaque, f0r_param_t param,
                                        int param_index)
{
    auto* instance = static_cast<Frei0rInstance*>(opaque);
    if (!instance || !param || param_index != kArgsParameter)
        return;
    const char* text = *static_cast<const f0r_param_string*>(param);
    if (!text)
        text = "";
    // Setting the same text again keeps the instance and its one report.
    if (instance->args == text)
        return;
    try {
        instance->args = text;
        instance->argsChanged = true;
    } catch (const std::bad_alloc&) {
        // The old text stays, and so does the instance built from it.
    }
}

FRAMEFX_EXPORT void f0r_get_param_value(f0r_instance_t opaque, f0r_param_t param,
                                        int param_index)
{
    auto* instance = static_cast<Frei0rInstance*>(opaque);
    if (!instance || !param || param_index != kArgsParameter)
        return;
    *static_cast<f0r_param_string*>(param) = &instance->args[0];
}

FRAMEFX_EXPORT void f0r_update(f0r_instance_t opaque, double, const uint32_t* inframe,
                               uint32_t* outframe)
{
    auto* instance = static_cast<Frei0rInstance*>(opaque);
    if (!instance || !inframe || !outframe)
        return;
    const size_t frameBytes = static_cast<size_t>(instance->width) * 4 * instance->height;
    if (instance->argsChanged) {
        try {
            RebuildHookInstance(instance);
        } catch (const std::bad_alloc&) {
            ReleaseHookInstance(instance);
        }
    }
    if (!instance->hookContext) {
        if (inframe != outframe)
            std::memcpy(outframe, inframe, frameBytes);
        return;
    }
    std::memcpy(instance->picture.data[0], inframe, frameBytes);
    Process(instance->hookContext, &instance->picture, AV_PIX_FMT_RGBA, instance->width,
            instance->height);
    std::memcpy(outframe, instance->picture.data[0], frameBytes);
}

}  // extern "C"
