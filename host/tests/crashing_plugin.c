/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A plug-in of the three entry points alone, as plug-ins before the typed
 * API were: it crashes on its first frame as FRAMEFX_TEST_CRASH says, "segv"
 * writing to a page mapped without access (a real fault, which no sanitizer
 * takes for an error of its own), "abort" calling abort(); without the
 * variable it leaves the frames as they are. */
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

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
    (void)context;
    (void)picture;
    (void)pixelFormat;
    (void)width;
    (void)height;
    if (!crash)
        return;
    if (strcmp(crash, "abort") == 0)
        abort();
    volatile int* forbidden = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (forbidden != MAP_FAILED)
        *forbidden = 0;
    abort(); /* no page to fault on: crash all the same */
}

void Release(void* context)
{
    (void)context;
}
