// SPDX-License-Identifier: LGPL-2.1-or-later
// The video encoder of a conversion, with the pixel-format conversion that
// runs after the plug-in when the encoder cannot take the source's format.
#pragma once

#include <string>

#include "hook/scaler.h"
#include "host/codec_setup.h"
#include "host/ffmpeg_handles.h"
#include "host/frame_source.h"

struct EncoderSettings {
    std::string codecName;  // empty: the container's default
    std::string crf;
    int64_t bitRate = 0;
    int threadCount = 0;  // 0: as many as the encoder finds useful
};

// The encoder to use in `container`: `codecName`'s, else `containerCodec`'s
// (what OUTPUT's name implies), else one the container takes; throws
// HostError for an unknown name, a codec the container does not take, or no
// usable encoder at all.
const AVCodec* ChooseVideoEncoder(const AVOutputFormat* container, AVCodecID containerCodec,
                                  const std::string& codecName);

class VideoEncoder {
public:
    VideoEncoder(const AVCodec* codec, const AVOutputFormat* container,
                 const VideoParameters& source, const EncoderSettings& settings);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    const AVCodecContext* context() const { return context_.get(); }
    // Encodes one frame (timestamp in the source's time base), converting it
    // first if needed; each finished packet goes to `sink`, in the encoder's
    // time base, which is one frame period. A null frame drains the encoder.
    void Encode(AVFrame* frame, const PacketSink& sink);

private:
    void Open(const AVCodec* codec, const AVOutputFormat* container,
              const VideoParameters& source, const EncoderSettings& settings);
    AVFrame* Converted(AVFrame* frame);
    int64_t EncoderTimestamp(int64_t sourceTimestamp);
    void ApplySettings(const EncoderSettings& settings);

    CodecContextPointer context_;
    FramePointer converted_ = AllocateFrame();
    PacketPointer packet_ = AllocatePacket();
    KeptScaler converter_{};
    AVRational sourceTimeBase_{1, 25};
    int64_t lastTimestamp_;
};
