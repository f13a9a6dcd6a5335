#include "host/plugin_thread.h"

#include "host/host_log.h"
#include "host/plugin_loader.h"

extern "C" {
#include <libavutil/frame.h>
}

PluginThread::PluginThread(PluginInstance& plugin, int depth)
    : plugin_(plugin), ring_(static_cast<size_t>(depth), nullptr)
{
    for (AVFrame*& slot : ring_) {
        slot = av_frame_alloc();
        if (!slot) {
            for (AVFrame*& made : ring_)
                av_frame_free(&made);
            throw HostError("out of memory");
        }
    }
    worker_ = std::thread([this] { Work(); });
}

PluginThread::~PluginThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
    for (AVFrame*& slot : ring_)
        av_frame_free(&slot);
}

bool PluginThread::full() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return submitted_ - taken_ == ring_.size();
}

bool PluginThread::empty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return submitted_ == taken_;
}

void PluginThread::Submit(AVFrame* frame)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        av_frame_move_ref(ring_[submitted_ % ring_.size()], frame);
        ++submitted_;
    }
    changed_.notify_all();
}

bool PluginThread::TakeProcessed(AVFrame* frame, bool wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (processed_ == taken_) {
        if (!wait || submitted_ == taken_)
            return false;
        changed_.wait(lock);
    }
    if (outOfMemory_)
        throw HostError("out of memory copying a frame");
    av_frame_move_ref(frame, ring_[taken_ % ring_.size()]);
    ++taken_;
    return true;
}

void PluginThread::Work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || processed_ < submitted_; });
        if (stopping_)
            return;
        AVFrame* frame = ring_[processed_ % ring_.size()];
        lock.unlock();
        // The decoder may still refer to the frame's buffers; the copy,
        // when one is needed, is done here, off the decoder's thread.
        const bool writable = av_frame_make_writable(frame) >= 0;
        if (writable)
            plugin_.Process(frame);
        lock.lock();
        outOfMemory_ = outOfMemory_ || !writable;
        ++processed_;
        changed_.notify_all();
    }
}
