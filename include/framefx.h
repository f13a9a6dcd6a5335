// SPDX-License-Identifier: LGPL-2.1-or-later
/* framefx: brightness, contrast and saturation, then numbered effects, applied
 * in place to video frames by a host that loads this library.
 *
 * A host calls Configure once per instance with an argument vector, Process
 * once per frame and Release at the end. It may link the library
 * (pkg-config framefx, or find_package(framefx) in CMake) or load it at run
 * time (dlopen, LoadLibrary) and look the three names up; the Framefx*Function
 * types below are their pointer types.
 *
 * Plain C99; usable from C++. */
#ifndef FRAMEFX_H
#define FRAMEFX_H

#include <stdint.h>

/* The one version of the library, fxhost, the frei0r filter and their
 * pkg-config and CMake files: the build reads it from these three lines. */
#define FRAMEFX_VERSION_MAJOR 0
#define FRAMEFX_VERSION_MINOR 2
#define FRAMEFX_VERSION_PATCH 0
/* One number that grows with every release, for #if comparisons. */
#define FRAMEFX_VERSION \
    ((FRAMEFX_VERSION_MAJOR << 16) | (FRAMEFX_VERSION_MINOR << 8) | FRAMEFX_VERSION_PATCH)

/* The entry points use the C calling convention on every target, also where
 * a compiler's default differs (32-bit Windows with __stdcall or __fastcall
 * as the default). */
#ifdef _WIN32
#define FRAMEFX_CALL __cdecl
#else
#define FRAMEFX_CALL
#endif

/* FRAMEFX_BUILDING_LIBRARY is defined only while the library itself is
 * compiled; everyone else imports. */
#if defined(_WIN32)
#if defined(FRAMEFX_BUILDING_LIBRARY)
#define FRAMEFX_API __declspec(dllexport)
#else
#define FRAMEFX_API __declspec(dllimport)
#endif
#elif defined(FRAMEFX_BUILDING_LIBRARY) && defined(__GNUC__)
#define FRAMEFX_API __attribute__((visibility("default")))
#else
#define FRAMEFX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A frame as the host owns it: up to four planes, each with its line size
 * in bytes (the distance from one row's start to the next, padding
 * included). Planes a format does not use are ignored.
 *
 * The frame-hook convention calls this record AVPicture, and so does this
 * header. FFmpeg before 5.0 declares an AVPicture of its own, and from 0.9
 * on that one holds eight planes and eight line sizes, so it is not this
 * layout. A host that includes such an FFmpeg defines FRAMEFX_NO_AVPICTURE
 * before including this header, uses FramefxPicture, and copies the first
 * four entries of each array into it: it must not pass FFmpeg's AVPicture
 * pointer as a FramefxPicture pointer. */
typedef struct FramefxPicture {
    uint8_t* data[4];
    int linesize[4];
} FramefxPicture;

#ifndef FRAMEFX_NO_AVPICTURE
typedef FramefxPicture AVPicture;
#endif

/* The effect numbers accepted by the -effectarray option. Any other number
 * selects nothing. */
enum FramefxEffect {
    FRAMEFX_EFFECT_GRAYSCALE = 1,
    FRAMEFX_EFFECT_DIFFUSE = 2,
    FRAMEFX_EFFECT_EDGE_SKETCH = 3,
    FRAMEFX_EFFECT_BLACK_WHITE = 4,
    FRAMEFX_EFFECT_NEGATIVE = 5,
    FRAMEFX_EFFECT_RELIEF_LOWER_RIGHT = 6,
    FRAMEFX_EFFECT_RELIEF_UPPER_LEFT = 7,
    FRAMEFX_EFFECT_OLD_PHOTO = 8,
    FRAMEFX_EFFECT_SNOW = 9,
    FRAMEFX_EFFECT_VERTICAL_FADE = 10,
    FRAMEFX_EFFECT_SCATTER = 11,
    FRAMEFX_EFFECT_MOSAIC = 12,
    FRAMEFX_EFFECT_MIRROR_LEFT_RIGHT = 13,
    FRAMEFX_EFFECT_FLIP_UP_DOWN = 14,
    FRAMEFX_EFFECT_VERTICAL_LINES = 15,
    FRAMEFX_EFFECT_HORIZONTAL_LINES = 16,
    FRAMEFX_EFFECT_GRAY_EDGES = 17
};
#define FRAMEFX_EFFECT_COUNT 17

