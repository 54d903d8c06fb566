#include "media/av/writer/video_input.h"

#include <algorithm>

#include "media/av/base/band_pool.h"
#include "media/av/base/decoded_picture.h"
#include "media/av/base/error_text.h"
#include "media/av/base/fault_hook.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace media::av {

namespace {

// Pictures an input holds, the one being encoded included; beyond this it is not
// ready, so memory stays flat however fast pictures come. With two cores or more,
// x264 and x265 take two: the one they encode and the next, so that they never
// wait while a picture is made (tone mapped, scaled, converted) between them.
// Measured on edit's 4K HLG to 1080p job against one (medians of three
// alternating runs in cpusets): 3.25 s against 3.34 at 4 cores, 1.97 against 2.04
// at 8, 6.23 against 6.38 at 2, for one 1080p picture more (3 MiB); three and four
// were no faster, and at 8 cores slower (2.10 s, with 1.03 times two's CPU time).
// On one core there is nothing to overlap: two cost 1.8% more CPU time there
// (12.10 s against 11.98, five rounds). ProRes, which encodes faster than its
// pictures come and whose pictures are 8 to 16 MiB at 1080p, takes one (measured
// on encode: 8 MiB less at peak, for 1-3% fewer pictures a second).
size_t pictureQueueDepth(VideoCodec codec) {
    const bool x26x = codec == VideoCodec::h264 || codec == VideoCodec::hevc;
    return x26x && usableCores() > 1 ? 2 : 1;
}

// The slices the converter runs swscale in. In one slice, the conversion (a 1080p
// ProRes picture's 10-bit 4:2:2 to 4:2:0, say) runs on the appending thread alone
// and bounds how fast an encoder on many cores can be fed; from 4 cores on it
// takes as many slices as there are cores. Below that x264 keeps every core busy
// and slices only cost: edit's 1080p ProRes job at 2 cores took 4.96 s and 9.60 s of CPU in two
// slices against 4.91 and 9.55 in one (five alternating rounds); at 4 and 8 cores
// the same within 1% either way (2.61 against 2.61 s, 1.47 against 1.46).
int converterSlices() {
    const int cores = usableCores();
    return cores >= 4 ? cores : 1;
}

// Picture times kept for working out durations: more than any encoder reorders.
constexpr size_t pictureTimesKept = 64;
// The encoder time base of a video input whose media timescale was not set.
constexpr int32_t defaultVideoTimescale = 90000;

const AVFrame* decodedFrame(const PixelBuffer& picture) {
    const auto* decoded = dynamic_cast<const DecodedPicture*>(picture.native.get());
    return decoded && decoded->frame ? decoded->frame.get() : nullptr;
}

}  // namespace

VideoInput::VideoInput(std::shared_ptr<WriterCore> core_, const VideoSettings& settings_)
    : InputBase(std::move(core_)), settings(settings_) {
    state_->queueLimit = pictureQueueDepth(settings.codec);
}

void VideoInput::setMediaTimeScale(int32_t timescale_) {
    if (timescale_ > 0 && !prepared) timescale = timescale_;
}

void VideoInput::setTransform(const AffineTransform& transform_) { transform = transform_; }

int32_t VideoInput::effectiveTimescale() const { return timescale > 0 ? timescale : defaultVideoTimescale; }

bool VideoInput::prepare(std::string& error) {
    if (prepared) return true;
    const auto choice = videoEncoderChoice(settings.codec);
    if (!choice) {
        error = "no encoder for this codec";
        return false;
    }
    openedFormat = PictureFormat{choice->pixelFormat, colourTags(settings.color, nullptr)};
    encoder = openVideoEncoder(settings, effectiveTimescale(), openedFormat, error);
    if (encoder && settings.codec == VideoCodec::hevcWithAlpha) {
        alphaLayers.emplace();
        if (!alphaLayers->open(settings, effectiveTimescale(), openedFormat, *encoder, error)) encoder.reset();
    }
    prepared = encoder != nullptr;
    if (prepared) {
        timeBase = encoder->time_base;
        const KeyFrameLimits limits = keyFrameLimits(settings, timeBase);
        keyFrameGaps = KeyFrameGaps(limits.pictures, limits.ticks);
        pictureWidth = encoder->width;
        pictureHeight = encoder->height;
    }
    return prepared;
}

bool VideoInput::addTrack(std::string& error) {
    stream = core->muxer.addStream(*encoder, videoEncoderChoice(settings.codec)->sampleEntry, error);
    if (stream < 0) return false;
    if (alphaLayers && !core->muxer.setHeaders(stream, alphaLayers->headers(), error)) return false;
    if (timescale > 0) core->muxer.setVideoTimescale(timescale);
    if (transform) core->muxer.setTransform(stream, *transform);
    return true;
}

