#pragma once
// What a writer and its inputs share: the status and its error, the timeline's
// start, the movie file, and each added input's state, from which readiness is
// worked out. One mutex guards it all; one condition tells every waiting thread
// that something changed. Inputs and adaptors hold the core, so it lives as long
// as the last of them; it holds no input, only their states.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/av/writer/muxer.h"
#include "media/writer.h"

namespace media::av {

// One input as readiness and the input's threads see it. Guarded by the core's mutex.
struct InputState {
    bool finished = false;      // no more samples will come
    bool stopped = false;       // the input's threads are to leave at once
    bool ended = false;         // the input's track is complete, or never will be
    double position = 0;        // where the media appended so far ends, in seconds of the timeline
    size_t queued = 0;          // samples taken but not yet encoded
    size_t queueLimit = 0;      // beyond this many queued the input is not ready; 0: no limit
    bool blockRunning = false;  // the requested block is running
    bool blockSawFull = false;  // the running block last asked readiness and heard no
    std::thread::id requester;  // the thread that runs it
};

struct WriterCore {
    std::mutex mutex;
    std::condition_variable changed;
    WriterStatus status = WriterStatus::unknown;
    std::string error;
    bool started = false;  // writing started, whatever came after
    bool sessionStarted = false;
    MediaTime sessionStart = MediaTime::zero();
    std::vector<std::shared_ptr<InputState>> inputs;  // of the inputs added
    Muxer muxer;

    // Records a failure: the first text stays, the status becomes failed. A writer
    // that completed or was cancelled keeps its outcome.
    void fail(const std::string& text);
    void failLocked(const std::string& text);

    // True when input takes a sample now. Callers hold the mutex.
    bool readyLocked(const InputState& input) const;
    // The timeline's start in units of timeBase. Callers hold the mutex.
    int64_t sessionStartIn(AVRational timeBase) const;
};

}  // namespace media::av
