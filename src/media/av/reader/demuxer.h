#pragma once
// One movie file opened with libavformat and read packet by packet for the streams
// the reader's outputs take. The outputs read it from their own threads at once:
// one of them reads the file at a time, each packet goes to its stream's queue, and
// packets of streams no output takes are dropped. A queue that grows past its
// limit (its output is not reading, the file stores that stream far from the
// other, or the stream is large: half a second of ProRes) is dropped, and its
// output goes on from there on a demuxer of its own.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "media/av/base/file_context.h"
#include "media/av/base/handles.h"

namespace media::av {

// A demuxing context, closed with the input it opened and with the I/O context
// of ours that it read through (the library leaves that one to its maker).
struct InputContextRelease {
    void operator()(AVFormatContext* context) const {
        AVIOContext* io = (context->flags & AVFMT_FLAG_CUSTOM_IO) ? context->pb : nullptr;
        avformat_close_input(&context);
        closeFileContext(io);
    }
};
using InputContext = std::unique_ptr<AVFormatContext, InputContextRelease>;

class Demuxer {
public:
    // Opens the movie open at fd (which stays the caller's, and must outlive the
    // demuxer), named name in error lines; false with a one-line reason in error.
    // Only the movie's index is read: the decoders take what they need from the
    // sample entries.
    bool open(int fd, const std::string& name, std::string& error);

    // The stream of the track with this ID, or nullptr.
    AVStream* streamOfTrack(uint32_t trackID) const;

    // Before reading: the stream's packets are queued for the output that takes it.
    void take(int stream);
    // Before reading: every taken stream starts at its sample at or before
    // timestamp (in the time base of stream), as near as the index allows.
    // Queued packets are dropped. False when the file cannot seek there.
    bool seek(int stream, int64_t timestamp);

    // Before reading: back to the first sample of stream (and the others with it).
    void rewind(int stream);

    // The output of stream wants no more of its packets.
    void release(int stream);

    // The next packet of stream in stored order, or none at the end of the file or
    // after a failure (failure() then says why).
    Packet next(int stream);

    // Ends reading for every output with a one-line reason (the first one stays).
    void fail(const std::string& reason);
    std::optional<std::string> failure() const;

private:
    // Where a stream's output goes on once its queue was dropped: the first packet
    // it was not given.
    struct Resume {
        int64_t dts = 0;
        int64_t pos = 0;
    };

    struct Queue {
        std::deque<Packet> packets;
        int64_t bytes = 0;
        bool released = false;
        std::optional<Resume> detachedAt;
        std::unique_ptr<Demuxer> own;  // touched only by the queue's own output
    };

    void readOne(int wanted, std::unique_lock<std::mutex>& lock);
    void detachIfFull(int stream, int wanted);
    Packet nextOwn(Queue& queue, int stream);
    bool positionAt(int stream, const Resume& resume);
    bool scanTo(int stream, const Resume& resume);
    bool cutShort() const;
    void failLocked(const std::string& reason);

    InputContext context;
    int fd = -1;
    std::string name;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<int, Queue> queues;  // by taken stream
    bool reading = false;         // a thread is inside av_read_frame
    bool ended = false;
    std::string failed;
};

}  // namespace media::av
