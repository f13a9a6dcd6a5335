// SPDX-License-Identifier: LGPL-2.1-or-later
// The framefx element. Properties are set on any thread under the object
// lock and reach the instance at the next buffer, on the streaming thread,
// which alone uses the instance. When the settings change nothing the base
// class passes buffers through as they came, without mapping them.
#include "gstreamer/framefx_filter.h"

#include <algorithm>
#include <string>

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>

#include "framefx.h"
#include "gstreamer/video_formats.h"

extern "C" {
#include <libavutil/log.h>
}

// LogInstanceMessage also writes to this category, so the library's messages and the element's own
// end up under the same name.
GST_DEBUG_CATEGORY_STATIC(framefx_debug);
#define GST_CAT_DEFAULT framefx_debug

struct _GstFramefx {
    GstVideoFilter parent;

    // Under the object lock: what the properties say (the size unused), and
    // whether the instance has yet to get it.
    FramefxSettings properties;
    // The list as it was last accepted, in the caller's own spelling, so a reader gets back "5,13"
    // or the names just as they were typed. The element owns the string; SetEffects replaces it
    // and Finalize frees it.
    gchar* effectsText;
    // Raised by the setters and lowered by UpdateInstance, both under the lock.
    gboolean propertiesChanged;

    // The streaming thread's own.
    FramefxInstance* instance;
    // SetInfo fills this in for the negotiated caps, and each frame is then described and
    // processed with it.
    LibraryFormat format;
};

G_DEFINE_TYPE(GstFramefx, gst_framefx, GST_TYPE_VIDEO_FILTER)

