// SPDX-License-Identifier: LGPL-2.1-or-later
/* A host that also sees the eight-plane AVPicture of FFmpeg before 5.0:
 * with FRAMEFX_NO_AVPICTURE both headers build together. Compiled, not run. */
#include <stdint.h>

typedef struct AVPicture {
    uint8_t* data[8];
    int linesize[8];
} AVPicture;

#define FRAMEFX_NO_AVPICTURE
#include <framefx.h>

void ProcessOldPicture(void* context, const AVPicture* old, int width, int height)
{
    FramefxPicture picture;
    int plane;
    for (plane = 0; plane < 4; ++plane) {
        picture.data[plane] = old->data[plane];
        picture.linesize[plane] = old->linesize[plane];
    }
    Process(context, &picture, 0, width, height);
}
