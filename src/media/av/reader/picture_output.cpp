#include "media/av/reader/picture_output.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "media/av/base/decoded_picture.h"
#include "media/av/base/error_text.h"

namespace media::av {

namespace {

int64_t timeOf(const AVFrame& frame) {
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

// The stream's statement of its light levels (from its 'clli' and 'mdcv' boxes)
// goes onto pictures that carry none of their own: the image engine reads a
// picture's content light level from the picture alone.
void addStreamSideData(const AVStream& stream, AVFrame& frame) {
    const std::pair<AVPacketSideDataType, AVFrameSideDataType> kinds[] = {
        {AV_PKT_DATA_CONTENT_LIGHT_LEVEL, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL},
        {AV_PKT_DATA_MASTERING_DISPLAY_METADATA, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA},
    };
    for (const auto& [streamKind, frameKind] : kinds) {
        size_t size = 0;
        const uint8_t* data = av_stream_get_side_data(&stream, streamKind, &size);
        if (!data || size == 0 || av_frame_get_side_data(&frame, frameKind)) continue;
        if (AVFrameSideData* added = av_frame_new_side_data(&frame, frameKind, size))
            memcpy(added->data, data, size);
    }
}

}  // namespace

PictureOutput::PictureOutput(std::shared_ptr<Demuxer> demuxer_, AVStream* stream, double leadInSeconds_)
    : demuxer(std::move(demuxer_)), stream_(stream), leadInSeconds(leadInSeconds_ > 0 ? leadInSeconds_ : 0) {}

bool PictureOutput::prepare() {
    if (decoder) return true;
    if (!stream_ || stream_->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return false;
    const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (!codec) return false;
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream_->codecpar) < 0) return false;
    context->pkt_timebase = stream_->time_base;
    // Frame threads and slice threads, as many as the machine has.
    context->thread_count = 0;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
    decoder = std::move(context);
    return true;
}

std::optional<SampleBuffer> PictureOutput::copyNextSampleBuffer() {
    std::lock_guard lock(mutex);
    while (ready.empty() && !ended) decodeMore();
    // A failed reader gives nothing more, not even pictures decoded before.
    if (ready.empty() || demuxer->failure()) return std::nullopt;
    Ready picture = std::move(ready.front());
    ready.pop_front();
    return sampleOf(std::move(picture));
}

bool PictureOutput::primeAt() {
    std::lock_guard lock(mutex);
    while (ready.empty() && !ended) decodeMore();
    return !range_.start || heldOne || ready.empty();
}

void PictureOutput::reset() {
    std::lock_guard lock(mutex);
    avcodec_flush_buffers(decoder.get());
    ready.clear();
    onScreen.reset();
    started = heldOne = false;
    ended = range_.empty();
    decodeErrors = 0;
}

bool PictureOutput::finished() const {
    std::lock_guard lock(mutex);
    return ended && ready.empty();
}

void PictureOutput::decodeMore() {
    Packet packet = demuxer->next(stream_->index);
    if (!packet) {
        // After a failure the pictures still inside the decoder are not given:
        // the samples end where the reading did.
        if (demuxer->failure()) ended = true;
        else finishStream();
        return;
    }
    int code = avcodec_send_packet(decoder.get(), packet.get());
    if (code == AVERROR(EAGAIN)) {
        receiveFrames();
        code = avcodec_send_packet(decoder.get(), packet.get());
    }
    // A damaged packet is stepped over, as ffmpeg's own command line does: the
    // decoder conceals what it can from the next pictures, and one bad sample
    // should not cost the rest of a long movie. Only running out of memory ends
    // the reading; a stream none of whose packets decode fails at its end.
    if (code == AVERROR(ENOMEM)) {
        demuxer->fail("out of memory");
        ended = true;
        return;
    }
    if (code < 0 && code != AVERROR(EAGAIN)) {
        ++decodeErrors;
        lastDecodeError = code;
    }
    receiveFrames();
}

void PictureOutput::receiveFrames() {
    while (!ended) {
        Frame frame = makeFrame();
        if (!frame) {
            demuxer->fail("out of memory");
            ended = true;
            return;
        }
        const int code = avcodec_receive_frame(decoder.get(), frame.get());
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
        if (code < 0) {
            ++decodeErrors;
            lastDecodeError = code;
            return;
        }
        consider(std::move(frame));
    }
}

// A picture is on screen from its time until the next picture's. Before the start,
// only the latest one is held: it is given once a picture after the start shows
// that it was still on screen at the start. Without a range the movie's own start
// (time 0, where its edit list begins) is the start, and a picture before it is
// never shown: the track may hold pictures the edit cuts away, and players skip
// them.
void PictureOutput::consider(Frame frame) {
    const int64_t time = timeOf(*frame);
    if (time == AV_NOPTS_VALUE) return;
    frame->pts = time;
    if (!started && beforeStart(time)) {
        if (onScreen) passOver(std::move(onScreen));
        onScreen = std::move(frame);
        heldOne = true;
        return;
    }
    if (!started && onScreen) {
        if (range_.start && onScreen->pts >= 0) give(std::move(onScreen));
        else passOver(std::move(onScreen));
    }
    if (range_.atOrAfterEnd(time, stream_->time_base)) {
        ended = true;
        demuxer->release(stream_->index);
        return;
    }
    give(std::move(frame));
}

// time lies at or before the range's start, or before the movie's.
bool PictureOutput::beforeStart(int64_t time) const {
    if (time < 0) return true;
    return range_.start &&
           av_compare_ts(time, stream_->time_base, range_.start->value, AVRational{1, range_.start->timescale}) <= 0;
}

// A picture before the start that is not shown: given, marked, when it lies within
// the lead-in and within the movie.
void PictureOutput::passOver(Frame frame) {
    if (!(leadInSeconds > 0) || !range_.start || frame->pts < 0) return;
    const double seconds = static_cast<double>(frame->pts) * av_q2d(stream_->time_base);
    if (seconds < range_.start->seconds() - leadInSeconds) return;
    addStreamSideData(*stream_, *frame);
    ready.push_back({std::move(frame), false});
}

void PictureOutput::finishStream() {
    avcodec_send_packet(decoder.get(), nullptr);
    receiveFrames();
    // The last picture before the start still shows at the start when it lasts
    // past it.
    if (onScreen && range_.start && onScreen->pts >= 0) {
        const int64_t time = onScreen->pts;
        const int64_t end = time + std::max<int64_t>(onScreen->pkt_duration, 1);
        if (av_compare_ts(end, stream_->time_base, range_.start->value, AVRational{1, range_.start->timescale}) > 0)
            give(std::move(onScreen));
    }
    onScreen.reset();
    ended = true;
    if (!started && decodeErrors > 0) demuxer->fail(errorText("the picture cannot be decoded", lastDecodeError));
}

void PictureOutput::give(Frame frame) {
    started = true;
    addStreamSideData(*stream_, *frame);
    ready.push_back({std::move(frame), true});
}

SampleBuffer PictureOutput::sampleOf(Ready given) const {
    auto picture = std::make_shared<DecodedPicture>();
    picture->frame = std::move(given.frame);
    const AVFrame& decoded = *picture->frame;
    auto buffer = std::make_shared<PixelBuffer>();
    buffer->width = decoded.width;
    buffer->height = decoded.height;
    // '420v' is 8-bit 4:2:0 with interleaved chroma in video range: NV12 as the
    // decoder made it, planes described in place.
    if (decoded.format == AV_PIX_FMT_NV12 && decoded.color_range != AVCOL_RANGE_JPEG) {
        buffer->pixelFormat = pixelFormat420v;
        buffer->planeCount = 2;
        for (int plane = 0; plane < 2; ++plane) {
            buffer->planeAddress[plane] = decoded.data[plane];
            buffer->bytesPerRow[plane] = decoded.linesize[plane];
        }
        buffer->planeRows = {decoded.height, (decoded.height + 1) / 2};
    }
    buffer->storage = std::shared_ptr<void>(picture, picture.get());
    buffer->native = picture;
    SampleBuffer sample;
    sample.presentationTime = mediaTimeOf(decoded.pts, stream_->time_base);
    sample.sampleCount = 1;
    sample.imageBuffer = std::move(buffer);
    sample.native = std::move(picture);
    if (!given.shown) sample.attachments[std::string(attachmentDoNotDisplay)] = "true";
    return sample;
}

}  // namespace media::av
