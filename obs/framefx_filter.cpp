// SPDX-License-Identifier: GPL-2.0-or-later
#include "framefx_filter.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <framefx.h>

#include "frame_format.h"

namespace {

// Runs the library on the frames of an OBS source, in place, as an asynchronous video filter.
// Update turns the OBS settings into a pending record; FilterVideo takes that record over at the
// next frame, gives it to the library instance together with the frame's size, and has the
// instance process the frame. Whatever cannot be processed passes unchanged, with one warning per
// problem. The dialog's buttons edit the effect list as text in the source's settings, so their
// changes come back through Update like any others.
const char kFilterId[] = "framefx_filter";

// The settings keys, which scripts use too.
const char kEffectsKey[] = "effects";
const char kBrightnessKey[] = "brightness";
const char kContrastKey[] = "contrast";
const char kSaturationKey[] = "saturation";
const char kRectLeftKey[] = "rect_left";
const char kRectTopKey[] = "rect_top";
const char kRectWidthKey[] = "rect_width";
const char kRectHeightKey[] = "rect_height";
// The dialog's helpers for the effect list, not read by update().
const char kEffectChoiceKey[] = "effect_choice";

// Create hands this to OBS, which gives it back to the callbacks as `data`. It owns the library
// instance, which stays null until a frame first needs it.
struct Filter {
    obs_source_t* source;

    // Handed from update() to the video thread: update() writes under
    // pendingLock and raises pendingFresh; the video thread copies the record
    // out under the same lock. Each holds it for a copy alone.
    std::mutex pendingLock;
    FramefxSettings pending;
    // Lets the video thread see without locking that nothing new has come, which is the case for
    // most frames.
    std::atomic<bool> pendingFresh{false};

