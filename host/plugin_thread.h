// The plug-in's Process calls on a thread of their own, a few frames behind
// the decoder, so that their cost overlaps the decoder's and the encoder's.
// Frames come out in the order they went in. Configure and Release stay
// with the owner of the instance; every Process call runs on the one thread,
// which keeps per-thread state of the C library (the random generator of
// some C libraries) as a single-threaded host would leave it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class PluginInstance;
struct AVBufferPool;
struct AVFrame;

class PluginThread {
public:
    PluginThread(PluginInstance& plugin, int depth);
    // Stops after the frame in hand and drops the rest.
    ~PluginThread();
    PluginThread(const PluginThread&) = delete;
    PluginThread& operator=(const PluginThread&) = delete;

    bool full() const;
    bool empty() const;
    // Takes over the frame's buffers (`frame` is left blank). Only when not full.
    void Submit(AVFrame* frame);
    // The oldest processed frame moved into `frame`: at once when one is
    // ready, or after waiting for it when `wait`. Returns false when none is
    // ready (not waiting) or none is in the queue.
    bool TakeProcessed(AVFrame* frame, bool wait);

private:
    void Work();
    bool MakeWritable(AVFrame* frame);

    PluginInstance& plugin_;
    std::vector<AVFrame*> ring_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t submitted_ = 0;
    uint64_t processed_ = 0;
    uint64_t taken_ = 0;
    bool stopping_ = false;
    bool outOfMemory_ = false;
    // Buffers for the copies of frames the decoder still refers to, and
    // their size; used on the worker thread only.
    AVBufferPool* copyPool_ = nullptr;
    int copyPoolSize_ = 0;
    AVFrame* copy_ = nullptr;
    std::thread worker_;
};