/* The effects' display names in number order, starting with effect 1, as an
 * initializer list:
 *     static const char* const names[FRAMEFX_EFFECT_COUNT] = {FRAMEFX_EFFECT_NAMES}; */
#define FRAMEFX_EFFECT_NAMES                                                            \
    "Grayscale", "Diffuse", "EdgeSketch", "BlackWhite", "Negative", "ReliefLowerRight", \
        "ReliefUpperLeft", "OldPhoto", "Snow", "VerticalFade", "Scatter", "Mosaic",     \
        "MirrorLeftRight", "FlipUpDown", "VerticalLines", "HorizontalLines", "GrayEdges"

/* Makes an instance from the options in argv[1..argc-1] (argv[0], the name
 * under which the host knows the plug-in, leads its messages) and stores it
 * in *contextOut. Returns 0 on success. A bad option ends the process with
 * status 1 after a message on standard error. Option values are shared by
 * the whole process and carry over to later calls that do not name them;
 * calls must not overlap. */
FRAMEFX_API int FRAMEFX_CALL Configure(void** contextOut, int argc, char** argv);

/* Changes one frame in place. pixelFormat is a libavutil AVPixelFormat code
 * (0 is AV_PIX_FMT_YUV420P); frames in other formats make a round trip
 * through YUV 4:2:0. A frame of another size than the configured one gets
 * neither tone nor effects. Hosts may pass a trailing timestamp argument; it
 * is never read. */
FRAMEFX_API void FRAMEFX_CALL Process(void* context, FramefxPicture* picture, int pixelFormat,
                                      int width, int height);

/* Frees the instance. */
FRAMEFX_API void FRAMEFX_CALL Release(void* context);

/* ---- The typed API ------------------------------------------------------
 *
 * For programs that hold typed values: an instance is made from a settings
 * record, its settings can change between frames, and it processes frames in
 * place. Every call works on its own instance alone: no module-wide state, no
 * argument vector, nothing printed, the process never ended. Instances may be
 * used on different threads at once, each by one thread at a time. A bad
 * setting is an error result with a message for the caller to show; it
 * changes nothing. */

/* Results of the typed API's calls. */
enum FramefxResult {
    FRAMEFX_OK = 0,
    FRAMEFX_ERROR_SETTING = -1, /* a setting out of its range; nothing changed */
    FRAMEFX_ERROR_FRAME = -2,   /* a frame the instance cannot take; it is left as it was */
    FRAMEFX_ERROR_MEMORY = -3   /* no memory; nothing changed */
};

/* The tone values' range, as -brightness, -contrast and -saturation take them. */
#define FRAMEFX_TONE_MIN (-255)
#define FRAMEFX_TONE_MAX 255
/* The largest frame side an instance takes. */
#define FRAMEFX_MAX_SIDE 16384

/* The longest message an error carries, its terminating zero included. */
#define FRAMEFX_MESSAGE_SIZE 256

/* Why a call failed, in one line of English without a line break. */
typedef struct FramefxError {
    char message[FRAMEFX_MESSAGE_SIZE];
} FramefxError;

/* Everything an instance is told. */
typedef struct FramefxSettings {
    int width; /* frame size in pixels, 1 .. FRAMEFX_MAX_SIDE */
    int height;
    int brightness; /* FRAMEFX_TONE_MIN .. FRAMEFX_TONE_MAX, 0 leaves the tone as it is */
    int contrast;
    int saturation;
    /* The effects in the order they run, effectCount of them, each a number
     * of enum FramefxEffect; the same effect may come more than once. */
    int effects[FRAMEFX_EFFECT_COUNT];
    int effectCount; /* 0 .. FRAMEFX_EFFECT_COUNT */
    /* The effect rectangle in pixels. A width or height of 0 reaches to the
     * picture's right or bottom edge, so all four at 0 are the whole
     * picture. It must lie inside the picture. */
    int rectLeft;
    int rectTop;
    int rectWidth;
    int rectHeight;
} FramefxSettings;

typedef struct FramefxInstance FramefxInstance;

/* Where an instance's messages go: level is a libavutil log level
 * (AV_LOG_ERROR 16, AV_LOG_WARNING 24), message one line without its line
 * break. Called on the thread that processes the frame. */
typedef void(FRAMEFX_CALL* FramefxLogFunction)(void* user, int level, const char* message);

