// SPDX-License-Identifier: LGPL-2.1-or-later
// The typed API's instances: a hook record made by the instance code that
// Configure uses, from a settings record, with the alpha of each frame kept
// aside in a buffer of the instance's own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "framefx.h"
#include "hook/frame_pipeline.h"
#include "hook/hook_context.h"
#include "hook/instance.h"
#include "hook/typed_api.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// Runs the typed API's instances, each an engine context paired with a copy of the settings last
// accepted for it. Creating one checks the settings, translates them for the engine, builds the
// engine and only then hands out the pointer; changing them goes the same way and replaces the
// copy last. Processing checks a frame against that copy, sets its alpha aside, lets ProcessFrame
// work in place and writes the alpha back. Failures return a code, with the reason put into the
// caller's error record.
struct FramefxInstance {
    HookContext* context;
    FramefxSettings settings;
    uint8_t* savedAlpha;  // made on the first frame with alpha, grown when a frame needs more
    size_t savedAlphaSize;
};

namespace {

// Expects settings that FramefxCheckSettings has passed: the corner then lies inside the frame and
// the computed sides come out at 1 or more. A side of 0 reaches to the frame's edge: width 640
// with rectLeft 100 and rectWidth 0 gives a regionWidth of 540.
InstanceSettings EngineSettingsOf(const FramefxSettings& settings)
{
    InstanceSettings engine = {};
    engine.width = settings.width;
    engine.height = settings.height;
    engine.brightness = DoubledTone(settings.brightness);
    engine.contrast = DoubledTone(settings.contrast);
    engine.saturation = DoubledTone(settings.saturation);
    engine.regionLeft = settings.rectLeft;
    engine.regionTop = settings.rectTop;
    engine.regionWidth =
        settings.rectWidth != 0 ? settings.rectWidth : settings.width - settings.rectLeft;
    engine.regionHeight =
        settings.rectHeight != 0 ? settings.rectHeight : settings.height - settings.rectTop;
    // The whole array is copied, entries past effectCount included; effectCount tells how many of
    // them count.
    std::memcpy(engine.effects, settings.effects, sizeof settings.effects);
    engine.effectCount = settings.effectCount;
    return engine;
}

// Also takes an instance that FramefxCreate could only half build: the context may be null, or
// zeroed with its engine not made. The engine goes before the context, because FreeEngine still
// needs the record.
void FreeInstance(FramefxInstance* instance)
{
    if (instance->context) {
        FreeEngine(instance->context);
        av_free(instance->context);
    }
    av_free(instance->savedAlpha);
    delete instance;
}

// Where a format keeps its alpha: the last component, in whole bytes.
struct AlphaLayout {
    int plane;
    int offset;
    int step;   // bytes from one pixel's alpha to the next
    int bytes;  // bytes of one alpha sample
};

bool AlphaLayoutOf(const AVPixFmtDescriptor& descriptor, AlphaLayout* layout)
{
    if (!(descriptor.flags & AV_PIX_FMT_FLAG_ALPHA))
        return false;
    // The bytes of a sample are rounded up from its highest bit: a depth of 8 gives (0 + 8 + 7) /
    // 8 = 1, a depth of 10 gives 17 / 8 = 2.
    const AVComponentDescriptor& alpha = descriptor.comp[descriptor.nb_components - 1];
    *layout = {alpha.plane, alpha.offset, alpha.step, (alpha.shift + alpha.depth + 7) / 8};
    return true;
}

// Copies the frame's alpha into the saved bytes (`save`) or back.
void MoveAlpha(const AlphaLayout& layout, FramefxPicture* picture, int width, int height,
               uint8_t* saved, bool save)
{
    for (int y = 0; y < height; ++y) {
        // The line size is signed, and a negative one walks up through memory; widening it before
        // the multiplication keeps large frames from overflowing an int.
        uint8_t* row = picture->data[layout.plane] +
                       static_cast<ptrdiff_t>(picture->linesize[layout.plane]) * y + layout.offset;
        // Saved rows lie end to end without the picture's padding, so the buffer needs exactly
        // width * height * bytes.
        uint8_t* kept = saved + static_cast<size_t>(y) * width * layout.bytes;
        // Alpha in a plane of its own has no other samples between, so a row moves as one block.
        if (layout.step == layout.bytes) {
            const size_t rowBytes = static_cast<size_t>(width) * layout.bytes;
            save ? std::memcpy(kept, row, rowBytes) : std::memcpy(row, kept, rowBytes);
            continue;
        }
        // Alpha packed with colour moves sample by sample. In RGBA the offset is 3, the step 4 and
        // the sample 1 byte, so the colour bytes between are never written.
        for (int x = 0; x < width; ++x) {
            uint8_t* sample = row + static_cast<ptrdiff_t>(x) * layout.step;
            uint8_t* keptSample = kept + static_cast<size_t>(x) * layout.bytes;
            save ? std::memcpy(keptSample, sample, layout.bytes)
                 : std::memcpy(sample, keptSample, layout.bytes);
        }
    }
}

// The buffer only grows. The new one is allocated before the old one is freed, so a failure leaves
// pointer and size matching; the old bytes are not carried over, as the next save overwrites them.
bool MakeRoomForAlpha(FramefxInstance* instance, size_t size)
{
    if (size <= instance->savedAlphaSize)
        return true;
    auto* room = static_cast<uint8_t*>(av_malloc(size));
    if (!room)
        return false;
    av_free(instance->savedAlpha);
    instance->savedAlpha = room;
    instance->savedAlphaSize = size;
    return true;
}

// Null, or why the library cannot take frames of this format.
const char* FormatProblem(int pixelFormat, const AVPixFmtDescriptor** descriptorOut)
{
    // The number comes from the caller, so its range is tested as an int before it becomes the
    // enumeration type.
    if (pixelFormat < 0 || pixelFormat >= AV_PIX_FMT_NB)
        return "is no pixel format";
    const auto format = static_cast<AVPixelFormat>(pixelFormat);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor)
        return "is no pixel format";
    *descriptorOut = descriptor;
    // YUV 4:2:0 itself is exempt; any other format must convert in both directions, since the
    // result goes back into the caller's picture.
    if (format != AV_PIX_FMT_YUV420P &&
        (!sws_isSupportedInput(format) || !sws_isSupportedOutput(format)))
        return "cannot be converted to and from YUV 4:2:0";
    return nullptr;
}

}  // namespace

