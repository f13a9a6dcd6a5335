/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A plug-in that crashes on its first frame, as FRAMEFX_TEST_CRASH says:
 * "segv" writes through a null pointer, "abort" calls abort(). */
#include <stdlib.h>
#include <string.h>

#include "framefx.h"

static int instance;

int Configure(void** contextOut, int argc, char** argv)
{
    (void)argc;
    (void)argv;
    *contextOut = &instance;
    return 0;
}

void Process(void* context, FramefxPicture* picture, int pixelFormat, int width, int height)
{
    const char* crash = getenv("FRAMEFX_TEST_CRASH");
    /* Read back, so that the compiler cannot turn the store into a trap. */
    volatile int* volatile nowhere = NULL;
    (void)context;
    (void)picture;
    (void)pixelFormat;
    (void)width;
    (void)height;
    if (crash && strcmp(crash, "abort") == 0)
        abort();
    *nowhere = 0;
}

void Release(void* context)
{
    (void)context;
}
