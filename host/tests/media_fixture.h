// SPDX-License-Identifier: LGPL-2.1-or-later
// Short clips encoded with libavcodec for the converter's tests, and the
// decoding of what the converter wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

struct ClipRecipe {
    AVCodecID codec = AV_CODEC_ID_MPEG4;  // AV_CODEC_ID_NONE: no video stream
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
    int width = 64;
    int height = 48;
    int frames = 10;  // at 25 per second
    bool audio = false;  // 16-bit PCM, one packet per frame period
};

// Luma of the clips (every channel of rgb24 ones): dark (40..103), so that a negative is unmistakable.
uint8_t ClipLuma(int x, int y, int frame);

void WriteClip(const std::string& path, const ClipRecipe& recipe);

struct DecodedFrame {
    int64_t milliseconds;  // presentation time, when the frame has one
    bool hasTimestamp;
    int width;
    int height;
    AVPixelFormat pixelFormat;
    std::vector<uint8_t> samples;  // every plane, rows without padding
    double meanLuma;               // of plane 0
};

struct MediaInfo {
    std::vector<DecodedFrame> frames;
    int audioStreams = 0;
    int64_t audioPackets = 0;
    int64_t audioBytes = 0;
    AVRational frameRate{0, 1};            // of the video stream, as a player guesses it
    std::vector<std::string> codecNames;  // of the audio and subtitle streams, in order
    int64_t startMilliseconds = 0;        // of the file
    int64_t durationMilliseconds = 0;
    std::string title;
    std::vector<std::string> chapterTitles;
    double videoRotation = 0;  // degrees, from the display matrix; 0 without one
    // Subtitle packets with text; MP4 fills the gaps between them with empty ones.
    int64_t subtitleLines = 0;
};

// Decodes every video frame of the first video stream; counts audio.
MediaInfo ReadMedia(const std::string& path);

// Runs the ffmpeg command-line tool with `arguments` (after its own quiet,
// overwriting options); throws when it fails.
void RunFfmpeg(const std::vector<std::string>& arguments);
