// SPDX-License-Identifier: LGPL-2.1-or-later
// The loop of a conversion: frames from a source through the plug-in
// instances into the encoder, the other streams copied or converted beside
// them, all written by the muxer.
#pragma once

#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "host/command_line.h"
#include "host/ffmpeg_handles.h"
#include "host/frame_source.h"
#include "host/plugin_format.h"
#include "host/plugin_threads.h"
#include "host/progress.h"
#include "host/stream_converter.h"

class Muxer;
class OutputFile;
class PluginInstance;
class VideoEncoder;

class Transcoder {
public:
    // Without `plugins` the frames go to the encoder as decoded. The
    // instances go as soon as the last frame has been through them.
    Transcoder(FrameSource& source, std::vector<std::unique_ptr<PluginInstance>> plugins,
               VideoEncoder& encoder, Muxer& muxer, const HostOptions& options);
    ~Transcoder();
    Transcoder(const Transcoder&) = delete;
    Transcoder& operator=(const Transcoder&) = delete;

    // Writes everything, then renames the file into place.
    void Run(OutputFile& output);

private:
    // A stream beside the video, by its input index.
    struct OtherStream {
        int outputIndex = -1;  // -1: left out
        AVRational inputTimeBase{0, 1};
        std::unique_ptr<StreamConverter> converter;
        PacketSink sink;
    };

    void AddOtherStream(const AVStream* stream, const HostOptions& options);
    void CopyPacket(AVPacket* packet);
    void ConvertFrame(AVFrame* frame);

    // On a thread of its own, so that the encoder's work on each frame
    // overlaps the decoder's: the processed frames in their order, then what
    // the encoder holds back.
    void EncodeProcessedFrames();
    // While the encoder finishes the last frames, what is no longer needed
    // goes: the decoder, the plug-in's threads and instances.
    void ReleaseWhatIsDone();
    void StopEncoding();
    void EncodeFrame(AVFrame* frame);

    // One frame period after the last frame, for frames without a timestamp.
    int64_t NextTimestamp() const;

    // Some encoders leave the duration open; MP4's edit list would then cut
    // the last frame off.
    void WriteVideo(AVPacket* packet);

    // Frames in flight beyond one per instance: enough to smooth out the
    // stages' uneven frame times.
    static constexpr int kFramesWaiting = 3;

    FrameSource& source_;
    VideoEncoder& encoder_;
    Muxer& muxer_;
    int64_t maxFrames_;
    Progress progress_;
    int videoIndex_ = 0;
    int64_t lastTimestamp_ = AV_NOPTS_VALUE;
    int64_t framesTaken_ = 0;  // from the source, some perhaps still with the plug-in
    std::vector<OtherStream> otherStreams_;
    PluginFormatConverter pluginFormat_;  // on the way to the plug-in
    std::vector<std::unique_ptr<PluginInstance>> plugins_;
    // Last: stopped before anything it hands frames to goes away.
    std::unique_ptr<PluginThreads> pluginThreads_;
    // Takes the processed frames from pluginThreads_ to the encoder; the
    // first failure there ends the run.
    std::thread encodingThread_;
    std::exception_ptr encodingFailure_;
};
