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
#define FRAMEFX_VERSION_MINOR 1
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

typedef int(FRAMEFX_CALL* FramefxConfigureFunction)(void** contextOut, int argc, char** argv);
typedef void(FRAMEFX_CALL* FramefxProcessFunction)(void* context, FramefxPicture* picture,
                                                   int pixelFormat, int width, int height);
typedef void(FRAMEFX_CALL* FramefxReleaseFunction)(void* context);

#ifdef __cplusplus
}
#endif

#endif /* FRAMEFX_H */
