// SPDX-License-Identifier: LGPL-2.1-or-later
// The pixel format frames are in when they reach the plug-in. The plug-in
// converts every frame to YUV 4:2:0 and back with libswscale, which reads
// some formats it cannot write (PAL8, the Bayer formats, Y210): frames in
// those would come back unprocessed, so they are converted beforehand.
#pragma once

#include "host/ffmpeg_handles.h"

// `decoded` itself when libswscale both reads and writes it, else the
// nearest format it writes (PAL8 to BGRA, Bayer to RGB24, Y210 to 10-bit
// planar 4:2:2), or AV_PIX_FMT_NONE when it cannot even read it.
AVPixelFormat PluginPixelFormat(AVPixelFormat decoded);

// Converts the frames that need it, into pooled buffers of its own.
class PluginFormatConverter {
public:
    // A frame in a format of PluginPixelFormat's choice is left as it is;
    // any other is replaced by its conversion, which keeps its properties.
    // Throws HostError when the conversion cannot be made.
    void Convert(AVFrame* frame);

private:
    bool PrepareBuffer(AVPixelFormat format, int width, int height);

    ScalerPointer scaler_;
    BufferPoolPointer pool_;
    int poolSize_ = 0;
    FramePointer converted_;
};
