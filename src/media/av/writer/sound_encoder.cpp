/*
 * Converts appended PCM to the encoder's format, cuts it into frames, encodes it and hands each
 * packet to the caller's function. Samples pass through the converter, then through a queue if the
 * encoder needs frames of a fixed size, then through the encoder. Two counters in samples keep the
 * time: one for what has been converted, one for what has been sent. Open must succeed before
 * encode, and finish comes last, because it empties each stage in that order.
 */
#include "media/av/writer/sound_encoder.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "media/av/base/error_text.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace media::av {

namespace {

// The PCM encoder for the settings' bit depth, float and byte order, or none.
const char* pcmEncoder(const AudioSettings& settings) {
    // Settings left out mean 16-bit signed integers, little endian. A depth without a matching
    // encoder gives null, which open reports as unusable settings.
    const int depth = settings.linearPCMBitDepth.value_or(16);
    const bool isFloat = settings.linearPCMIsFloat.value_or(false);
    const bool bigEndian = settings.linearPCMIsBigEndian.value_or(false);
    if (isFloat) {
        if (depth == 32) return bigEndian ? "pcm_f32be" : "pcm_f32le";
        if (depth == 64) return bigEndian ? "pcm_f64be" : "pcm_f64le";
        return nullptr;
    }
    switch (depth) {
    case 16: return bigEndian ? "pcm_s16be" : "pcm_s16le";
    case 24: return bigEndian ? "pcm_s24be" : "pcm_s24le";
    case 32: return bigEndian ? "pcm_s32be" : "pcm_s32le";
    default: return nullptr;
    }
}

// The sample rate as the encoder counts it: the whole part of the rate.
int wholeRate(double rate) {
    // The range is checked before the cast, which would be undefined for a value int cannot hold.
    // 44100.9 becomes 44100; zero marks a rate that cannot be used.
    if (!std::isfinite(rate) || rate < 1 || rate >= static_cast<double>(std::numeric_limits<int>::max())) return 0;
    return static_cast<int>(rate);
}

// The caller must make sure there are at least four bytes.
uint32_t littleEndian32(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The sample format of interleaved or planar PCM as described, or none.
AVSampleFormat sampleFormatOf(const AudioStreamDescription& format) {
    // FFmpeg's sample formats are in the machine's own byte order, so samples flagged big endian
    // have no match here.
    if (format.formatID != audioFormatLinearPCM || (format.formatFlags & audioFlagIsBigEndian)) return AV_SAMPLE_FMT_NONE;
    const bool planar = format.formatFlags & audioFlagIsNonInterleaved;
    if (format.formatFlags & audioFlagIsFloat) {
        if (format.bitsPerChannel == 32) return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
        if (format.bitsPerChannel == 64) return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
        return AV_SAMPLE_FMT_NONE;
    }
    if (format.bitsPerChannel == 16) return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    if (format.bitsPerChannel == 32) return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    return AV_SAMPLE_FMT_NONE;
}

}  // namespace

bool SoundEncoder::open(const AudioSettings& settings, std::string& error) {
    const char* name = nullptr;
    if (settings.formatID == audioFormatLinearPCM) name = pcmEncoder(settings);
    else if (settings.formatID == audioFormatMPEG4AAC) name = "aac";
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    const int rate = wholeRate(settings.sampleRate);
    if (!codec || rate == 0 || settings.channels < 1 || settings.channels > 8) {
        error = "the sound settings are not ones this writer takes";
        return false;
    }
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) {
        error = "out of memory";
        return false;
    }
    encoder->sample_rate = rate;
    encoder->time_base = AVRational{1, rate};
    // The first format the codec lists is used whatever the source has, since the converter adapts
    // the samples to it.
    encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    // Only the tag in the first four bytes of the layout is looked at. Any tag but stereo, or one
    // that disagrees with the channel count, falls back to the default layout for that count.
    const bool stereoLayout = settings.channelLayout && settings.channelLayout->size() >= 4 &&
                              littleEndian32(*settings.channelLayout) == channelLayoutTagStereo;
    if (stereoLayout && settings.channels == 2) encoder->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    else av_channel_layout_default(&encoder->ch_layout, settings.channels);
    if (settings.formatID == audioFormatMPEG4AAC)
        encoder->bit_rate = settings.encoderBitRate.value_or(128000);
    // Has the codec configuration put in the context's extradata instead of in the packets, so it
    // is there for the track's description as soon as the encoder is open.
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int code = avcodec_open2(encoder.get(), codec, nullptr); code < 0) {
        encoder.reset();
        error = errorText(std::string("the ") + name + " encoder did not open", code);
        return false;
    }
    // An encoder such as AAC takes frames of one fixed size, so samples have to be gathered first.
    // PCM encoders take any count and get no queue; the other methods read a null fifo as that
    // case. Four frames is only the starting size, as the queue grows when written to.
    if (encoder->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
        fifo.reset(av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels, encoder->frame_size * 4));
        if (!fifo) {
            error = "out of memory";
            return false;
        }
    }
    return true;
}

