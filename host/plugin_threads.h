// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in's Process calls on threads of their own, a few frames behind
// the decoder, so that their cost overlaps the decoder's and the encoder's.
// Each thread has an instance of its own and takes whole frames, the next one
// free as it gets done; frames come out in the order they went in, to a
// taker on a thread of its own (the encoder's). Configure
// and Release stay with the owner of the instances. With one instance every
// Process call runs on the one thread, which keeps per-thread state of the C
// library (the random generator of some C libraries) as a single-threaded
// host would leave it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/ffmpeg_handles.h"

class PluginInstance;

class PluginThreads {
public:
    // One thread for each of `instances`; at most `depth` frames in flight,
    // at least one more than there are instances.
    PluginThreads(const std::vector<PluginInstance*>& instances, int depth);
    // Stops after the frames in hand and drops the rest.
    ~PluginThreads();
    PluginThreads(const PluginThreads&) = delete;
    PluginThreads& operator=(const PluginThreads&) = delete;

    // Takes over the frame's buffers (`frame` is left blank). Only when
    // WaitForRoom has said there is room.
    void Submit(AVFrame* frame);
    // Waits until the queue has room; false once cancelled.
    bool WaitForRoom();
    // Waits for the oldest frame and moves it into `frame` once processed;
    // false once no more frames will come (closed and all taken) or once
    // cancelled.
    bool TakeNext(AVFrame* frame);
    // No more frames will be submitted: the threads end once the frames in
    // hand are processed.
    void Close();
    // After Close, waits for the threads to end; from then on the instances
    // are no longer used and may go, while the processed frames are taken.
    void JoinWorkers();
    // Wakes both sides for good: WaitForRoom and TakeNext return false.
    void Cancel();
    // Closed, not cancelled, and every frame taken.
    bool AllTaken();

private:
    struct Worker {
        PluginInstance* plugin = nullptr;
        FramePointer copy = AllocateFrame();  // a blank frame to copy into
        std::thread thread;
    };

    void Work(Worker& worker);
    void ProcessFrame(Worker& worker, AVFrame* frame);
    bool MakeWritable(Worker& worker, AVFrame* frame);
    struct AVBufferRef* CopyBuffer(int size);

    struct Slot {
        FramePointer frame = AllocateFrame();
        bool processed = false;
    };
    std::vector<Slot> ring_;
    std::mutex mutex_;
    std::condition_variable frameSubmitted_;
    std::condition_variable frameProcessed_;
    std::condition_variable frameTaken_;
    uint64_t submitted_ = 0;
    uint64_t claimed_ = 0;  // handed to a worker
    uint64_t taken_ = 0;
    bool stopping_ = false;
    bool closed_ = false;
    bool cancelled_ = false;
    bool outOfMemory_ = false;
    // Buffers for the copies of frames the decoder still refers to, and
    // their size; shared by the workers.
    std::mutex copyPoolMutex_;
    BufferPoolPointer copyPool_;
    int copyPoolSize_ = 0;
    std::vector<std::unique_ptr<Worker>> workers_;
};
