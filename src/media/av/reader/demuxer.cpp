#include "media/av/reader/demuxer.h"

#include "media/av/base/error_text.h"
#include "media/av/base/file_context.h"

namespace media::av {

namespace {

constexpr const char* cutShortText = "the movie is cut short";

// A queue holds at most this much; past it, its output reads on from a demuxer of
// its own. While both outputs read, one runs up to about half a second ahead of
// the other (the writer's readiness), and the other's queue holds that much of its
// stream: little of a compressed one, but half a second of 1080p ProRes is 8 MiB
// and more, four times that at 4K. A demuxer of its own costs far less: the
// movie's index once more, and each demuxer steps over the other's samples
// without reading them.
constexpr int64_t queueByteLimit = int64_t{4} << 20;
constexpr size_t queuePacketLimit = 4096;

}  // namespace

bool Demuxer::open(int fd_, const std::string& name_, std::string& error) {
    // The movie is read through the descriptor the asset opened, never by its name:
    // a job that opens its files before it gives up opening anything (its sandbox)
    // still reads it, and no name (a "pipe:1", an "http:") can send the library
    // elsewhere. The mov demuxer is named, so the library neither probes the bytes
    // for another format nor opens anything else to find out.
    AVFormatContext* opened = avformat_alloc_context();
    AVIOContext* io = opened ? openFileContext(fd_, false) : nullptr;
    if (!io) {
        avformat_free_context(opened);
        error = "cannot read " + name_ + ": out of memory";
        return false;
    }
    opened->pb = io;
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int code = avformat_open_input(&opened, name_.c_str(), av_find_input_format("mov"), &options);
    av_dict_free(&options);
    if (code < 0) {
        // The library frees the context it was given, but not a context of ours.
        closeFileContext(io);
        error = errorText("cannot read " + name_, code);
        return false;
    }
    context.reset(opened);
    fd = fd_;
    name = name_;
    for (unsigned index = 0; index < context->nb_streams; ++index) context->streams[index]->discard = AVDISCARD_ALL;
    return true;
}

// The mov demuxer numbers its streams by trak order and sets each one's id to
// the track's tkhd track ID.
AVStream* Demuxer::streamOfTrack(uint32_t trackID) const {
    for (unsigned index = 0; index < context->nb_streams; ++index)
        if (context->streams[index]->id == static_cast<int64_t>(trackID)) return context->streams[index];
    return nullptr;
}

void Demuxer::take(int stream) {
    std::lock_guard lock(mutex);
    queues[stream];
    // Streams no output takes stay discarded: the demuxer steps over their samples
    // without reading them.
    context->streams[stream]->discard = AVDISCARD_DEFAULT;
}

bool Demuxer::seek(int stream, int64_t timestamp) {
    std::lock_guard lock(mutex);
    for (auto& [index, queue] : queues) queue = Queue{};
    ended = false;
    return av_seek_frame(context.get(), stream, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
}

void Demuxer::rewind(int stream) {
    std::lock_guard lock(mutex);
    for (auto& [index, queue] : queues) queue = Queue{};
    ended = false;
    AVStream* chosen = context->streams[stream];
    if (avformat_index_get_entries_count(chosen) <= 0) return;
    av_seek_frame(context.get(), stream, avformat_index_get_entry(chosen, 0)->timestamp, AVSEEK_FLAG_BACKWARD);
}

void Demuxer::release(int stream) {
    std::lock_guard lock(mutex);
    auto found = queues.find(stream);
    if (found == queues.end()) return;
    found->second = Queue{};
    found->second.released = true;
}

Packet Demuxer::next(int stream) {
    std::unique_lock lock(mutex);
    auto found = queues.find(stream);
    if (found == queues.end()) return nullptr;
    Queue& queue = found->second;
    while (true) {
        if (!failed.empty()) return nullptr;
        if (queue.detachedAt) {
            lock.unlock();
            return nextOwn(queue, stream);
        }
        if (!queue.packets.empty()) {
            Packet packet = std::move(queue.packets.front());
            queue.packets.pop_front();
            queue.bytes -= packet->size;
            return packet;
        }
        if (ended || queue.released) return nullptr;
        if (reading) {
            changed.wait(lock);
            continue;
        }
        readOne(stream, lock);
    }
}

// Reads one packet with the lock released, so the other output can take what is
// already queued for it meanwhile.
void Demuxer::readOne(int wanted, std::unique_lock<std::mutex>& lock) {
    // No thread is inside the demuxer now: streams whose outputs have had enough
    // are no longer read.
    for (auto& [index, queue] : queues)
        if (queue.released) context->streams[index]->discard = AVDISCARD_ALL;
    reading = true;
    lock.unlock();
    Packet packet = makePacket();
    int code = packet ? av_read_frame(context.get(), packet.get()) : AVERROR(ENOMEM);
    lock.lock();
    reading = false;
    changed.notify_all();
    if (code == AVERROR(EAGAIN)) return;
    if (code == AVERROR_EOF) {
        ended = true;
        // The index says where every sample lies: a file that ends before the
        // last sample of a stream we read was cut short, whatever the demuxer
        // made of the missing bytes.
        if (context->pb && context->pb->error < 0)
            failLocked(errorText("the movie cannot be read", context->pb->error));
        else if (cutShort())
            failLocked(cutShortText);
        return;
    }
    if (code < 0) {
        failLocked(cutShort() ? std::string(cutShortText) : errorText("the movie cannot be read", code));
        return;
    }
    auto found = queues.find(packet->stream_index);
    if (found == queues.end() || found->second.released || found->second.detachedAt) return;
    // A sample the file holds fewer bytes of than its index says.
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
        failLocked(cutShortText);
        return;
    }
    found->second.bytes += packet->size;
    found->second.packets.push_back(std::move(packet));
    detachIfFull(found->first, wanted);
}

// Holding every packet of a stream whose output does not read would cost memory
// without end, and waiting for that output could wait for ever (it may be waiting
// for what this output produces). So its queue is dropped; no thread is inside
// the demuxer now, so the stream can be discarded at once.
void Demuxer::detachIfFull(int stream, int wanted) {
    Queue& queue = queues[stream];
    if (stream == wanted || (queue.bytes <= queueByteLimit && queue.packets.size() <= queuePacketLimit)) return;
    const AVPacket& first = *queue.packets.front();
    queue.detachedAt = Resume{first.dts, first.pos};
    queue.packets.clear();
    queue.bytes = 0;
    context->streams[stream]->discard = AVDISCARD_ALL;
}

// The output of a dropped queue reads on from a demuxer of its own, opened at the
// first packet it was not given.
Packet Demuxer::nextOwn(Queue& queue, int stream) {
    if (!queue.own) {
        auto own = std::make_unique<Demuxer>();
        std::string error;
        if (!own->open(fd, name, error)) {
            fail(error);
            return nullptr;
        }
        own->take(stream);
        if (!own->positionAt(stream, *queue.detachedAt)) {
            fail(own->failure().value_or("the movie cannot be read again where it was left"));
            return nullptr;
        }
        queue.own = std::move(own);
    }
    Packet packet = queue.own->next(stream);
    if (!packet)
        if (auto failure = queue.own->failure()) fail(*failure);
    return packet;
}

// Seeks to the key frame at or before resume and steps to it; from the file's
// start when the seek went past it.
bool Demuxer::positionAt(int stream, const Resume& resume) {
    if (seek(stream, resume.dts) && scanTo(stream, resume)) return true;
    if (failure()) return false;
    rewind(stream);
    return scanTo(stream, resume);
}

bool Demuxer::scanTo(int stream, const Resume& resume) {
    while (Packet packet = next(stream)) {
        if (packet->dts == resume.dts && packet->pos == resume.pos) {
            std::lock_guard lock(mutex);
            Queue& queue = queues[stream];
            queue.bytes += packet->size;
            queue.packets.push_front(std::move(packet));
            return true;
        }
        if (packet->dts != AV_NOPTS_VALUE && resume.dts != AV_NOPTS_VALUE && packet->dts > resume.dts) return false;
    }
    return false;
}

bool Demuxer::cutShort() const {
    // The size now, not the size at opening: a file cut while it is read (a copy
    // still arriving, a host that replaced it) ends where the cut is, and when that
    // falls between samples the demuxer meets a clean end there; only the index
    // still tells the samples that are gone.
    const int64_t fileSize = context->pb ? avio_size(context->pb) : -1;
    if (fileSize < 0) return false;
    // Every sample, not only the last: the demuxer also ends cleanly at a chunk in
    // the middle whose offset lies past the end, and the samples after it would
    // be lost without a word.
    for (const auto& [index, queue] : queues) {
        if (queue.released || queue.detachedAt) continue;
        AVStream* stream = context->streams[index];
        const int entries = avformat_index_get_entries_count(stream);
        for (int entry = 0; entry < entries; ++entry) {
            const AVIndexEntry* sample = avformat_index_get_entry(stream, entry);
            if (sample && sample->pos > fileSize - sample->size) return true;
        }
    }
    return false;
}

void Demuxer::fail(const std::string& reason) {
    std::lock_guard lock(mutex);
    failLocked(reason);
}

void Demuxer::failLocked(const std::string& reason) {
    if (failed.empty()) failed = reason.empty() ? "reading failed" : reason;
    changed.notify_all();
}

std::optional<std::string> Demuxer::failure() const {
    std::lock_guard lock(mutex);
    if (failed.empty()) return std::nullopt;
    return failed;
}

}  // namespace media::av
