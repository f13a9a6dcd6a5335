// SPDX-License-Identifier: LGPL-2.1-or-later
// The built-in sample clip: moving colour gradients, hard edges and fine
// detail, generated frame by frame, so that the demo needs no file.
#pragma once

#include "host/frame_source.h"

constexpr int kDemoWidth = 640;
constexpr int kDemoHeight = 360;
constexpr int kDemoFrameRate = 25;
constexpr int kDemoFrameCount = 4 * kDemoFrameRate;

// Frame `index` of the sample into `frame` (YUV 4:2:0); throws HostError when
// memory runs out.
void DrawDemoFrame(AVFrame* frame, int index);

// The first frame at or after `startSeconds`; HostError when there is none.
int FirstDemoFrameFrom(double startSeconds);

class DemoSource : public FrameSource {
public:
    // Frames from `startSeconds` on, their timestamps counted from there.
    explicit DemoSource(double startSeconds);
    const VideoParameters& video() const override { return video_; }
    SourceItem Next(AVFrame* frame, AVPacket* packet) override;
    std::string name() const override { return "the built-in sample"; }

private:
    VideoParameters video_;
    int firstIndex_;
    int nextIndex_;
};
