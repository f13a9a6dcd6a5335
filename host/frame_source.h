// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the video frames of a conversion come from: a decoded file or the
// built-in sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

struct VideoParameters {
    int width = 0;
    int height = 0;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    AVRational timeBase{1, 25};   // of the frames' timestamps
    AVRational frameRate{25, 1};
    AVRational sampleAspectRatio{0, 1};
    AVColorRange colorRange = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries colorPrimaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic colorTransfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace colorSpace = AVCOL_SPC_UNSPECIFIED;
    AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
    // Whether the first frame is interlaced and which field it shows first:
    // ffmpeg marks the encoder's field order by it. False when the file's
    // first frame comes too late to look at in advance.
    bool interlaced = false;
    bool topFieldFirst = false;
    int64_t expectedFrames = 0;  // 0 when unknown
};

// What the decoder could not get right, for the summary at the end.
struct DecodeProblems {
    int64_t concealedFrames = 0;  // decoded with errors patched over
    int64_t droppedFrames = 0;    // packets that gave no frame
};

enum class SourceItem { VideoFrame, OtherPacket, End };

class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual const VideoParameters& video() const = 0;
    // The streams besides the video one, candidates for copying.
    virtual std::vector<const AVStream*> otherStreams() const { return {}; }
    // Fills `frame` (a decoded video frame, timestamp in video().timeBase) or
    // `packet` (of one of otherStreams(), by its stream index). Throws
    // HostError on a read or decode error it cannot pass over.
    virtual SourceItem Next(AVFrame* frame, AVPacket* packet) = 0;
    // A short name for messages.
    virtual std::string name() const = 0;
    // The file's container and video stream, for metadata, chapters and
    // side data; null for a generated source.
    virtual const AVFormatContext* format() const { return nullptr; }
    virtual const AVStream* videoStream() const { return nullptr; }
    // Microseconds taken off the file's timestamps (AV_TIME_BASE units).
    virtual int64_t timestampOffset() const { return 0; }
    virtual DecodeProblems problems() const { return {}; }
    // Once Next has given its last frame: the video decoder, its threads and
    // its frames may go while the rest of the run goes on. Only video(),
    // name() and problems() are used after it.
    virtual void EndDecoding() {}
};
