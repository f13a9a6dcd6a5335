// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/plugin_threads.h"

#include "host/host_log.h"
#include "host/plugin_loader.h"

#include <climits>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
}

namespace {

// Room after the planes of a frame copy, as libavutil leaves after its own.
constexpr int kTrailingBytes = 4 * 64;

}  // namespace

PluginThreads::PluginThreads(const std::vector<PluginInstance*>& instances, int depth)
    : ring_(static_cast<size_t>(depth))
{
    bool allocated = true;
    for (const Slot& slot : ring_)
        allocated = allocated && slot.frame;
    for (PluginInstance* plugin : instances) {
        workers_.push_back(std::make_unique<Worker>());
        workers_.back()->plugin = plugin;
        allocated = allocated && workers_.back()->copy;
    }
    if (!allocated)
        throw HostError("out of memory");
    for (std::unique_ptr<Worker>& worker : workers_) {
        Worker& started = *worker;
        started.thread = std::thread([this, &started] { Work(started); });
    }
}

PluginThreads::~PluginThreads()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    JoinWorkers();
}

void PluginThreads::JoinWorkers()
{
    frameSubmitted_.notify_all();
    for (std::unique_ptr<Worker>& worker : workers_)
        if (worker->thread.joinable())
            worker->thread.join();
}

void PluginThreads::Submit(AVFrame* frame)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = ring_[submitted_ % ring_.size()];
        av_frame_move_ref(slot.frame.get(), frame);
        slot.processed = false;
        ++submitted_;
    }
    frameSubmitted_.notify_one();
}

bool PluginThreads::WaitForRoom()
{
    std::unique_lock<std::mutex> lock(mutex_);
    frameTaken_.wait(lock, [this] { return cancelled_ || submitted_ - taken_ < ring_.size(); });
    return !cancelled_;
}

bool PluginThreads::TakeNext(AVFrame* frame)
{
    std::unique_lock<std::mutex> lock(mutex_);
    frameProcessed_.wait(lock, [this] {
        return cancelled_ || (submitted_ > taken_ && ring_[taken_ % ring_.size()].processed) ||
               (closed_ && submitted_ == taken_);
    });
    if (cancelled_ || submitted_ == taken_)
        return false;
    if (outOfMemory_)
        throw HostError("out of memory copying a frame");
    av_frame_move_ref(frame, ring_[taken_ % ring_.size()].frame.get());
    ++taken_;
    frameTaken_.notify_all();
    return true;
}

void PluginThreads::Close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    frameSubmitted_.notify_all();
    frameProcessed_.notify_all();
}

void PluginThreads::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    frameSubmitted_.notify_all();
    frameProcessed_.notify_all();
    frameTaken_.notify_all();
}

bool PluginThreads::AllTaken()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_ && !cancelled_ && submitted_ == taken_;
}

void PluginThreads::Work(Worker& worker)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        frameSubmitted_.wait(lock, [this] {
            return stopping_ || cancelled_ || claimed_ < submitted_ || closed_;
        });
        if (stopping_ || cancelled_ || claimed_ == submitted_)
            return;
        Slot& slot = ring_[claimed_ % ring_.size()];
        ++claimed_;
        lock.unlock();
        ProcessFrame(worker, slot.frame.get());
        lock.lock();
        slot.processed = true;
        frameProcessed_.notify_all();
    }
}

// One frame through the worker's instance.
void PluginThreads::ProcessFrame(Worker& worker, AVFrame* frame)
{
    if (!MakeWritable(worker, frame)) {
        std::lock_guard<std::mutex> lock(mutex_);
        outOfMemory_ = true;
        return;
    }
    worker.plugin->Process(frame);
}

// A buffer of the pool for frames of `size` bytes, made anew when the size
// changes; null when out of memory.
AVBufferRef* PluginThreads::CopyBuffer(int size)
{
    std::lock_guard<std::mutex> lock(copyPoolMutex_);
    if (size != copyPoolSize_) {
        copyPool_.reset(av_buffer_pool_init(static_cast<size_t>(size) + kTrailingBytes, nullptr));
        copyPoolSize_ = copyPool_ ? size : 0;
        if (!copyPool_)
            return nullptr;
    }
    return av_buffer_pool_get(copyPool_.get());
}

// The decoder may still refer to the frame's buffers. The copy is made here,
// off the decoder's thread, into pooled buffers: a fresh buffer for every
// frame would have its pages faulted in anew each time. The buffers are laid
// out as libavutil lays out its own frames (rows to a multiple of 32, room
// after the planes), for encoders that read as far as those reach.
bool PluginThreads::MakeWritable(Worker& worker, AVFrame* frame)
{
    if (av_frame_is_writable(frame))
        return true;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    constexpr int kAlignment = 64;
    constexpr int kRowMultiple = 32;
    const int paddedHeight = FFALIGN(frame->height, kRowMultiple);
    const int size = av_image_get_buffer_size(format, frame->width, paddedHeight, kAlignment);
    if (size <= 0 || size > INT_MAX - kTrailingBytes)
        return av_frame_make_writable(frame) >= 0;
    AVFrame* copy = worker.copy.get();
    copy->buf[0] = CopyBuffer(size);
    if (!copy->buf[0])
        return false;
    copy->format = frame->format;
    copy->width = frame->width;
    copy->height = frame->height;
    const bool copied =
        av_image_fill_arrays(copy->data, copy->linesize, copy->buf[0]->data, format,
                             frame->width, paddedHeight, kAlignment) >= 0 &&
        av_frame_copy(copy, frame) >= 0 && av_frame_copy_props(copy, frame) >= 0;
    if (!copied) {
        av_frame_unref(copy);
        return false;
    }
    av_frame_unref(frame);
    av_frame_move_ref(frame, copy);
    return true;
}
