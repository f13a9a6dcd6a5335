// SPDX-License-Identifier: LGPL-2.1-or-later
// The output file: video stream, copied streams, header and trailer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "host/ffmpeg_handles.h"

class OutputFile;

class Muxer {
public:
    // Whatever the muxer writes goes through `output`, which outlives it.
    Muxer(const AVOutputFormat* container, OutputFile& output);
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;
    const AVOutputFormat* container() const { return context_->oformat; }
    const AVStream* stream(int index) const { return context_->streams[index]; }

    // `input`, when known, gives its metadata and side data (the display
    // matrix, so that a phone clip still plays upright).
    int AddVideo(const AVCodecContext* encoder, const AVStream* input);

    // The file's own metadata and its chapters, moved by `offset`
    // microseconds as the timestamps are; chapters wholly before the start
    // are left out.
    void CopyFileInformation(const AVFormatContext* input, int64_t offset);
    int AddCopy(const AVStream* input);

    // A stream that `encoder` makes from `input`.
    int AddConverted(const AVCodecContext* encoder, const AVStream* input);

    // Creates the file and writes the header.
    void Open();

    // Safe from the thread that encodes the video and the one that copies
    // the other streams at once.
    void Write(AVPacket* packet, AVRational from, int outputIndex);
    void Finish();

private:
    AVChapter* NewChapter();
    AVStream* NewStream();

    OutputFormatPointer context_;
    OutputFile& output_;
    std::string target_;  // for messages
    bool singleImage_ = false;
    int64_t imagesWritten_ = 0;
    std::mutex writeMutex_;
};