// Once instanceOut is known to be there it is set to null, so each later failure leaves the caller
// a null pointer and nothing to destroy.
FRAMEFX_API int FRAMEFX_CALL FramefxCreate(const FramefxSettings* settings,
                                           FramefxLogFunction log, void* logUser,
                                           FramefxInstance** instanceOut, FramefxError* error)
{
    if (!instanceOut)
        return FailWith(error, FRAMEFX_ERROR_SETTING, "no place for the instance");
    *instanceOut = nullptr;
    const int checked = FramefxCheckSettings(settings, error);
    if (checked != FRAMEFX_OK)
        return checked;
    // The braces zero every field, which lets FreeInstance run at any later point. A failed
    // allocation has to become an error code, hence the form of new that does not throw.
    auto* instance = new (std::nothrow) FramefxInstance{};
    if (!instance)
        return FailWith(error, FRAMEFX_ERROR_MEMORY, "no memory for an instance");
    instance->settings = *settings;
    instance->context = static_cast<HookContext*>(av_mallocz(sizeof(HookContext)));
    const InstanceSettings engine = EngineSettingsOf(*settings);
    // The order matters: MakeEngine needs the context, and the workspace is looked at only after
    // MakeEngine has succeeded.
    if (!instance->context || !MakeEngine(instance->context, engine) ||
        !instance->context->workspace) {
        FreeInstance(instance);
        return FailWith(error, FRAMEFX_ERROR_MEMORY, "no memory for an instance of %dx%d frames",
                        settings->width, settings->height);
    }
    HookContext* context = instance->context;
    context->log = {log, logUser};
    context->leavesRefusedFrames = true;
    RecordInstanceSettings(context, engine);
    *instanceOut = instance;
    return FRAMEFX_OK;
}

// Gives the settings as they were accepted: a rectangle side of 0 comes back as 0, not as the size
// worked out for the engine.
FRAMEFX_API void FRAMEFX_CALL FramefxGetSettings(const FramefxInstance* instance,
                                                 FramefxSettings* settings)
{
    if (instance && settings)
        *settings = instance->settings;
}

