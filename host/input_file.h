// SPDX-License-Identifier: LGPL-2.1-or-later
// A video file opened with libavformat, its best video stream decoded.
#pragma once

#include <deque>

#include "host/ffmpeg_handles.h"
#include "host/frame_source.h"

class InputFile : public FrameSource {
public:
    // Throws HostError for a missing, unreadable or corrupt file, a file
    // without video and a video codec without decoder. A positive
    // `startSeconds` seeks there; earlier frames and packets are dropped.
    // Timestamps count from the start of what is read, as a player's clock
    // does, unless `copyTimestamps` keeps the file's own. `decoderThreads`
    // 0 lets the decoder choose.
    InputFile(const std::string& path, double startSeconds, bool keepGoing,
              bool copyTimestamps = false, int decoderThreads = 0);

    const VideoParameters& video() const override { return video_; }
    std::vector<const AVStream*> otherStreams() const override;
    SourceItem Next(AVFrame* frame, AVPacket* packet) override;
    std::string name() const override { return path_; }
    const AVFormatContext* format() const override { return format_.get(); }
    const AVStream* videoStream() const override;
    int64_t timestampOffset() const override { return offsetMicroseconds_; }
    DecodeProblems problems() const override { return problems_; }
    void EndDecoding() override { decoder_.reset(); }

private:
    void Open(double startSeconds, bool copyTimestamps);
    // Decodes the first frame before anything is written (ffmpeg sets the
    // encoder's field order by it); what is read before it waits with it,
    // within bounds.
    void TakeFirstFrame();
    void DescribeColourByFrame(const AVFrame* frame);
    SourceItem ReadNext(AVFrame* frame, AVPacket* packet);
    void OpenVideoDecoder();
    void Seek(double startSeconds);
    bool ReceiveFrame(AVFrame* frame);
    bool ReadPacket(AVPacket* packet);
    void SendToDecoder(AVPacket* packet);
    void OnDecodeError(int errorCode);
    bool BeforeStart(int64_t timestamp, AVRational timeBase) const;
    void ShiftToStart(AVPacket* packet) const;
    void CountFrameDamage(const AVFrame* frame);

    std::string path_;
    bool keepGoing_;
    int decoderThreads_;
    InputFormatPointer format_;
    CodecContextPointer decoder_;
    int videoIndex_ = -1;
    int64_t startMicroseconds_ = 0;   // frames before it are dropped
    int64_t offsetMicroseconds_ = 0;  // subtracted from every timestamp
    DecodeProblems problems_;
    int64_t framesDecoded_ = 0;
    bool draining_ = false;
    bool drained_ = false;
    VideoParameters video_;
    std::deque<PacketPointer> packetsBeforeFirstFrame_;
    FramePointer firstFrame_;  // until Next hands it over
};