    // The video thread's own.
    FramefxSettings current;
    bool changesFrames = false;
    bool settingsApplied = false; // current is what the instance holds
    bool settingsRefused = false; // the instance refused current: frames pass
    FramefxInstance* instance = nullptr;
    // One message per problem: a frame the library cannot take is reported
    // again when the format or size change, settings it refuses when they change.
    bool frameProblemReported = false;
    bool settingsProblemReported = false;
    enum video_format lastFormat = VIDEO_FORMAT_NONE;
    uint32_t lastWidth = 0;
    uint32_t lastHeight = 0;
};

const char* SourceName(const Filter* filter)
{
    // Falls back to the filter's id, so that a message has a name to print even without a source
    // or a source name.
    const char* name = filter->source ? obs_source_get_name(filter->source) : nullptr;
    return name ? name : kFilterId;
}

// libavutil's levels: AV_LOG_ERROR 16, AV_LOG_WARNING 24, AV_LOG_INFO 32.
int ObsLogLevel(int libavutilLevel)
{
    // Lower numbers are more severe, and a level between two steps goes to the milder one: 20 is
    // logged as a warning.
    if (libavutilLevel <= 16)
        return LOG_ERROR;
    if (libavutilLevel <= 24)
        return LOG_WARNING;
    if (libavutilLevel <= 32)
        return LOG_INFO;
    return LOG_DEBUG;
}

// `user` is the Filter that PrepareInstance passed to FramefxCreate, so the Filter must live as
// long as the instance does.
void FRAMEFX_CALL LogInstanceMessage(void* user, int level, const char* message)
{
    auto* filter = static_cast<const Filter*>(user);
    blog(ObsLogLevel(level), "[framefx] '%s': %s", SourceName(filter), message);
}

// `reported` points to one of the filter's two flags. The flag stays set until TakePendingSettings
// or FilterVideo clears it; without it a lasting problem would log a line for each frame.
void ReportOnce(Filter* filter, bool* reported, const char* what, const char* why)
{
    if (*reported)
        return;
    *reported = true;
    blog(LOG_WARNING, "[framefx] '%s': %s; frames pass unchanged: %s", SourceName(filter), what,
         why);
}

// The settings record that the properties hold. The size is the frame's and
// is set on the video thread; an effect list the library cannot read leaves
// the previous one in place.
void ReadSettings(Filter* filter, obs_data_t* data, FramefxSettings* settings)
{
    settings->brightness = static_cast<int>(obs_data_get_int(data, kBrightnessKey));
    settings->contrast = static_cast<int>(obs_data_get_int(data, kContrastKey));
    settings->saturation = static_cast<int>(obs_data_get_int(data, kSaturationKey));
    settings->rectLeft = static_cast<int>(obs_data_get_int(data, kRectLeftKey));
    settings->rectTop = static_cast<int>(obs_data_get_int(data, kRectTopKey));
    settings->rectWidth = static_cast<int>(obs_data_get_int(data, kRectWidthKey));
    settings->rectHeight = static_cast<int>(obs_data_get_int(data, kRectHeightKey));
    FramefxError error;
    // The parser writes the effects only on success, so `settings` must already hold a valid list
    // when it comes in.
    if (FramefxParseEffectList(obs_data_get_string(data, kEffectsKey), settings, &error) !=
        FRAMEFX_OK)
        blog(LOG_WARNING, "[framefx] '%s': the effect list stays as it was: %s",
             SourceName(filter), error.message);
}

// Reads the settings outside the lock, which the video thread may wait for.
void Update(void* data, obs_data_t* settings)
{
    auto* filter = static_cast<Filter*>(data);
    FramefxSettings next;
    {
        // Starts from the last pending record and not from defaults, because ReadSettings keeps
        // the effects found there when the new list is unreadable.
        std::lock_guard<std::mutex> hold(filter->pendingLock);
        next = filter->pending;
    }
    ReadSettings(filter, settings, &next);
    std::lock_guard<std::mutex> hold(filter->pendingLock);
    filter->pending = next;
    // Raised after the record is written and while the lock is held, so a video thread that sees
    // the flag and takes the lock finds the complete record.
    filter->pendingFresh.store(true, std::memory_order_release);
}

void* Create(obs_data_t* settings, obs_source_t* source)
{
    auto* filter = new (std::nothrow) Filter;
    if (!filter)
        return nullptr;
    filter->source = source;
    // Update copies the pending record before it reads anything, so the record must be filled
    // first. The size of 1 by 1 only holds the place until PrepareInstance puts in the frame's.
    FramefxDefaultSettings(&filter->pending, 1, 1);
    FramefxDefaultSettings(&filter->current, 1, 1);
    Update(filter, settings);
    return filter;
}

void Destroy(void* data)
{
    auto* filter = static_cast<Filter*>(data);
    // The instance goes first, since its log callback refers to the filter. It is null if no frame
    // ever needed it, which FramefxDestroy accepts.
    FramefxDestroy(filter->instance);
    delete filter;
}

void TakePendingSettings(Filter* filter)
{
    if (!filter->pendingFresh.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard<std::mutex> hold(filter->pendingLock);
        // The pending record still has the 1 by 1 of Create, as Update never sets a size. Keeping
        // the current size spares PrepareInstance from seeing a size change that did not happen.
        int width = filter->current.width;
        int height = filter->current.height;
        filter->current = filter->pending;
        filter->current.width = width;
        filter->current.height = height;
        // Cleared under the lock that Update holds to raise it, so an update that comes after this
        // copy raises it again and is not lost. The lock gives the ordering; relaxed is enough
        // here.
        filter->pendingFresh.store(false, std::memory_order_relaxed);
    }
    // Decided once per new record, not per frame. Clearing the flags below makes PrepareInstance
    // try the new settings even if the previous ones were refused.
    filter->changesFrames = FramefxSettingsChangeFrames(&filter->current) != 0;
    filter->settingsApplied = false;
    filter->settingsRefused = false;
    filter->settingsProblemReported = false;
}

// Gives the instance the current settings at this frame size; false when the
// library refuses them (already reported).
bool PrepareInstance(Filter* filter, int width, int height)
{
    // The size is part of the settings, so a new one must go to the instance again. It can also
    // undo a refusal: a rectangle starting at 1000 lies outside a picture 640 wide but can fit one
    // of 1920.
    if (filter->current.width != width || filter->current.height != height) {
        filter->current.width = width;
        filter->current.height = height;
        filter->settingsApplied = false;
        filter->settingsRefused = false;
    }
    if (filter->settingsApplied)
        return true;
    // Settings refused once are not tried again until they or the size change.
    if (filter->settingsRefused)
        return false;
    FramefxError error;
    // A failed FramefxCreate leaves the instance null, so the next attempt creates again. A failed
    // FramefxChangeSettings leaves the old settings in the instance; settingsRefused then keeps
    // frames from being processed with them.
    int result = filter->instance
                     ? FramefxChangeSettings(filter->instance, &filter->current, &error)
                     : FramefxCreate(&filter->current, LogInstanceMessage, filter,
                                     &filter->instance, &error);
    if (result != FRAMEFX_OK) {
        filter->settingsRefused = true;
        ReportOnce(filter, &filter->settingsProblemReported, "the settings do not fit the picture",
                   error.message);
        return false;
    }
    filter->settingsApplied = true;
    return true;
}

// Returns the frame it was given on every path; success and failure differ only in whether its
// pixels were changed.
struct obs_source_frame* FilterVideo(void* data, struct obs_source_frame* frame)
{
    auto* filter = static_cast<Filter*>(data);
    TakePendingSettings(filter);
    // No effect and a neutral tone: not even a format conversion.
    if (!filter->changesFrames)
        return frame;
    // Another format or size may be a new problem, or none, so both kinds of message may be logged
    // again.
    if (frame->format != filter->lastFormat || frame->width != filter->lastWidth ||
        frame->height != filter->lastHeight) {
        filter->lastFormat = frame->format;
        filter->lastWidth = frame->width;
        filter->lastHeight = frame->height;
        filter->frameProblemReported = false;
        filter->settingsProblemReported = false;
    }
    int pixelFormat = PixelFormatOfFrame(frame->format, frame->full_range);
    if (pixelFormat < 0) {
        // Tested here as well as in ReportOnce, so that the text is not put together for each
        // frame. The longest, "full-range unknown frames", has 25 characters and fits the buffer.
        if (!filter->frameProblemReported) {
            char what[64];
            std::snprintf(what, sizeof what, "%s%s frames", frame->full_range ? "full-range " : "",
                          FrameFormatName(frame->format));
            ReportOnce(filter, &filter->frameProblemReported, what,
                       "the library has no such format");
        }
        return frame;
    }
    // Compared while still unsigned, before the casts to int below. A side of exactly 16384
    // passes.
    if (frame->width > FRAMEFX_MAX_SIDE || frame->height > FRAMEFX_MAX_SIDE) {
        ReportOnce(filter, &filter->frameProblemReported, "frames this large",
                   "a side is more than 16384 pixels");
        return frame;
    }
    int width = static_cast<int>(frame->width);
    int height = static_cast<int>(frame->height);
    if (!PrepareInstance(filter, width, height))
        return frame;
    // Only pointers and line sizes are copied, so the library writes into the frame's own planes.
    FramefxPicture picture;
    for (int plane = 0; plane < 4; ++plane) {
        picture.data[plane] = frame->data[plane];
        picture.linesize[plane] = static_cast<int>(frame->linesize[plane]);
    }
    FramefxError error;
    // A refused frame comes back as it was. The settings stay applied, so the next frame is tried
    // again.
    if (FramefxProcess(filter->instance, &picture, pixelFormat, width, height, &error) !=
        FRAMEFX_OK)
        ReportOnce(filter, &filter->frameProblemReported, "a frame the library refused",
                   error.message);
    return frame;
}

const char* GetName(void*)
{
    return obs_module_text("FilterName");
}

void GetDefaults(obs_data_t* settings)
{
    obs_data_set_default_string(settings, kEffectsKey, "");
    // Zero is the neutral tone, and a rectangle of four zeros covers the whole picture.
    for (const char* key : {kBrightnessKey, kContrastKey, kSaturationKey, kRectLeftKey, kRectTopKey,
                            kRectWidthKey, kRectHeightKey})
        obs_data_set_default_int(settings, key, 0);
    obs_data_set_default_int(settings, kEffectChoiceKey, FRAMEFX_EFFECT_GRAYSCALE);
}

// Changes the effect list text through the source's own settings, so that
// the dialog, update() and a saved scene collection all see the same text.
// Returns true: the dialog shows the new text.
template <typename Edit>
bool EditEffectList(Filter* filter, Edit edit)
{
    // This takes a reference, which obs_data_release below must give back. The text is copied into
    // a string because the edit needs one it can change.
    obs_data_t* settings = obs_source_get_settings(filter->source);
    std::string text = obs_data_get_string(settings, kEffectsKey);
    edit(settings, text);
    obs_data_set_string(settings, kEffectsKey, text.c_str());
    obs_source_update(filter->source, settings);
    obs_data_release(settings);
    return true;
}

bool AddChosenEffect(obs_properties_t*, obs_property_t*, void* data)
{
    return EditEffectList(static_cast<Filter*>(data), [](obs_data_t* settings, std::string& text) {
        const char* name =
            FramefxEffectName(static_cast<int>(obs_data_get_int(settings, kEffectChoiceKey)));
        // A stored number that is no effect adds nothing; the text is written back as it was.
        if (!name)
            return;
        // Separates only from an existing entry: "Snow" becomes "Snow, Mosaic", while a blank text
        // becomes "Mosaic" without a leading comma, which would leave an empty entry.
        if (text.find_first_not_of(" \t") != std::string::npos)
            text += ", ";
        else
            text.clear();
        text += name;
    });
}

bool RemoveLastEffect(obs_properties_t*, obs_property_t*, void* data)
{
    return EditEffectList(static_cast<Filter*>(data), [](obs_data_t*, std::string& text) {
        // Cuts from the last comma on: "5, Snow, 13" becomes "5, Snow". Without a comma the single
        // entry goes, and an empty text stays empty.
        size_t comma = text.rfind(',');
        text.erase(comma == std::string::npos ? 0 : comma);
    });
}

obs_properties_t* GetProperties(void*)
{
    obs_properties_t* properties = obs_properties_create();
    obs_property_t* effects =
        obs_properties_add_text(properties, kEffectsKey, obs_module_text("Effects"), OBS_TEXT_DEFAULT);
    obs_property_set_long_description(effects, obs_module_text("Effects.Description"));

    obs_property_t* choice =
        obs_properties_add_list(properties, kEffectChoiceKey, obs_module_text("EffectChoice"),
                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    // Each item's value is the effect number that AddChosenEffect reads back. The loop stays
    // within 1 to FRAMEFX_EFFECT_COUNT, where FramefxEffectName does not return null; a null could
    // not be appended to the string.
    for (int number = 1; number <= FRAMEFX_EFFECT_COUNT; ++number) {
        std::string key = std::string("Effect.") + FramefxEffectName(number);
        obs_property_list_add_int(choice, obs_module_text(key.c_str()), number);
    }
    obs_properties_add_button(properties, "add_effect", obs_module_text("AddEffect"),
                              AddChosenEffect);
    obs_properties_add_button(properties, "remove_effect", obs_module_text("RemoveEffect"),
                              RemoveLastEffect);

    // The sliders keep to the library's tone range. Values set by a script do not pass through
    // them; the library checks those when PrepareInstance hands them over.
    obs_properties_add_int_slider(properties, kBrightnessKey, obs_module_text("Brightness"),
                                  FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX, 1);
    obs_properties_add_int_slider(properties, kContrastKey, obs_module_text("Contrast"),
                                  FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX, 1);
    obs_properties_add_int_slider(properties, kSaturationKey, obs_module_text("Saturation"),
                                  FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX, 1);

    obs_properties_t* rectangle = obs_properties_create();
    // The left and top edges end one short of the largest side, as a rectangle must start inside
    // the picture. The dialog does not know the frame's size, so a rectangle too large for it
    // shows up only in PrepareInstance.
    obs_properties_add_int(rectangle, kRectLeftKey, obs_module_text("RectLeft"), 0,
                           FRAMEFX_MAX_SIDE - 1, 1);
    obs_properties_add_int(rectangle, kRectTopKey, obs_module_text("RectTop"), 0,
                           FRAMEFX_MAX_SIDE - 1, 1);
    obs_property_t* width = obs_properties_add_int(rectangle, kRectWidthKey,
                                                   obs_module_text("RectWidth"), 0, FRAMEFX_MAX_SIDE, 1);
    obs_property_set_long_description(width, obs_module_text("RectSize.Description"));
    obs_property_t* height = obs_properties_add_int(
        rectangle, kRectHeightKey, obs_module_text("RectHeight"), 0, FRAMEFX_MAX_SIDE, 1);
    obs_property_set_long_description(height, obs_module_text("RectSize.Description"));
    // The group takes over `rectangle`, so it is not destroyed here. Grouping affects the dialog
    // alone: the values stay in the same settings object, where ReadSettings finds them by key.
    obs_properties_add_group(properties, "rectangle", obs_module_text("Rectangle"),
                             OBS_GROUP_NORMAL, rectangle);
    return properties;
}

struct obs_source_info MakeInfo()
{
    // Zeroed first, so that callbacks not set below are null, which tells OBS that the filter does
    // not have them.
    struct obs_source_info info = {};
    info.id = kFilterId;
    info.type = OBS_SOURCE_TYPE_FILTER;
    // Asynchronous video is what makes OBS call filter_video with frames in memory, which the
    // library can change in place.
    info.output_flags = OBS_SOURCE_ASYNC_VIDEO;
    info.get_name = GetName;
    info.create = Create;
    info.destroy = Destroy;
    info.update = Update;
    info.get_defaults = GetDefaults;
    info.get_properties = GetProperties;
    info.filter_video = FilterVideo;
    return info;
}

} // namespace

const struct obs_source_info& FramefxFilterInfo()
{
    // Built at the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const struct obs_source_info info = MakeInfo();
    return info;
}
