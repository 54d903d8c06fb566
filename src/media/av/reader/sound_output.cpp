#include "media/av/reader/sound_output.h"

#include <algorithm>
#include <string>
#include <vector>

#include "media/av/base/error_text.h"
#include "media/av/reader/amr_frames.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace media::av {

namespace {

// What the mov demuxer reports about sound that is not played, as seen with
// ffmpeg's own AAC files, edit lists patched by hand and a phone's movie (FFmpeg
// 5.1):
// - Priming: the track's edit list starts its media some frames in (1024 for
//   ffmpeg's AAC encoder, 2112 for the phone's). The demuxer then gives the first packet a time that
//   many frames before 0 and "skip samples" side data holding the whole count,
//   even when it spans several packets (an edit starting 2000 frames in marks the
//   first packet with 2000; the second packet carries nothing and is skipped for
//   the remaining 976). A packet wholly before the edit is also flagged discard.
// - Padding: the last packet's duration, as the demuxer gives it, is where the
//   sample table or the edit list ends it: shorter than its frames when the
//   encoder padded it (68 of 1024 for a second of 44.1 kHz sound) or the edit
//   ends within it (599 of 1024 in the phone's movie), longer when the edit runs
//   past the media. The frames past that duration are not played.
//   The stream's duration is no help here: with an empty edit ahead of the sound
//   it is counted from the sound's start in one file and from 0 in another.
// - The frame count of an AAC packet is not in the sample entry the demuxer reads
//   (its frame size stays 0): it is 1024, or 960 where the decoder configuration
//   says so, and twice that at the output rate when the configuration signals
//   SBR, whose doubled rate the demuxer reports (no such file was at hand).
struct Trim {
    int64_t start = 0;
    int64_t end = 0;
};

// Bits of a byte buffer, most significant first; past the end, zeros and ok false.
struct GetBits {
    const uint8_t* data;
    size_t size;
    size_t at = 0;  // in bits
    bool ok = true;

    unsigned read(int count) {
        unsigned value = 0;
        for (int bit = 0; bit < count; ++bit, ++at) {
            if (at / 8 >= size) {
                ok = false;
                return 0;
            }
            value = value << 1 | ((data[at / 8] >> (7 - at % 8)) & 1u);
        }
        return value;
    }
};

// The frames an AAC packet decodes to, from the AudioSpecificConfig: audio object
// type (5 bits, 31 escapes to 6 more), sampling frequency index (4 bits, 15
// escapes to a 24-bit rate), channel configuration (4 bits), then for the
// general audio types the frame length flag (960 instead of 1024).
int64_t aacFrames(const AVCodecParameters& codec) {
    if (!codec.extradata || codec.extradata_size < 2) return 1024;
    GetBits bits{codec.extradata, static_cast<size_t>(codec.extradata_size)};
    int objectType = static_cast<int>(bits.read(5));
    if (objectType == 31) objectType = 32 + static_cast<int>(bits.read(6));
    const unsigned rateIndex = bits.read(4);
    if (rateIndex == 15) bits.read(24);
    bits.read(4);
    // SBR signalled explicitly: the core's type and rate follow; frames double.
    int64_t factor = 1;
    if (objectType == 5 || objectType == 29) {
        factor = 2;
        if (bits.read(4) == 15) bits.read(24);
        objectType = static_cast<int>(bits.read(5));
        if (objectType == 31) objectType = 32 + static_cast<int>(bits.read(6));
    }
    const bool generalAudio = objectType == 1 || objectType == 2 || objectType == 3 || objectType == 4 ||
                              objectType == 6 || objectType == 7 || objectType == 17 || objectType == 19 ||
                              objectType == 20 || objectType == 21 || objectType == 22 || objectType == 23;
    const int64_t frames = generalAudio && bits.ok && bits.read(1) ? 960 : 1024;
    return bits.ok ? frames * factor : 1024;
}

}  // namespace

SoundOutput::SoundOutput(std::shared_ptr<Demuxer> demuxer_, AVStream* stream, bool decodes_)
    : demuxer(std::move(demuxer_)), stream_(stream), decodes(decodes_) {}

bool SoundOutput::prepare() {
    if (!stream_ || stream_->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return false;
    if (!decodes || decoder) return true;
    const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (!codec) return false;
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream_->codecpar) < 0) return false;
    context->pkt_timebase = stream_->time_base;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
    decoder = std::move(context);
    return true;
}

std::optional<SampleBuffer> SoundOutput::copyNextSampleBuffer() {
    std::lock_guard lock(mutex);
    if (ended || demuxer->failure()) return std::nullopt;
    auto sample = decodes ? nextDecoded() : nextStored();
    if (demuxer->failure()) return std::nullopt;
    return sample;
}

