/*
 * Writes compressed sound packets unchanged, each one a step late. An appended sample is checked,
 * timed in frames from the session's start and held; the next append writes it with its full
 * length, while finishing writes it without its trimmed end. Prepare must come before addTrack,
 * since it fills the parameters and sets the time base the track is made with.
 */
#include "media/av/writer/stored_sound_input.h"

#include <cmath>
#include <cstdlib>

#include "media/av/writer/sound_description.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace media::av {

namespace {

// A trim attachment's frame count, within the sample's; none when absent.
std::optional<int64_t> trimAttachment(const SampleBuffer& sample, std::string_view key) {
    auto found = sample.attachments.find(key);
    if (found == sample.attachments.end()) return std::nullopt;
    char* end = nullptr;
    const double frames = std::strtod(found->second.c_str(), &end);
    // Text that is no number, or a negative or infinite one, counts as present with zero frames,
    // which is not the same as absent. Larger counts are cut to the sample's own: 2112 on a sample
    // of 1024 gives 1024.
    if (end == found->second.c_str() || !std::isfinite(frames) || frames < 0) return int64_t{0};
    return static_cast<int64_t>(std::min(std::round(frames), static_cast<double>(sample.sampleCount)));
}

}  // namespace

StoredSoundInput::StoredSoundInput(std::shared_ptr<WriterCore> core_, const FormatDescription& hint_)
    : InputBase(std::move(core_)), hint(hint_), parameters(avcodec_parameters_alloc()) {}

StoredSoundInput::~StoredSoundInput() { avcodec_parameters_free(&parameters); }

bool StoredSoundInput::prepare(std::string& error) {
    if (prepared) return true;
    if (!parameters) {
        error = "out of memory";
        return false;
    }
    prepared = describeStoredSound(hint, *parameters, error);
    // One tick is one frame, so frame counts serve directly as durations.
    if (prepared) timeBase = AVRational{1, parameters->sample_rate};
    return prepared;
}

bool StoredSoundInput::addTrack(std::string& error) {
    stream = core->muxer.addStream(*parameters, timeBase, error);
    return stream >= 0;
}

bool StoredSoundInput::appendSampleBuffer(const SampleBuffer& sample) {
    std::lock_guard feeding(feedMutex);
    int64_t time = 0;
    {
        std::lock_guard lock(core->mutex);
        if (!acceptingLocked()) return false;
        if (!sample.presentationTime.valid || sample.presentationTime.timescale <= 0) {
            core->failLocked("a sound sample came without a valid time");
            return false;
        }
        if (!sample.data || sample.data->empty() || sample.data->size() > INT32_MAX / 2 || sample.sampleCount < 1 ||
            sample.sampleCount > INT32_MAX) {
            core->failLocked("a sound packet came without its bytes or its frame count");
            return false;
        }
        // At 48000, a time of 1/2 second becomes 24000, less the session's start in the same
        // units.
        time = av_rescale_q(sample.presentationTime.value, AVRational{1, sample.presentationTime.timescale}, timeBase) -
               core->sessionStartIn(timeBase);
    }
    const auto trimStart = trimAttachment(sample, attachmentTrimDurationAtStart);
    const auto trimEnd = trimAttachment(sample, attachmentTrimDurationAtEnd);
    // Untrimmed sound plays whole: a start before the timeline's moves to it.
    if (!havePacket) shift = trimStart ? 0 : std::min<int64_t>(time, 0);
    // The shift is fixed by the first packet and keeps the spacing of all later ones. A first time
    // of -2112 without a start trim moves to 0, and a packet at -1088 to 1024. With a start trim
    // the negative times stay.
    time -= shift;
    std::string error;
    if (havePacket && time <= held.time) {
        core->fail("sound packet times must increase");
        return false;
    }
    // A successor has come, so the held packet is not the last and its end trim is not applied.
    if (havePacket && !writeHeld(held.frames, error)) {
        core->fail(error);
        return false;
    }
    held = Held{time, sample.sampleCount, trimEnd.value_or(0), sample.data};
    havePacket = true;
    std::lock_guard lock(core->mutex);
    // Counts the packet just held, although it is not written yet.
    state_->position = static_cast<double>(time + sample.sampleCount) * av_q2d(timeBase);
    core->changed.notify_all();
    return true;
}

void StoredSoundInput::markAsFinished() {
    std::lock_guard feeding(feedMutex);
    if (!markFinishedOnce()) return;
    // The last packet lasts as long as its frames that play.
    std::string error;
    // A last packet of 1024 frames with 300 trimmed lasts 724. At least one frame is kept, so the
    // duration never falls to zero.
    if ((havePacket && !writeHeld(std::max<int64_t>(held.frames - held.trimEnd, 1), error)) ||
        !core->muxer.endStream(stream, error))
        core->fail(error);
}

bool StoredSoundInput::writeHeld(int64_t duration, std::string& error) {
    Packet packet = makePacket();
    // The packet refers to the sample's own bytes, which it keeps alive.
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
    // A shared pointer on the heap carries the ownership: the buffer's free function deletes it
    // when the last reference to the packet's data goes, which may be after held has been
    // replaced.
    auto* keeper = new Bytes(held.bytes);
    AVBufferRef* reference =
        packet ? av_buffer_create(
                     const_cast<uint8_t*>(held.bytes->data()), held.bytes->size(),
                     [](void* opaque, uint8_t*) { delete static_cast<Bytes*>(opaque); }, keeper, AV_BUFFER_FLAG_READONLY)
               : nullptr;
    // Without a buffer the free function never runs, so the keeper is deleted here.
    if (!reference) {
        delete keeper;
        error = "out of memory";
        return false;
    }
    packet->buf = reference;
    packet->data = reference->data;
    packet->size = static_cast<int>(reference->size);
    packet->pts = packet->dts = held.time;
    packet->duration = duration;
    packet->flags = AV_PKT_FLAG_KEY;
    return core->muxer.write(stream, *packet, timeBase, error);
}

}  // namespace media::av