void VideoInput::begin() {
    auto stop = [core = core, state = state_] {
        std::lock_guard lock(core->mutex);
        state->stopped = true;
        core->changed.notify_all();
    };
    worker.start("video encoder", std::move(stop), [this] { encodePictures(); });
}

// A sample carries its picture as an image buffer, or (from the reader) as the
// decoder's frame alone.
bool VideoInput::appendSampleBuffer(const SampleBuffer& sample) {
    if (sample.imageBuffer) return appendPicture(*sample.imageBuffer, sample.presentationTime);
    if (dynamic_cast<const DecodedPicture*>(sample.native.get())) {
        PixelBuffer picture;
        picture.native = sample.native;
        return appendPicture(picture, sample.presentationTime);
    }
    core->fail("this writer takes pictures, not compressed samples");
    return false;
}

bool VideoInput::appendPicture(const PixelBuffer& picture, MediaTime time) {
    int64_t pts = 0;
    {
        std::lock_guard lock(core->mutex);
        if (!acceptingLocked()) return false;
        if (!time.valid || time.timescale <= 0) {
            core->failLocked("a picture came without a valid time");
            return false;
        }
        pts = av_rescale_q(time.value, AVRational{1, time.timescale}, timeBase) - core->sessionStartIn(timeBase);
        if (havePicture && pts <= lastPts) {
            core->failLocked("picture times must increase");
            return false;
        }
        havePicture = true;
        lastPts = pts;
    }
    // Converted here, outside the lock, so that the conversion of this picture
    // runs while the encoder thread encodes the ones before it.
    std::string error;
    Frame converted = convert(picture, error);
    std::lock_guard lock(core->mutex);
    if (!converted) {
        core->failLocked(error);
        return false;
    }
    if (!acceptingLocked()) return false;
    converted->pts = pts;
    jobs.push_back(Job{std::move(converted), *settledFormat, false});
    state_->queued = jobs.size();
    state_->position = static_cast<double>(pts) * av_q2d(timeBase);
    core->changed.notify_all();
    return true;
}

void VideoInput::markAsFinished() {
    std::lock_guard lock(core->mutex);
    if (state_->finished) return;
    state_->finished = true;
    jobs.push_back(Job{nullptr, {}, true});
    core->changed.notify_all();
}

void VideoInput::end() {
    markAsFinished();
    std::unique_lock lock(core->mutex);
    core->changed.wait(lock, [&] { return state_->ended; });
}

void VideoInput::encodePictures() {
    std::string error;
    bool ok = true;
    while (ok) {
        Job job;
        {
            std::unique_lock lock(core->mutex);
            core->changed.wait(lock, [&] { return !jobs.empty() || state_->stopped; });
            if (state_->stopped) break;
            // Moved out but left queued until encoded, so it still counts against
            // the queue's depth.
            job = std::move(jobs.front());
        }
        if (job.end) {
            if (!encodeHeldBack(std::nullopt, error) || !flush(error) || !core->muxer.endStream(stream, error)) core->fail(error);
            break;
        }
        ok = encodeInTurn(std::move(job), error);
        if (!ok) core->fail(error);
        {
            std::lock_guard lock(core->mutex);
            jobs.pop_front();
            state_->queued = jobs.size();
        }
        // Told after the lock is let go, so the woken feeder takes it at once.
        core->changed.notify_all();
    }
    heldBack.reset();
    // Whatever ended the thread, the finishing side waits no longer.
    std::lock_guard lock(core->mutex);
    jobs.clear();
    state_->queued = 0;
    state_->ended = true;
    core->changed.notify_all();
}

// The first picture settles what the encoder was only guessing: whether a
// ProRes 4444 picture carries straight alpha, and, when the settings name no
// colours, the picture's own colour tags. A decoded picture whose layout the
// encoder takes as it is (nv12 into x264) settles that layout, so no picture
// needs converting.
PictureFormat VideoInput::wantedFormat(const PixelBuffer& picture, const AVFrame* decoded) const {
    const auto choice = videoEncoderChoice(settings.codec);
    PictureFormat wanted;
    if (decoded) {
        const auto format = static_cast<AVPixelFormat>(decoded->format);
        wanted = PictureFormat{takesAsItIs(*choice, format) ? format : choice->pixelFormat,
                               colourTags(settings.color, *decoded)};
    } else {
        auto alphaMode = picture.attachments.find(attachmentAlphaChannelMode);
        const bool straightAlpha =
            alphaMode != picture.attachments.end() && alphaMode->second == alphaChannelModeStraight;
        wanted = PictureFormat{straightAlpha && choice->alphaFormat != AV_PIX_FMT_NONE ? choice->alphaFormat
                                                                                        : choice->pixelFormat,
                               colourTags(settings.color, &picture.attachments)};
    }
    return wanted;
}

