// A video file opened with libavformat, its best video stream decoded.
#pragma once

#include <memory>

#include "host/frame_source.h"

struct AVCodecContext;
struct AVFormatContext;

class InputFile : public FrameSource {
public:
    // Throws HostError for a missing, unreadable or corrupt file, a file
    // without video and a video codec without decoder. A positive
    // `startSeconds` seeks there; earlier frames and packets are dropped and
    // timestamps count from it.
    InputFile(const std::string& path, double startSeconds, bool keepGoing);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const VideoParameters& video() const override { return video_; }
    std::vector<const AVStream*> otherStreams() const override;
    SourceItem Next(AVFrame* frame, AVPacket* packet) override;
    std::string name() const override { return path_; }
    const AVFormatContext* format() const { return format_; }

private:
    void Open(double startSeconds);
    void Close();
    void OpenDecoder();
    void Seek(double startSeconds);
    bool ReceiveFrame(AVFrame* frame);
    bool ReadPacket(AVPacket* packet);
    void SendToDecoder(AVPacket* packet);
    void OnDecodeError(int errorCode);
    bool BeforeStart(int64_t timestamp, AVRational timeBase) const;
    void ShiftToStart(AVPacket* packet) const;

    std::string path_;
    bool keepGoing_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    int videoIndex_ = -1;
    int64_t startMicroseconds_ = 0;
    int64_t framesDecoded_ = 0;
    bool draining_ = false;
    bool drained_ = false;
    VideoParameters video_;
};
