#include "media/av/demuxer.h"

#include "media/av/error_text.h"

namespace media::av {

namespace {

constexpr const char* cutShortText = "the movie is cut short";

}  // namespace

bool Demuxer::open(const std::string& path, std::string& error) {
    AVFormatContext* opened = nullptr;
    if (int code = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); code < 0) {
        error = errorText("cannot read " + path, code);
        return false;
    }
    context.reset(opened);
    // The codec parameters the sample entries leave open (an AAC track's frame
    // size, a picture's layout) come from a look at the first packets; a file
    // whose first packets cannot be decoded still opens and fails where it is read.
    avformat_find_stream_info(context.get(), nullptr);
    fileSize = context->pb ? avio_size(context->pb) : -1;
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
        readOne(lock);
    }
}

// Reads one packet with the lock released, so the other output can take what is
// already queued for it meanwhile.
void Demuxer::readOne(std::unique_lock<std::mutex>& lock) {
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
        if (cutShort()) failLocked(cutShortText);
        return;
    }
    if (code < 0) {
        failLocked(cutShort() ? std::string(cutShortText) : errorText("the movie cannot be read", code));
        return;
    }
    // A sample the file holds fewer bytes of than its index says.
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
        failLocked(cutShortText);
        return;
    }
    auto found = queues.find(packet->stream_index);
    if (found == queues.end() || found->second.released) return;
    found->second.bytes += packet->size;
    found->second.packets.push_back(std::move(packet));
}

bool Demuxer::cutShort() const {
    if (context->pb && context->pb->error < 0) return true;
    if (fileSize <= 0) return false;
    for (const auto& [index, queue] : queues) {
        if (queue.released) continue;
        AVStream* stream = context->streams[index];
        const int entries = avformat_index_get_entries_count(stream);
        if (entries <= 0) continue;
        const AVIndexEntry* last = avformat_index_get_entry(stream, entries - 1);
        if (last && last->pos + last->size > fileSize) return true;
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
