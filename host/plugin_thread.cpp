/*
 * Runs a plug-in instance on one worker thread, fed through a ring of preallocated frames. Submit
 * moves a frame in, Work makes it writable and processes it in place, and TakeProcessed moves it
 * out in the same order. Three counters that only grow mark the progress, with taken_ <=
 * processed_ <= submitted_, and a counter modulo the ring size gives its slot. The mutex guards
 * the counters and flags, while the frame being processed belongs to the worker without the lock.
 * The caller must check full() before Submit.
 */
#include "host/plugin_thread.h"

#include "host/host_log.h"
#include "host/plugin_loader.h"

#include <climits>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
}

PluginThread::PluginThread(PluginInstance& plugin, int depth)
    : plugin_(plugin), ring_(static_cast<size_t>(depth), nullptr)
{
    copy_ = av_frame_alloc();
    bool allocated = copy_ != nullptr;
    for (AVFrame*& slot : ring_) {
        slot = av_frame_alloc();
        allocated = allocated && slot;
    }
    // The destructor does not run for a constructor that throws, so the frames are freed by hand;
    // av_frame_free accepts the null ones.
    if (!allocated) {
        for (AVFrame*& made : ring_)
            av_frame_free(&made);
        av_frame_free(&copy_);
        throw HostError("out of memory");
    }
    // Started last, because Work uses the ring and the spare frame at once.
    worker_ = std::thread([this] { Work(); });
}

PluginThread::~PluginThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The worker looks at stopping_ only between frames, so this may wait for one Process call.
    // The frames can be freed only after it.
    worker_.join();
    for (AVFrame*& slot : ring_)
        av_frame_free(&slot);
    av_frame_free(&copy_);
    av_buffer_pool_uninit(&copyPool_);
}

bool PluginThread::full() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With a depth of 4, 6 submitted and 2 taken is full: the next slot, 6 % 4 = 2, still holds
    // the oldest frame. Processed frames count until they are taken.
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
        // av_frame_move_ref overwrites its target without releasing it, so the slot must be blank,
        // as it is once its last frame was taken.
        av_frame_move_ref(ring_[submitted_ % ring_.size()], frame);
        ++submitted_;
    }
    changed_.notify_all();
}

bool PluginThread::TakeProcessed(AVFrame* frame, bool wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (processed_ == taken_) {
        // With an empty queue even a waiting caller returns, since no frame is under way that
        // could wake it.
        if (!wait || submitted_ == taken_)
            return false;
        changed_.wait(lock);
    }
    // The flag stays set after one failed copy, so later calls that find a processed frame throw
    // as well.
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
        // Both sides share one condition variable, so the worker is also woken by its own kind of
        // notice; the predicate sends it back to waiting.
        changed_.wait(lock, [this] { return stopping_ || processed_ < submitted_; });
        if (stopping_)
            return;
        AVFrame* frame = ring_[processed_ % ring_.size()];
        // Processing runs unlocked so that the other thread can submit and take meanwhile. This
        // slot stays the worker's until processed_ moves past it.
        lock.unlock();
        const bool writable = MakeWritable(frame);
        if (writable)
            plugin_.Process(frame);
        lock.lock();
        outOfMemory_ = outOfMemory_ || !writable;
        ++processed_;
        changed_.notify_all();
    }
}

// The decoder may still refer to the frame's buffers. The copy is made here,
// off the decoder's thread, into pooled buffers: a fresh buffer for every
// frame would have its pages faulted in anew each time. The buffers are laid
// out as libavutil lays out its own frames (rows to a multiple of 32, room
// after the planes), for encoders that read as far as those reach.
bool PluginThread::MakeWritable(AVFrame* frame)
{
    if (av_frame_is_writable(frame))
        return true;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    constexpr int kAlignment = 64;
    constexpr int kRowMultiple = 32;
    constexpr int kTrailingBytes = 4 * kAlignment;
    // A height of 1080 becomes 1088 for the layout and the buffer size, while copy_ keeps 1080, so
    // only real rows are copied.
    const int paddedHeight = FFALIGN(frame->height, kRowMultiple);
    const int size = av_image_get_buffer_size(format, frame->width, paddedHeight, kAlignment);
    // Sizes that cannot be computed, or that would overflow with the trailing room, are left to
    // libavutil's own copy.
    if (size <= 0 || size > INT_MAX - kTrailingBytes)
        return av_frame_make_writable(frame) >= 0;
    if (size != copyPoolSize_) {
        // Buffers still held by frames outlive this call: libavutil frees the old pool once the
        // last of them is returned.
        av_buffer_pool_uninit(&copyPool_);
        copyPool_ = av_buffer_pool_init(static_cast<size_t>(size) + kTrailingBytes, nullptr);
        copyPoolSize_ = copyPool_ ? size : 0;
        if (!copyPool_)
            return false;
    }
    copy_->buf[0] = av_buffer_pool_get(copyPool_);
    if (!copy_->buf[0])
        return false;
    copy_->format = frame->format;
    copy_->width = frame->width;
    copy_->height = frame->height;
    const bool copied =
        av_image_fill_arrays(copy_->data, copy_->linesize, copy_->buf[0]->data, format,
                             frame->width, paddedHeight, kAlignment) >= 0 &&
        av_frame_copy(copy_, frame) >= 0 && av_frame_copy_props(copy_, frame) >= 0;
    if (!copied) {
        av_frame_unref(copy_);
        return false;
    }
    // Releases the decoder's buffers first, as the move would overwrite the references and leak
    // them.
    av_frame_unref(frame);
    av_frame_move_ref(frame, copy_);
    return true;
}