namespace {

// GObject reserves property id 0, so ids start at 1. kFirstIntProperty has to stay last, because
// the rows of kIntProperties take the ids from there on: brightness is 2, rect-left is 5 and
// rect-height is 8.
enum PropertyId {
    kPropertyEffects = 1,
    kFirstIntProperty,
};

// The integer properties, in id order from kFirstIntProperty. Their
// parameter specs take any integer so that a value out of range reaches
// SetIntProperty, which refuses it with a message in the element's log.
struct IntProperty {
    const char* name;
    const char* nick;
    const char* blurb;
    // A pointer to member, so that one setter and one getter serve every row of the table.
    int FramefxSettings::*field;
    int minimum;
    int maximum;
};

// A row's place fixes its property id, and registration, SetProperty and GetProperty all index the
// table by id - kFirstIntProperty. A new integer property therefore needs only a new row here.
const IntProperty kIntProperties[] = {
    {"brightness", "Brightness",
     "Brightness change, -255 (darkest) to 255 (brightest); 0 leaves it as it is",
     &FramefxSettings::brightness, FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX},
    {"contrast", "Contrast",
     "Contrast change, -255 (flat) to 255 (strongest); 0 leaves it as it is",
     &FramefxSettings::contrast, FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX},
    {"saturation", "Saturation",
     "Saturation change, -255 (gray) to 255 (most colourful); 0 leaves it as it is",
     &FramefxSettings::saturation, FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX},
    {"rect-left", "Rectangle left",
     "Left edge of the effect rectangle in pixels, 0 to 16384; a rectangle that reaches past "
     "the picture is cut at its edges",
     &FramefxSettings::rectLeft, 0, FRAMEFX_MAX_SIDE},
    {"rect-top", "Rectangle top", "Top edge of the effect rectangle in pixels, 0 to 16384",
     &FramefxSettings::rectTop, 0, FRAMEFX_MAX_SIDE},
    {"rect-width", "Rectangle width",
     "Width of the effect rectangle in pixels, 0 to 16384; 0 reaches to the picture's right "
     "edge",
     &FramefxSettings::rectWidth, 0, FRAMEFX_MAX_SIDE},
    {"rect-height", "Rectangle height",
     "Height of the effect rectangle in pixels, 0 to 16384; 0 reaches to the picture's bottom "
     "edge",
     &FramefxSettings::rectHeight, 0, FRAMEFX_MAX_SIDE},
};
constexpr guint kIntPropertyCount = G_N_ELEMENTS(kIntProperties);

// The effects blurb lists every effect by number and name.
std::string EffectsBlurb()
{
    // The text ends in a colon, so the first entry is joined with a space and the later ones with
    // a comma and a space.
    std::string blurb =
        "Effects to run in order inside the effect rectangle, as numbers or names separated by "
        "commas (\"negative, MirrorLeftRight\" or \"5,13\"); empty for none:";
    for (int number = 1; number <= FRAMEFX_EFFECT_COUNT; ++number) {
        gchar* entry = g_strdup_printf("%s%d %s", number > 1 ? ", " : " ", number,
                                       FramefxEffectName(number));
        blurb += entry;
        g_free(entry);
    }
    return blurb;
}

// The user pointer is the element that UpdateInstance hands to FramefxCreate. The message goes in
// as an argument to "%s", so a percent sign in it is not read as a format.
void FRAMEFX_CALL LogInstanceMessage(void* user, int level, const char* message)
{
    // libavutil's levels grow as messages get less severe, hence the <= tests: anything graver
    // than an error is logged as an error too, and anything milder than a warning as info.
    const GstDebugLevel debugLevel = level <= AV_LOG_ERROR     ? GST_LEVEL_ERROR
                                     : level <= AV_LOG_WARNING ? GST_LEVEL_WARNING
                                                               : GST_LEVEL_INFO;
    GST_CAT_LEVEL_LOG(framefx_debug, debugLevel, user, "%s", message);
}

// The properties for frames of one size: a rectangle that reaches past the
// picture is cut at its edges, and one wholly outside it leaves the effects
// out.
FramefxSettings SettingsForPicture(const FramefxSettings& properties, int width, int height)
{
    // Only the copy is cut. The properties keep the rectangle as it was set, so it regains its
    // full extent when larger frames follow.
    FramefxSettings settings = properties;
    settings.width = width;
    settings.height = height;
    // With >=, a rectangle starting exactly at the picture's edge counts as outside. This also
    // keeps the subtractions below at 1 or more, so cutting can't turn a set width into 0, which
    // would mean "up to the edge". The tone settings stay in force in this branch.
    if (settings.rectLeft >= width || settings.rectTop >= height) {
        settings.effectCount = 0;
        settings.rectLeft = 0;
        settings.rectTop = 0;
        settings.rectWidth = 0;
        settings.rectHeight = 0;
        return settings;
    }
    // For frames 1280 wide, left 1200 and width 200 become min(200, 80) = 80. A width of 0 stays 0
    // and keeps its meaning of reaching the right edge.
    settings.rectWidth = std::min(settings.rectWidth, width - settings.rectLeft);
    settings.rectHeight = std::min(settings.rectHeight, height - settings.rectTop);
    return settings;
}

// Gives the instance the properties when they or the frame size changed
// (making it on the first caps), and lets buffers pass through when the
// settings change nothing. False when the instance could not take them.
bool UpdateInstance(GstFramefx* self, int width, int height, bool sizeChanged)
{
    // The lock covers only the test, the copy and the flag. The library is called after it is
    // released, so threads that set properties don't wait for that work.
    GST_OBJECT_LOCK(self);
    if (!self->propertiesChanged && !sizeChanged) {
        GST_OBJECT_UNLOCK(self);
        return true;
    }
    const FramefxSettings settings = SettingsForPicture(self->properties, width, height);
    // Lowered in the same locked section as the copy: a property set after the unlock raises the
    // flag again and is picked up at the next buffer.
    self->propertiesChanged = FALSE;
    GST_OBJECT_UNLOCK(self);

    FramefxError error;
    // Creation is reached only from SetInfo, since BeforeTransform calls in only when there is an
    // instance. The instance keeps the plain self pointer for its log, so it must not outlive the
    // element.
    const int result =
        self->instance
            ? FramefxChangeSettings(self->instance, &settings, &error)
            : FramefxCreate(&settings, LogInstanceMessage, self, &self->instance, &error);
    if (result != FRAMEFX_OK) {
        GST_WARNING_OBJECT(self, "the settings for %dx%d frames are refused: %s", width, height,
                           error.message);
        return false;
    }
    // Judged on the cut copy rather than on the properties, so effects dropped because the
    // rectangle lies outside this picture no longer count.
    const bool changesFrames = FramefxSettingsChangeFrames(&settings);
    GST_DEBUG_OBJECT(self, "%dx%d frames %s", width, height,
                     changesFrames ? "are changed" : "pass through");
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), !changesFrames);
    return true;
}