void SoundOutput::reset() {
    std::lock_guard lock(mutex);
    if (decoder) avcodec_flush_buffers(decoder.get());
    ended = range_.empty();
    draining = decodedAny = false;
    pendingFrames.clear();
    decodeErrors = 0;
    skipLeft = 0;
}

bool SoundOutput::finished() const {
    std::lock_guard lock(mutex);
    return ended;
}

void SoundOutput::end() {
    ended = true;
    demuxer->release(stream_->index);
}

int64_t SoundOutput::framesIn(const AVPacket& packet) const {
    const AVCodecParameters& codec = *stream_->codecpar;
    if (codec.frame_size > 0) return codec.frame_size;
    if (codec.codec_id == AV_CODEC_ID_AAC) return aacFrames(codec);
    if (int frames = av_get_audio_frame_duration2(stream_->codecpar, packet.size); frames > 0) return frames;
    if (codec.sample_rate > 0 && packet.duration > 0)
        return av_rescale_q(packet.duration, stream_->time_base, AVRational{1, codec.sample_rate});
    return 0;
}

// Sound is never reordered: each packet plays in decode order, right after the one
// before. Composition offsets that some muxers write for sound (a first packet
// moved onto the time of the second) would only make two packets share a time.
Packet SoundOutput::nextPacket() {
    Packet packet = demuxer->next(stream_->index);
    if (packet && packet->dts != AV_NOPTS_VALUE) packet->pts = packet->dts;
    return packet;
}

// The next packet for the decoder: an AMR sample goes to it a frame at a time.
Packet SoundOutput::nextToDecode() {
    if (pendingFrames.empty()) {
        Packet packet = nextPacket();
        // Only mono: the decoders take a frame for each channel from one packet.
        if (!packet || !isAmr(stream_->codecpar->codec_id) || stream_->codecpar->ch_layout.nb_channels > 1) return packet;
        std::vector<Packet> frames = amrFrames(std::move(packet), stream_->codecpar->codec_id,
                                               stream_->codecpar->sample_rate, stream_->time_base);
        if (frames.empty()) {
            demuxer->fail("out of memory");
            return nullptr;
        }
        for (Packet& frame : frames) pendingFrames.push_back(std::move(frame));
    }
    Packet packet = std::move(pendingFrames.front());
    pendingFrames.pop_front();
    return packet;
}

std::optional<SampleBuffer> SoundOutput::nextStored() {
    const AVRational base = stream_->time_base;
    const int rate = stream_->codecpar->sample_rate;
    const AVRational frameBase{1, rate > 0 ? rate : base.den};
    while (true) {
        Packet packet = nextPacket();
        if (!packet) {
            end();
            return std::nullopt;
        }
        const int64_t frames = framesIn(*packet);
        Trim trim;
        size_t size = 0;
        if (const uint8_t* skip = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
            skip && size >= 8) {
            skipLeft = AV_RL32(skip);
            trim.end = AV_RL32(skip + 4);
        }
        trim.start = std::min(skipLeft, frames);
        skipLeft -= trim.start;
        if (packet->flags & AV_PKT_FLAG_DISCARD) trim.start = frames;
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int64_t ticks = av_rescale_q(frames, frameBase, base);
        if (packet->duration > 0 && packet->duration < ticks)
            trim.end = std::max(trim.end, av_rescale_q(ticks - packet->duration, base, frameBase));
        trim.end = std::clamp<int64_t>(trim.end, 0, frames - trim.start);

        if (pts != AV_NOPTS_VALUE && (range_.start || range_.end)) {
            // The part that is played decides: a packet is given when that part
            // overlaps the range, or, when nothing of it is played, when its place
            // lies within the range (priming before the range's first sound).
            const int64_t shown = pts + av_rescale_q(trim.start, frameBase, base);
            const int64_t shownEnd = pts + ticks - av_rescale_q(trim.end, frameBase, base);
            if (range_.atOrAfterEnd(shown, base)) {
                end();
                return std::nullopt;
            }
            if (!range_.overlaps(shown, shownEnd, base)) continue;
        }

        SampleBuffer sample;
        sample.presentationTime = mediaTimeOf(pts, base);
        sample.sampleCount = frames;
        sample.data = std::make_shared<const std::vector<uint8_t>>(packet->data, packet->data + packet->size);
        if (trim.start > 0) sample.attachments[std::string(attachmentTrimDurationAtStart)] = std::to_string(trim.start);
        if (trim.end > 0) sample.attachments[std::string(attachmentTrimDurationAtEnd)] = std::to_string(trim.end);
        auto stored = std::make_shared<StoredSoundPacket>();
        stored->packet = std::move(packet);
        sample.native = std::move(stored);
        return sample;
    }
}