bool SoundEncoder::prepareConverter(const AudioStreamDescription& format, std::string& error) {
    const AVSampleFormat sampleFormat = sampleFormatOf(format);
    const int rate = wholeRate(format.sampleRate);
    if (sampleFormat == AV_SAMPLE_FMT_NONE || rate == 0 || format.channelsPerFrame < 1 || format.channelsPerFrame > 8) {
        error = "the sound samples are in a layout this writer does not take";
        return false;
    }
    // The converter is kept while format, whole rate and channel count stay the same, so samples
    // it holds back from one call come out in the next. Rates are compared as whole numbers, as
    // they were given to it.
    if (converter && converterFormat == sampleFormat && wholeRate(converterSource.sampleRate) == rate &&
        converterSource.channelsPerFrame == format.channelsPerFrame)
        return true;
    AVChannelLayout sourceLayout;
    av_channel_layout_default(&sourceLayout, static_cast<int>(format.channelsPerFrame));
    SwrContext* made = nullptr;
    int code = swr_alloc_set_opts2(&made, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate,
                                   &sourceLayout, sampleFormat, rate, 0, nullptr);
    converter.reset(made);
    if (code >= 0) code = swr_init(converter.get());
    if (code < 0) {
        converter.reset();
        error = errorText("the sound converter did not start", code);
        return false;
    }
    converterSource = format;
    converterFormat = sampleFormat;
    return true;
}

bool SoundEncoder::encode(const SampleBuffer& sample, double startTime, const Deliver& deliver, std::string& error) {
    if (!encoder) {
        error = "the sound encoder is not open";
        return false;
    }
    if (!sample.audioFormat || !sample.data || sample.sampleCount < 0) {
        error = "the sound sample carries no PCM";
        return false;
    }
    const AudioStreamDescription& format = *sample.audioFormat;
    if (!prepareConverter(format, error)) return false;
    const int64_t frames = sample.sampleCount;
    const uint64_t bytesPerFrame = static_cast<uint64_t>(format.bitsPerChannel / 8) * format.channelsPerFrame;
    // An empty sample succeeds without setting the start, so the first sample with frames in it
    // fixes where the sound begins.
    if (frames == 0) return true;
    // The count limit keeps the later casts to int in range, and the size check keeps the
    // converter from reading past the data: 1024 frames of 16-bit stereo need 4096 bytes.
    if (frames > INT32_MAX / 2 || sample.data->size() < static_cast<uint64_t>(frames) * bytesPerFrame) {
        error = "the sound sample is shorter than its count says";
        return false;
    }
    // Only the first sample's time is used: 0.5 seconds at 48000 starts at 24000. Later samples
    // are placed by counting, so rounding in their times cannot open gaps or overlaps.
    if (!started) {
        started = true;
        nextPts = std::llround(startTime * encoder->sample_rate);
        queuedEnd = nextPts;
    }
    const uint8_t* planes[8] = {};
    const bool planar = format.formatFlags & audioFlagIsNonInterleaved;
    // Planar data holds one channel's samples after another's. With 1024 frames of 32-bit samples,
    // channel 1 starts at byte 4096. Interleaved data uses the first plane alone. At most eight
    // planes are filled, as prepareConverter refuses more channels.
    const size_t planeBytes = static_cast<size_t>(frames) * (format.bitsPerChannel / 8);
    for (uint32_t channel = 0; channel < (planar ? format.channelsPerFrame : 1); ++channel)
        planes[channel] = sample.data->data() + channel * planeBytes;

    // An upper bound that includes samples the converter already holds; the true count is known
    // only after converting. A frame's buffer cannot be allocated for zero samples, hence at least
    // one below.
    const int room = swr_get_out_samples(converter.get(), static_cast<int>(frames));
    Frame converted = makeFrame();
    if (!converted || room < 0) {
        error = "out of memory";
        return false;
    }
    converted->format = encoder->sample_fmt;
    converted->nb_samples = std::max(room, 1);
    converted->sample_rate = encoder->sample_rate;
    if (av_channel_layout_copy(&converted->ch_layout, &encoder->ch_layout) < 0 ||
        av_frame_get_buffer(converted.get(), 0) < 0) {
        error = "out of memory";
        return false;
    }
    const int made = swr_convert(converter.get(), converted->data, converted->nb_samples, planes, static_cast<int>(frames));
    if (made < 0) {
        error = errorText("the sound could not be converted", made);
        return false;
    }
    converted->nb_samples = made;
    // Counts samples as soon as they are converted, even those still queued, while nextPts moves
    // only when a frame is sent. A resampler may also keep everything back and make none, which is
    // no error.
    queuedEnd += made;
    if (made == 0) return true;
    if (!fifo) {
        converted->pts = nextPts;
        nextPts += made;
        if (int code = avcodec_send_frame(encoder.get(), converted.get()); code < 0) {
            error = errorText("the sound encoder stopped", code);
            return false;
        }
        return drain(deliver, error);
    }
    if (av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(converted->data), made) < made) {
        error = "out of memory";
        return false;
    }
    return sendFrames(false, deliver, error);
}