// The instance's copy is written only after ChangeEngine has succeeded. On failure
// FramefxGetSettings and the size test in FramefxProcess therefore still go by the old settings.
FRAMEFX_API int FRAMEFX_CALL FramefxChangeSettings(FramefxInstance* instance,
                                                   const FramefxSettings* settings,
                                                   FramefxError* error)
{
    if (!instance)
        return FailWith(error, FRAMEFX_ERROR_SETTING, "no instance");
    const int checked = FramefxCheckSettings(settings, error);
    if (checked != FRAMEFX_OK)
        return checked;
    const InstanceSettings engine = EngineSettingsOf(*settings);
    if (!ChangeEngine(instance->context, engine))
        return FailWith(error, FRAMEFX_ERROR_MEMORY, "no memory for %dx%d frames",
                        settings->width, settings->height);
    RecordInstanceSettings(instance->context, engine);
    instance->settings = *settings;
    return FRAMEFX_OK;
}

FRAMEFX_API int FRAMEFX_CALL FramefxProcess(FramefxInstance* instance, FramefxPicture* picture,
                                            int pixelFormat, int width, int height,
                                            FramefxError* error)
{
    if (!instance)
        return FailWith(error, FRAMEFX_ERROR_FRAME, "no instance");
    if (!picture)
        return FailWith(error, FRAMEFX_ERROR_FRAME, "no frame");
    const FramefxSettings& settings = instance->settings;
    if (width != settings.width || height != settings.height)
        return FailWith(error, FRAMEFX_ERROR_FRAME, "a frame of %dx%d, the settings' size is %dx%d",
                        width, height, settings.width, settings.height);
    // Stays null when FormatProblem gives up before finding a descriptor; the message then prints
    // "none" for the name.
    const AVPixFmtDescriptor* descriptor = nullptr;
    if (const char* problem = FormatProblem(pixelFormat, &descriptor))
        return FailWith(error, FRAMEFX_ERROR_FRAME, "pixel format %d (%s) %s", pixelFormat,
                        descriptor ? descriptor->name : "none", problem);
    // The format decides how many pointers must be set: three for yuv420p, two for nv12.
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(pixelFormat));
    for (int plane = 0; plane < planes; ++plane)
        if (!picture->data[plane])
            return FailWith(error, FRAMEFX_ERROR_FRAME, "plane %d of the %s frame is null", plane,
                            descriptor->name);
    // Settings without effect leave the frame alone and spare the alpha copy. This comes after the
    // checks, so a bad frame is refused whatever the settings are.
    if (!FramefxSettingsChangeFrames(&settings))
        return FRAMEFX_OK;

    AlphaLayout alpha;
    const bool keepsAlpha = AlphaLayoutOf(*descriptor, &alpha);
    // The layout is filled in only when keepsAlpha is true, so each use of it stays behind that
    // test.
    if (keepsAlpha) {
        if (!MakeRoomForAlpha(instance,
                              static_cast<size_t>(width) * height * alpha.bytes))
            return FailWith(error, FRAMEFX_ERROR_MEMORY, "no memory to keep the frame's alpha");
        // Has to happen before ProcessFrame, since YUV 4:2:0 has no place for alpha and a frame
        // converted back from it has lost its own.
        MoveAlpha(alpha, picture, width, height, instance->savedAlpha, true);
    }
    // Every outcome but kDone returns from here, so the alpha is written back only over a finished
    // frame.
    switch (ProcessFrame(instance->context, picture, pixelFormat, width, height)) {
    case FrameOutcome::kDone:
        break;
    case FrameOutcome::kRefused:
        return FailWith(error, FRAMEFX_ERROR_FRAME, "a frame the instance cannot take");
    case FrameOutcome::kNoMemory:
        return FailWith(error, FRAMEFX_ERROR_MEMORY, "no memory for the frame's pictures");
    case FrameOutcome::kNoConversion:
        return FailWith(error, FRAMEFX_ERROR_FRAME, "libswscale cannot convert %s frames",
                        descriptor->name);
    }
    if (keepsAlpha)
        MoveAlpha(alpha, picture, width, height, instance->savedAlpha, false);
    return FRAMEFX_OK;
}

FRAMEFX_API void FRAMEFX_CALL FramefxDestroy(FramefxInstance* instance)
{
    if (instance)
        FreeInstance(instance);
}
