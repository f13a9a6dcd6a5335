#include "engine/picture.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

int avpicture_get_size(AVPixelFormat format, int width, int height)
{
    return av_image_get_buffer_size(format, width, height, 1);
}

int avpicture_fill(AVPicture* picture, const uint8_t* buffer, AVPixelFormat format, int width,
                   int height)
{
    return av_image_fill_arrays(picture->data, picture->linesize, buffer, format, width, height, 1);
}

int AllocateAlignedPicture(AVPicture* picture, AVPixelFormat format, int width, int height,
                           int alignment)
{
    std::memset(picture, 0, sizeof *picture);
    // An empty picture is refused here: libavutil would also log it as invalid,
    // and an instance configured without a frame size is no error.
    if (width <= 0 || height <= 0)
        return -1;
    const int size = av_image_get_buffer_size(format, width, height, alignment);
    if (size < 0 || size > INT32_MAX - kPictureSlack)
        return -1;
    auto* buffer = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + kPictureSlack));
    if (!buffer)
        return -1;
    if (av_image_fill_arrays(picture->data, picture->linesize, buffer, format, width, height,
                             alignment) < 0) {
        av_free(buffer);
        std::memset(picture, 0, sizeof *picture);
        return -1;
    }
    return 0;
}

int avpicture_alloc(AVPicture* picture, AVPixelFormat format, int width, int height)
{
    return AllocateAlignedPicture(picture, format, width, height, 1);
}

void avpicture_free(AVPicture* picture)
{
    av_freep(&picture->data[0]);
}