// Sends whole frames and leaves the remainder queued unless final is set. With 2500 samples queued
// and frames of 1024, two frames go out and 452 samples wait for more sound or for finish. Without
// a fifo it does nothing.
bool SoundEncoder::sendFrames(bool final, const Deliver& deliver, std::string& error) {
    while (fifo && (av_audio_fifo_size(fifo.get()) >= encoder->frame_size || (final && av_audio_fifo_size(fifo.get()) > 0))) {
        const int count = std::min(av_audio_fifo_size(fifo.get()), encoder->frame_size);
        Frame frame = makeFrame();
        if (!frame) {
            error = "out of memory";
            return false;
        }
        frame->format = encoder->sample_fmt;
        frame->nb_samples = count;
        frame->sample_rate = encoder->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0 ||
            av_frame_get_buffer(frame.get(), 0) < 0 ||
            av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), count) < count) {
            error = "out of memory";
            return false;
        }
        frame->pts = nextPts;
        nextPts += count;
        if (int code = avcodec_send_frame(encoder.get(), frame.get()); code < 0) {
            error = errorText("the sound encoder stopped", code);
            return false;
        }
        // Packets are taken out after every frame, because an encoder whose output is full refuses
        // further input.
        if (!drain(deliver, error)) return false;
    }
    return true;
}

// Takes packets until the encoder wants more input (EAGAIN) or is fully drained (EOF); both count
// as success.
bool SoundEncoder::drain(const Deliver& deliver, std::string& error) {
    Packet packet = makePacket();
    if (!packet) {
        error = "out of memory";
        return false;
    }
    while (true) {
        const int code = avcodec_receive_packet(encoder.get(), packet.get());
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
        if (code < 0) {
            error = errorText("the sound encoder stopped", code);
            return false;
        }
        // The encoder's own durations may miss the end of the last frame; the
        // sound ends exactly where the samples sent end, so the movie's length
        // says so too.
        if (ending && packet->pts != AV_NOPTS_VALUE && packet->pts + packet->duration > nextPts)
            packet->duration = std::max<int64_t>(nextPts - packet->pts, 0);
        const bool delivered = deliver(*packet);
        // The packet is reused for the next receive, so deliver must take its own reference to
        // data it needs after it returns.
        av_packet_unref(packet.get());
        if (!delivered) {
            error.clear();
            return false;
        }
    }
}

// An encoder that was never opened has nothing to finish, which is success. Otherwise the
// converter's remainder joins the queue before the queue is emptied, or the last samples would
// come out of order.
bool SoundEncoder::finish(const Deliver& deliver, std::string& error) {
    if (!encoder) return true;
    if (converter && started) {
        // What the converter still holds (resampling keeps a few samples back).
        const int room = swr_get_out_samples(converter.get(), 0);
        if (room > 0) {
            Frame rest = makeFrame();
            if (!rest) {
                error = "out of memory";
                return false;
            }
            rest->format = encoder->sample_fmt;
            rest->nb_samples = room;
            if (av_channel_layout_copy(&rest->ch_layout, &encoder->ch_layout) < 0 ||
                av_frame_get_buffer(rest.get(), 0) < 0) {
                error = "out of memory";
                return false;
            }
            // Null input asks the converter to give up what it holds.
            const int made = swr_convert(converter.get(), rest->data, room, nullptr, 0);
            if (made > 0) {
                queuedEnd += made;
                if (fifo) {
                    av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(rest->data), made);
                } else {
                    rest->nb_samples = made;
                    rest->sample_rate = encoder->sample_rate;
                    rest->pts = nextPts;
                    nextPts += made;
                    if (int code = avcodec_send_frame(encoder.get(), rest.get()); code < 0) {
                        error = errorText("the sound encoder stopped", code);
                        return false;
                    }
                }
            }
        }
    }
    // Set before the last frames are sent, so that drain can shorten a packet reaching past
    // nextPts. If the samples end at 2500, a packet at 2048 lasting 1024 is cut to 452.
    ending = true;
    if (!sendFrames(true, deliver, error)) return false;
    // A null frame tells the encoder that no more input comes, so it releases the packets it has
    // delayed. EOF here means it had been told already.
    if (int code = avcodec_send_frame(encoder.get(), nullptr); code < 0 && code != AVERROR_EOF) {
        error = errorText("the sound encoder stopped", code);
        return false;
    }
    return drain(deliver, error);
}

// Includes samples still waiting in the queue, so it can be ahead of the packets delivered so far.
// It is zero until the first sample with frames arrives.
double SoundEncoder::endTime() const {
    if (!encoder || !started) return 0;
    return static_cast<double>(queuedEnd) / encoder->sample_rate;
}

}  // namespace media::av