// Both limits are allowed values: brightness 255 is stored, while 256 is refused and the old value
// stays. Setting the value already held doesn't raise the flag, so a controller that repeats a
// value at each buffer causes no settings change.
void SetIntProperty(GstFramefx* self, const IntProperty& property, int value)
{
    GST_OBJECT_LOCK(self);
    int& stored = self->properties.*property.field;
    if (value < property.minimum || value > property.maximum) {
        GST_WARNING_OBJECT(self, "%s %d is outside %d..%d; it stays %d", property.name, value,
                           property.minimum, property.maximum, stored);
    } else if (value != stored) {
        stored = value;
        self->propertiesChanged = TRUE;
    }
    GST_OBJECT_UNLOCK(self);
}

void SetEffects(GstFramefx* self, const gchar* text)
{
    // A string property may be set to NULL, which is handled here as an empty list.
    if (!text)
        text = "";
    GST_OBJECT_LOCK(self);
    FramefxError error;
    // The reader leaves the settings as they were when it refuses the text.
    if (FramefxParseEffectList(text, &self->properties, &error) == FRAMEFX_OK) {
        // The text is replaced only once the parse has succeeded and within the same lock, so
        // effectsText and the parsed list in properties describe the same effects.
        g_free(self->effectsText);
        self->effectsText = g_strdup(text);
        self->propertiesChanged = TRUE;
    } else {
        GST_WARNING_OBJECT(self, "effects \"%s\": %s; they stay \"%s\"", text, error.message,
                           self->effectsText);
    }
    GST_OBJECT_UNLOCK(self);
}

// The integer ids are turned into table rows by subtraction: id 5 gives row 3, rect-left.
void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    GstFramefx* self = GST_FRAMEFX(object);
    if (id == kPropertyEffects)
        SetEffects(self, g_value_get_string(value));
    else if (id >= kFirstIntProperty && id < kFirstIntProperty + kIntPropertyCount)
        SetIntProperty(self, kIntProperties[id - kFirstIntProperty], g_value_get_int(value));
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    GstFramefx* self = GST_FRAMEFX(object);
    // g_value_set_string copies the text while the lock is held, so the caller's value doesn't
    // depend on a string that SetEffects may free later.
    GST_OBJECT_LOCK(self);
    if (id == kPropertyEffects)
        g_value_set_string(value, self->effectsText);
    else if (id >= kFirstIntProperty && id < kFirstIntProperty + kIntPropertyCount)
        g_value_set_int(value, self->properties.*kIntProperties[id - kFirstIntProperty].field);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject* object)
{
    GstFramefx* self = GST_FRAMEFX(object);
    FramefxDestroy(self->instance);
    g_free(self->effectsText);
    // The parent's finalize comes last, as the element's own fields must be released while the
    // object is still whole.
    G_OBJECT_CLASS(gst_framefx_parent_class)->finalize(object);
}

// Runs when caps are negotiated, before frames of that format arrive. Only the input info is read,
// because frames are changed in place and keep their format and size.
gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* inInfo, GstCaps*, GstVideoInfo*)
{
    GstFramefx* self = GST_FRAMEFX(filter);
    if (!LibraryFormatOf(*inInfo, &self->format))
        return FALSE;
    GST_DEBUG_OBJECT(self, "%s frames of %dx%d as pixel format %d",
                     GST_VIDEO_INFO_NAME(inInfo), GST_VIDEO_INFO_WIDTH(inInfo),
                     GST_VIDEO_INFO_HEIGHT(inInfo), self->format.pixelFormat);
    // Passing true makes UpdateInstance go on even when no property was ever set; without it the
    // first caps would create no instance.
    if (UpdateInstance(self, GST_VIDEO_INFO_WIDTH(inInfo), GST_VIDEO_INFO_HEIGHT(inInfo), true))
        return TRUE;
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr),
                      ("no instance for %dx%d frames", GST_VIDEO_INFO_WIDTH(inInfo),
                       GST_VIDEO_INFO_HEIGHT(inInfo)));
    return FALSE;
}

// Called for every buffer, in passthrough too, before the base class looks
// at whether it passes through.
void BeforeTransform(GstBaseTransform* transform, GstBuffer* buffer)
{
    GstFramefx* self = GST_FRAMEFX(transform);
    // Controllers are keyed by stream time, so the buffer's timestamp is first converted through
    // the segment. A buffer without a timestamp, or outside the segment, yields no valid time and
    // leaves the properties as they are.
    const GstClockTime streamTime =
        gst_segment_to_stream_time(&transform->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    // This sets properties through SetProperty, which takes the object lock, so the lock must not
    // be held here. It comes before UpdateInstance so that the controlled values apply to this
    // very buffer.
    if (GST_CLOCK_TIME_IS_VALID(streamTime))
        gst_object_sync_values(GST_OBJECT(self), streamTime);
    const GstVideoInfo& info = GST_VIDEO_FILTER(self)->in_info;
    if (self->instance)
        UpdateInstance(self, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), false);
}

