// SPDX-License-Identifier: LGPL-2.1-or-later
// Progress on standard error: one updating line on a terminal, and a summary
// line at the end; nothing when quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
public:
    // `expectedFrames` 0 when unknown.
    explicit Progress(int64_t expectedFrames);
    void FrameDone();
    int64_t frames() const { return frames_; }
    // Clears the updating line and prints the summary.
    void Finish(const std::string& output);

private:
    double ElapsedSeconds() const;

    using Clock = std::chrono::steady_clock;
    Clock::time_point start_ = Clock::now();
    double lastShown_ = -1;
    int64_t expectedFrames_;
    int64_t frames_ = 0;
    bool live_;
};