std::optional<SampleBuffer> SoundOutput::nextDecoded() {
    Frame frame = makeFrame();
    if (!frame) {
        demuxer->fail("out of memory");
        end();
        return std::nullopt;
    }
    while (true) {
        const int code = avcodec_receive_frame(decoder.get(), frame.get());
        if (code == 0) {
            decodedAny = true;
            if (auto sample = sampleOfFrame(*frame)) return sample;
            av_frame_unref(frame.get());
            if (ended) return std::nullopt;
            continue;
        }
        // Errors belong to one damaged packet, stepped over as for pictures; a
        // sound none of whose packets decode fails at its end.
        if (code != AVERROR_EOF && code != AVERROR(EAGAIN)) noteError(code);
        if (code == AVERROR_EOF || (code != AVERROR(EAGAIN) && draining) || !decodeMore()) {
            if (!decodedAny && decodeErrors > 0 && !demuxer->failure())
                demuxer->fail(errorText("the sound cannot be decoded", lastDecodeError));
            end();
            return std::nullopt;
        }
    }
}

void SoundOutput::noteError(int code) {
    ++decodeErrors;
    lastDecodeError = code;
}

// Sends the next packet (or the end) to the decoder; false when reading failed.
bool SoundOutput::decodeMore() {
    if (draining) return false;
    Packet packet = nextToDecode();
    if (!packet) {
        if (demuxer->failure()) return false;
        draining = true;
        avcodec_send_packet(decoder.get(), nullptr);
        return true;
    }
    const int code = avcodec_send_packet(decoder.get(), packet.get());
    if (code == AVERROR(ENOMEM)) {
        demuxer->fail("out of memory");
        return false;
    }
    if (code < 0) noteError(code);
    return true;
}

std::optional<SampleBuffer> SoundOutput::sampleOfFrame(const AVFrame& frame) {
    const AVRational base = stream_->time_base;
    const int64_t pts = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
    if (frame.nb_samples <= 0 || frame.sample_rate <= 0 || frame.ch_layout.nb_channels <= 0) return std::nullopt;
    if (pts != AV_NOPTS_VALUE) {
        if (range_.atOrAfterEnd(pts, base)) {
            end();
            return std::nullopt;
        }
        const int64_t frameEnd = pts + av_rescale_q(frame.nb_samples, AVRational{1, frame.sample_rate}, base);
        if (!range_.afterStart(frameEnd, base)) return std::nullopt;
    }
    const int channels = frame.ch_layout.nb_channels;
    if (!format || format->sampleRate != frame.sample_rate || format->channelsPerFrame != static_cast<uint32_t>(channels)) {
        auto described = std::make_shared<AudioStreamDescription>();
        described->sampleRate = frame.sample_rate;
        described->formatID = audioFormatLinearPCM;
        described->formatFlags = audioFlagIsFloat | audioFlagIsPacked;
        described->bytesPerFrame = described->bytesPerPacket = static_cast<uint32_t>(4 * channels);
        described->framesPerPacket = 1;
        described->channelsPerFrame = static_cast<uint32_t>(channels);
        described->bitsPerChannel = 32;
        format = std::move(described);
        interleaver.reset();
    }
    if (!interleaver || interleavedFrom != frame.format) {
        // Channels in an order the file does not name are taken in the usual order
        // for their count: the samples are only interleaved, never mixed.
        AVChannelLayout layout{};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&layout, channels);
        else av_channel_layout_copy(&layout, &frame.ch_layout);
        SwrContext* made = nullptr;
        const int code = swr_alloc_set_opts2(&made, &layout, AV_SAMPLE_FMT_FLT, frame.sample_rate, &layout,
                                             static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (code < 0 || swr_init(made) < 0) {
            swr_free(&made);
            demuxer->fail("the sound cannot be converted to float");
            end();
            return std::nullopt;
        }
        interleaver.reset(made);
        interleavedFrom = frame.format;
    }
    auto data = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(frame.nb_samples) * 4 * channels);
    uint8_t* out[] = {data->data()};
    const int converted = swr_convert(interleaver.get(), out, frame.nb_samples,
                                      const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    if (converted < 0) {
        demuxer->fail(errorText("the sound cannot be converted to float", converted));
        end();
        return std::nullopt;
    }
    data->resize(static_cast<size_t>(converted) * 4 * channels);
    SampleBuffer sample;
    sample.presentationTime = mediaTimeOf(pts, base);
    sample.sampleCount = converted;
    sample.data = std::move(data);
    sample.audioFormat = format;
    return sample;
}

}  // namespace media::av
