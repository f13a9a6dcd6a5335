// SPDX-License-Identifier: LGPL-2.1-or-later
/* A host in plain C99: links libframefx, configures the Negative effect and
 * runs one dark YUV 4:2:0 frame through it, which must come back bright;
 * then the same frame through the typed API, which must give the same bytes,
 * and a bad setting, which must be refused with its name in the message.
 * Built in the tree against the header and, by CI, against the installed
 * package through pkg-config and through CMake's find_package. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <framefx.h>

enum { kWidth = 64, kHeight = 48, kDarkLuma = 40, kBrightLuma = 180 };

/* libswscale may read and write a little past the last row of a packed
 * picture; the frame buffer leaves room for it. */
enum { kSlack = 512 };

/* Points the picture at a frame of dark luma and neutral chroma. */
static void MakeDarkFrame(uint8_t* bytes, AVPicture* picture)
{
    const size_t lumaBytes = (size_t)kWidth * kHeight;
    const size_t chromaBytes = lumaBytes / 4;
    memset(bytes, kDarkLuma, lumaBytes);
    memset(bytes + lumaBytes, 128, 2 * chromaBytes);
    memset(picture, 0, sizeof *picture);
    picture->data[0] = bytes;
    picture->data[1] = bytes + lumaBytes;
    picture->data[2] = bytes + lumaBytes + chromaBytes;
    picture->linesize[0] = kWidth;
    picture->linesize[1] = picture->linesize[2] = kWidth / 2;
}

/* The Negative effect by name through the typed API; 0 when a call fails. */
static int NegateTyped(uint8_t* bytes)
{
    FramefxSettings settings;
    FramefxError error;
    FramefxInstance* instance = NULL;
    AVPicture picture;
    int result;

    MakeDarkFrame(bytes, &picture);
    FramefxDefaultSettings(&settings, kWidth, kHeight);
    result = FramefxParseEffectList(" negative ", &settings, &error);
    if (result == FRAMEFX_OK)
        result = FramefxCreate(&settings, NULL, NULL, &instance, &error);
    if (result == FRAMEFX_OK)
        result = FramefxProcess(instance, &picture, 0, kWidth, kHeight, &error);
    FramefxDestroy(instance);
    if (result != FRAMEFX_OK) {
        fprintf(stderr, "negate_frame: the typed API failed: %s\n", error.message);
        return 0;
    }
    settings.brightness = FRAMEFX_TONE_MAX + 1;
    if (FramefxCheckSettings(&settings, &error) != FRAMEFX_ERROR_SETTING ||
        !strstr(error.message, "brightness")) {
        fprintf(stderr, "negate_frame: brightness %d was not refused\n", settings.brightness);
        return 0;
    }
    return 1;
}

int main(void)
{
    static const char* const names[FRAMEFX_EFFECT_COUNT] = {FRAMEFX_EFFECT_NAMES};
    const size_t lumaBytes = (size_t)kWidth * kHeight;
    const size_t chromaBytes = lumaBytes / 4;
    uint8_t* bytes = malloc(lumaBytes + 2 * chromaBytes + kSlack);
    uint8_t* typedBytes = malloc(lumaBytes + 2 * chromaBytes + kSlack);
    char effect[4];
    char* argv[] = {"negate_frame", "-width", "64", "-height", "48", "-effectcount", "1",
                    "-effectarray", effect, NULL};
    AVPicture picture;
    void* context = NULL;
    size_t i;
    /* Through the pointer types that a host loading the library at run time uses. */
    const FramefxConfigureFunction configureFunction = Configure;
    const FramefxProcessFunction processFunction = Process;
    const FramefxReleaseFunction releaseFunction = Release;

    if (!bytes || !typedBytes)
        return EXIT_FAILURE;
    snprintf(effect, sizeof effect, "%d", FRAMEFX_EFFECT_NEGATIVE);
    MakeDarkFrame(bytes, &picture);

    if (configureFunction(&context, (int)(sizeof argv / sizeof argv[0]) - 1, argv) != 0 ||
        !context) {
        fprintf(stderr, "negate_frame: Configure failed\n");
        return EXIT_FAILURE;
    }
    processFunction(context, &picture, 0, kWidth, kHeight);
    releaseFunction(context);

    for (i = 0; i < lumaBytes; ++i)
        if (bytes[i] < kBrightLuma) {
            fprintf(stderr, "negate_frame: luma %u at %u after %s\n", (unsigned)bytes[i],
                    (unsigned)i, names[FRAMEFX_EFFECT_NEGATIVE - 1]);
            return EXIT_FAILURE;
        }
    if (!NegateTyped(typedBytes))
        return EXIT_FAILURE;
    if (memcmp(typedBytes, bytes, lumaBytes + 2 * chromaBytes) != 0) {
        fprintf(stderr, "negate_frame: the typed API and Configure gave other bytes\n");
        return EXIT_FAILURE;
    }
    printf("negate_frame: %s turned luma %d into %u (framefx %d.%d.%d)\n",
           names[FRAMEFX_EFFECT_NEGATIVE - 1], kDarkLuma, (unsigned)bytes[0],
           FRAMEFX_VERSION_MAJOR, FRAMEFX_VERSION_MINOR, FRAMEFX_VERSION_PATCH);
    free(bytes);
    free(typedBytes);
    return EXIT_SUCCESS;
}
