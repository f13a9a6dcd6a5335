// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/progress.h"

#include <cstdio>

#include "host/host_log.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace {

constexpr double kRefreshSeconds = 0.25;

// Rounds to the nearest second before splitting, so 89.6 becomes 90 and prints as "1:30", and the
// seconds part cannot reach 60. Hours are not split off: 3600 gives "60:00".
std::string MinutesAndSeconds(double seconds)
{
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

// Decided once, here: the updating line needs a terminal on descriptor 2 and a host that is not
// quiet.
Progress::Progress(int64_t expectedFrames)
    : expectedFrames_(expectedFrames), live_(!IsQuiet() && isatty(2))
{
}

double Progress::ElapsedSeconds() const
{
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void Progress::FrameDone()
{
    ++frames_;
    // Comes before the early returns, so held errors are handled for each frame even without a
    // live line.
    ShowHeldLibraryError();
    if (!live_)
        return;
    const double elapsed = ElapsedSeconds();
    // lastShown_ starts at -1, so the first frame passes at once: 0.01 - (-1) is above 0.25.
    if (elapsed - lastShown_ < kRefreshSeconds)
        return;
    lastShown_ = elapsed;
    const double fps = elapsed > 0 ? frames_ / elapsed : 0;
    std::string total = "?";
    std::string remaining = "?";
    // An expected count of 0, or one already exceeded, leaves both as "?". With 300 expected, 100
    // done and 50 fps, 200 / 50 gives "0:04".
    if (expectedFrames_ >= frames_ && fps > 0) {
        total = std::to_string(expectedFrames_);
        remaining = MinutesAndSeconds((expectedFrames_ - frames_) / fps);
    }
    // The carriage return redraws the same line; the trailing spaces cover leftovers of a slightly
    // longer one.
    fprintf(stderr, "\rframe %lld/%s  %.1f fps  elapsed %s  eta %s   ",
            static_cast<long long>(frames_), total.c_str(), fps, MinutesAndSeconds(elapsed).c_str(),
            remaining.c_str());
}

void Progress::Finish(const std::string& output)
{
    ShowHeldLibraryError();
    ShowLibraryRepeatCount();
    if (IsQuiet())
        return;
    // Erases the live line, so the summary does not start on top of it.
    if (live_)
        fprintf(stderr, "\r\033[K");
    const double elapsed = ElapsedSeconds();
    fprintf(stderr, "fxhost: %lld frames in %.2f s (%.1f fps) written to %s\n",
            static_cast<long long>(frames_), elapsed, elapsed > 0 ? frames_ / elapsed : 0.0,
            output.c_str());
}