// Reached only when passthrough is off. The picture is built from the mapped frame and the library
// writes its result back into it; a failure is posted on the bus and ends the stream with a flow
// error.
GstFlowReturn TransformFrameInPlace(GstVideoFilter* filter, GstVideoFrame* frame)
{
    GstFramefx* self = GST_FRAMEFX(filter);
    FramefxPicture picture = PictureOf(frame, self->format);
    FramefxError error;
    if (FramefxProcess(self->instance, &picture, self->format.pixelFormat,
                       GST_VIDEO_FRAME_WIDTH(frame), GST_VIDEO_FRAME_HEIGHT(frame),
                       &error) != FRAMEFX_OK) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, (nullptr), ("%s", error.message));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

gboolean Stop(GstBaseTransform* transform)
{
    GstFramefx* self = GST_FRAMEFX(transform);
    FramefxDestroy(self->instance);
    // Cleared so that the next start creates a fresh instance at its first caps and Finalize
    // doesn't destroy this one again. The properties survive the stop.
    self->instance = nullptr;
    return TRUE;
}

}  // namespace

static void gst_framefx_class_init(GstFramefxClass* klass)
{
    GST_DEBUG_CATEGORY_INIT(framefx_debug, "framefx", 0, "framefx video effects");

    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    objectClass->finalize = Finalize;

    const std::string effectsBlurb = EffectsBlurb();
    // The blurb is a local string, so the static-blurb flag is left out and GObject makes its own
    // copy; the name and nick are literals.
    g_object_class_install_property(
        objectClass, kPropertyEffects,
        g_param_spec_string("effects", "Effects", effectsBlurb.c_str(), "",
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_NAME |
                                                     G_PARAM_STATIC_NICK |
                                                     GST_PARAM_MUTABLE_PLAYING)));
    // The 0 given as default is only what the spec advertises; the starting values come from
    // gst_framefx_init. The controllable flag is what lets BeforeTransform drive these properties
    // over time.
    for (guint index = 0; index < kIntPropertyCount; ++index) {
        const IntProperty& property = kIntProperties[index];
        g_object_class_install_property(
            objectClass, kFirstIntProperty + index,
            g_param_spec_int(property.name, property.nick, property.blurb, G_MININT, G_MAXINT, 0,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                      GST_PARAM_CONTROLLABLE |
                                                      GST_PARAM_MUTABLE_PLAYING)));
    }

    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(
        elementClass, "framefx video effects", "Filter/Effect/Video",
        "Changes brightness, contrast and saturation, then runs numbered effects (grayscale, "
        "negative, old photo, mosaic, mirror and others) inside a rectangle, on raw frames in "
        "place",
        "framefx developers <devel@framefx.example>");
    GstCaps* caps = MakeElementCaps();
    gst_element_class_add_pad_template(elementClass,
                                       gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                            caps));
    gst_element_class_add_pad_template(
        elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    // The pad templates hold their own references to the caps, so the one obtained here is given
    // back.
    gst_caps_unref(caps);

    GstBaseTransformClass* transformClass = GST_BASE_TRANSFORM_CLASS(klass);
    transformClass->before_transform = BeforeTransform;
    transformClass->stop = Stop;
    // In passthrough the buffer goes on untouched, not through the frame
    // function.
    transformClass->transform_ip_on_passthrough = FALSE;

    GstVideoFilterClass* filterClass = GST_VIDEO_FILTER_CLASS(klass);
    filterClass->set_info = SetInfo;
    // Only the in-place function is set, so the base class hands over one writable frame rather
    // than an input and an output.
    filterClass->transform_frame_ip = TransformFrameInPlace;
}

static void gst_framefx_init(GstFramefx* self)
{
    // The 1x1 size is never used for frames, as SettingsForPicture puts in the real one. GObject
    // zero-fills the rest, so the instance starts null and the flag lowered.
    FramefxDefaultSettings(&self->properties, 1, 1);
    self->effectsText = g_strdup("");
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