// The picture in the settled layout, settling it on the first picture.
Frame VideoInput::convert(const PixelBuffer& picture, std::string& error) {
    const AVFrame* decoded = decodedFrame(picture);
    if (!settledFormat) {
        settledFormat = wantedFormat(picture, decoded);
        converter.emplace(pictureWidth, pictureHeight, settledFormat->pixelFormat, settledFormat->colour,
                          converterSlices());
    }
    return decoded ? converter->convert(*decoded, error) : converter->convert(picture, error);
}

// Each picture goes to the encoder as it comes, unless key frames are limited:
// then it waits for the next picture, whose time says whether it must be one.
bool VideoInput::encodeInTurn(Job job, std::string& error) {
    if (!keyFrameGaps.limited()) return encodePicture(job, error);
    const int64_t pts = job.picture->pts;
    const bool ok = encodeHeldBack(pts, error);
    heldBack = std::move(job);
    return ok;
}

bool VideoInput::encodeHeldBack(std::optional<int64_t> next, std::string& error) {
    if (!heldBack) return true;
    Job job = std::move(*heldBack);
    heldBack.reset();
    if (keyFrameGaps.mustBeKey(job.picture->pts, next)) job.picture->pict_type = AV_PICTURE_TYPE_I;
    return encodePicture(job, error);
}

bool VideoInput::encodePicture(const Job& job, std::string& error) {
    if (!(job.format == openedFormat)) {
        CodecContext reopened = openVideoEncoder(settings, effectiveTimescale(), job.format, error);
        if (!reopened) return false;
        if (alphaLayers && !alphaLayers->open(settings, effectiveTimescale(), job.format, *reopened, error)) return false;
        encoder = std::move(reopened);
        openedFormat = job.format;
        if (!core->muxer.updateStream(stream, *encoder, error)) return false;
        if (alphaLayers && !core->muxer.setHeaders(stream, alphaLayers->headers(), error)) return false;
    }
    const int64_t pts = job.picture->pts;
    const int code = injectedFault("video-encode", picturesSent++) ? AVERROR_EXTERNAL : send(job.picture.get());
    if (code < 0) {
        error = errorText("the encoder stopped", code);
        return false;
    }
    sentTimes.push_back(pts);
    return drain(false, error);
}

int VideoInput::send(const AVFrame* picture) {
    return alphaLayers ? alphaLayers->send(*encoder, picture) : avcodec_send_frame(encoder.get(), picture);
}

bool VideoInput::flush(std::string& error) {
    const int code = injectedFault("video-flush") ? AVERROR_EXTERNAL : send(nullptr);
    if (code < 0 && code != AVERROR_EOF) {
        error = errorText("the encoder stopped", code);
        return false;
    }
    return drain(true, error);
}

bool VideoInput::drain(bool ending, std::string& error) {
    while (true) {
        Packet packet = makePacket();
        if (!packet) {
            error = "out of memory";
            return false;
        }
        std::string layerError;
        const int code = alphaLayers ? alphaLayers->receive(*encoder, *packet, layerError)
                                     : avcodec_receive_packet(encoder.get(), packet.get());
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
        if (code < 0) {
            error = layerError.empty() ? errorText("the encoder stopped", code) : layerError;
            return false;
        }
        if (packet->flags & AV_PKT_FLAG_KEY) keyFrameGaps.keyWritten(packet->pts);
        heldPackets.push_back(std::move(packet));
    }
    return writeHeld(ending, error);
}

// A picture lasts until the next picture's time. A packet whose picture is the
// latest sent waits for the next one; the very last takes the step before it.
bool VideoInput::writeHeld(bool ending, std::string& error) {
    while (!heldPackets.empty()) {
        AVPacket& packet = *heldPackets.front();
        const auto next = std::upper_bound(sentTimes.begin(), sentTimes.end(), packet.pts);
        if (next != sentTimes.end()) {
            lastStep = *next - packet.pts;
            packet.duration = lastStep;
        } else if (ending) {
            packet.duration = lastStep > 0 ? lastStep : std::max<int64_t>(pictureDuration(settings, effectiveTimescale()), 1);
        } else {
            break;
        }
        if (!core->muxer.write(stream, packet, encoder->time_base, error)) return false;
        heldPackets.pop_front();
    }
    // Times before every packet still to come are no longer needed.
    const int64_t oldestNeeded = heldPackets.empty() ? INT64_MAX : heldPackets.front()->pts;
    while (sentTimes.size() > pictureTimesKept && sentTimes.front() < oldestNeeded) sentTimes.pop_front();
    return true;
}

}  // namespace media::av