/* Settings that change nothing: no effect, a neutral tone, the whole picture
 * as the rectangle, and the given size. */
FRAMEFX_API void FRAMEFX_CALL FramefxDefaultSettings(FramefxSettings* settings, int width,
                                                     int height);

/* Checks every setting; FRAMEFX_OK, or FRAMEFX_ERROR_SETTING with the first
 * setting out of range named in *error (which may be null). */
FRAMEFX_API int FRAMEFX_CALL FramefxCheckSettings(const FramefxSettings* settings,
                                                  FramefxError* error);

/* Whether an instance with these settings changes frames at all: some effect
 * or a tone value other than 0. An instance that does not leaves every frame
 * untouched, whatever its format. */
FRAMEFX_API int FRAMEFX_CALL FramefxSettingsChangeFrames(const FramefxSettings* settings);

/* Reads an effect list into settings->effects and settings->effectCount:
 * entries separated by commas, each an effect number or an effect's name in
 * any letter case, white space around entries ignored; an empty text or one
 * of white space alone selects no effect. On an unknown entry or more than
 * FRAMEFX_EFFECT_COUNT entries, returns FRAMEFX_ERROR_SETTING with a message
 * naming it and leaves the settings as they were. */
FRAMEFX_API int FRAMEFX_CALL FramefxParseEffectList(const char* text, FramefxSettings* settings,
                                                    FramefxError* error);

/* Applies options in the plug-in's command-line grammar (-brightness 10
 * -effectarray 5,13 -effectcount 2 ...), separated by white space, to the
 * settings: what the text names replaces what the settings held, -width and
 * -height included. A text that Configure would refuse, or values out of the
 * typed ranges, give FRAMEFX_ERROR_SETTING and leave the settings as they
 * were. */
FRAMEFX_API int FRAMEFX_CALL FramefxApplyOptions(const char* text, FramefxSettings* settings,
                                                 FramefxError* error);

/* Makes an instance; *instanceOut is null unless the result is FRAMEFX_OK.
 * log may be null: the instance's messages are then dropped. */
FRAMEFX_API int FRAMEFX_CALL FramefxCreate(const FramefxSettings* settings,
                                           FramefxLogFunction log, void* logUser,
                                           FramefxInstance** instanceOut, FramefxError* error);

/* The instance's settings, as the last successful call gave them. */
FRAMEFX_API void FRAMEFX_CALL FramefxGetSettings(const FramefxInstance* instance,
                                                 FramefxSettings* settings);

/* New settings for the next frame, the size included; on an error the
 * instance keeps its old settings. */
FRAMEFX_API int FRAMEFX_CALL FramefxChangeSettings(FramefxInstance* instance,
                                                   const FramefxSettings* settings,
                                                   FramefxError* error);

/* Changes one frame in place, as Process does, with two differences: a
 * format's alpha comes out as it went in, and an instance that changes
 * nothing leaves the frame untouched. pixelFormat is a libavutil
 * AVPixelFormat code (AV_PIX_FMT_YUVJ420P and the other full-range codes
 * for full-range frames). FRAMEFX_ERROR_FRAME, with the frame untouched,
 * for a size other than the settings' or a format the library cannot
 * convert. */
FRAMEFX_API int FRAMEFX_CALL FramefxProcess(FramefxInstance* instance, FramefxPicture* picture,
                                            int pixelFormat, int width, int height,
                                            FramefxError* error);

/* Frees the instance; null is ignored. */
FRAMEFX_API void FRAMEFX_CALL FramefxDestroy(FramefxInstance* instance);

/* The name of effect `number` as FRAMEFX_EFFECT_NAMES spells it, or null for
 * a number that is no effect. */
FRAMEFX_API const char* FRAMEFX_CALL FramefxEffectName(int number);

/* Whether effect `number` draws from the C library's random generator, so
 * that its bytes vary from run to run; 0 for a number that is no effect. */
FRAMEFX_API int FRAMEFX_CALL FramefxEffectDrawsRandomNumbers(int number);

typedef int(FRAMEFX_CALL* FramefxConfigureFunction)(void** contextOut, int argc, char** argv);
typedef void(FRAMEFX_CALL* FramefxProcessFunction)(void* context, FramefxPicture* picture,
                                                   int pixelFormat, int width, int height);
typedef void(FRAMEFX_CALL* FramefxReleaseFunction)(void* context);

#ifdef __cplusplus
}
#endif

#endif /* FRAMEFX_H */
