/*
 * Produces sample buffers with FFmpeg, from media files or from a computed pattern.
 * decodedPictures demuxes and decodes a video stream, nv12Pictures fills frames itself and also
 * records their packed bytes, and storedSound copies compressed packets and turns the container's
 * skip information into trim attachments. Pictures from both routes travel as an av::Frame owned
 * by a DecodedPicture, which a PixelBuffer holds as its native object. Failed FFmpeg calls are not
 * reported as errors but show as an empty or short result, so callers have to check the counts.
 */
#include "source_samples.h"

#include <algorithm>

#include "media/av/base/decoded_picture.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

using namespace media;

namespace {

// Closes the file on every return path. A failed open leaves the pointer null, which
// avformat_close_input accepts.
struct Input {
    AVFormatContext* format = nullptr;
    ~Input() { avformat_close_input(&format); }
};

}  // namespace

std::vector<SampleBuffer> decodedPictures(const std::string& path, int count) {
    std::vector<SampleBuffer> samples;
    Input input;
    if (avformat_open_input(&input.format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(input.format, nullptr) < 0)
        return samples;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(input.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return samples;
    const AVStream* stream = input.format->streams[index];
    av::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return samples;
    // Drains the decoder, since one packet may yield no picture or several. A negative result ends
    // the drain whether the decoder wants more input, has finished or has failed.
    auto take = [&] {
        while (static_cast<int>(samples.size()) < count) {
            av::Frame frame = av::makeFrame();
            if (avcodec_receive_frame(decoder.get(), frame.get()) < 0) return;
            const int64_t pts = frame->best_effort_timestamp;
            // The size is read here because the frame is moved into the picture below and must not
            // be used afterwards.
            const int width = frame->width, height = frame->height;
            auto picture = std::make_shared<av::DecodedPicture>();
            picture->frame = std::move(frame);
            auto buffer = std::make_shared<PixelBuffer>();
            buffer->width = width;
            buffer->height = height;
            // The pixels stay in the decoder's frame; the buffer adds only the size and shared
            // ownership.
            buffer->native = picture;
            SampleBuffer sample;
            // The timestamp counts time base units, so 1001 in a base of 1/30000 becomes
            // 1001/30000 of a second.
            sample.presentationTime = MediaTime::make(pts * stream->time_base.num, stream->time_base.den);
            sample.imageBuffer = buffer;
            samples.push_back(std::move(sample));
        }
    };
    av::Packet packet = av::makePacket();
    while (static_cast<int>(samples.size()) < count && av_read_frame(input.format, packet.get()) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
        // The one packet is reused, so its data is released after every read, including packets of
        // other streams.
        av_packet_unref(packet.get());
        take();
    }
    // A null packet tells the decoder that the input has ended. Without it, pictures held back for
    // reordering would be missing from the end. If count is already reached, take adds nothing.
    avcodec_send_packet(decoder.get(), nullptr);
    take();
    return samples;
}

// raw is appended to and never cleared, so it must arrive empty for its bytes to line up with the
// returned samples.
std::vector<SampleBuffer> nv12Pictures(int width, int height, int count, int32_t rate, std::vector<uint8_t>& raw) {
    std::vector<SampleBuffer> samples;
    for (int n = 0; n < count; ++n) {
        av::Frame frame = av::makeFrame();
        frame->format = AV_PIX_FMT_NV12;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
        // Luma stays within 16 to 235 and wraps there: x = 100, y = 50, n = 1 gives 254, which
        // leaves 34 after the modulo and is stored as 50.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(16 + (x * 2 + y + n * 4) % 220);
        // Cb rises with x from 64 to at most 191, and Cr falls with y from 192 to no less than 65,
        // so the two differ in direction as well as value.
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + 2 * x] = static_cast<uint8_t>(64 + (x + n) % 128);
                frame->data[1][y * frame->linesize[1] + 2 * x + 1] = static_cast<uint8_t>(192 - (y + n) % 128);
            }
        // Only width bytes of each row are copied, leaving out the padding that linesize may
        // include. The chroma plane has half the rows at the same byte width, so 320 × 240 gives
        // 76800 + 38400 bytes.
        for (int plane = 0; plane < 2; ++plane)
            for (int y = 0; y < (plane ? height / 2 : height); ++y)
                raw.insert(raw.end(), frame->data[plane] + y * frame->linesize[plane],
                           frame->data[plane] + y * frame->linesize[plane] + width);
        frame->color_range = AVCOL_RANGE_MPEG;
        auto picture = std::make_shared<av::DecodedPicture>();
        picture->frame = std::move(frame);
        auto buffer = std::make_shared<PixelBuffer>();
        buffer->width = width;
        buffer->height = height;
        buffer->native = picture;
        SampleBuffer sample;
        // Picture n starts at n / rate seconds: picture 5 at rate 25 starts at 0.2 s.
        sample.presentationTime = MediaTime::make(n, rate);
        sample.imageBuffer = buffer;
        samples.push_back(std::move(sample));
    }
    return samples;
}

StoredSound storedSound(const std::string& path, bool withTrims) {
    StoredSound sound;
    Input input;
    if (avformat_open_input(&input.format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(input.format, nullptr) < 0)
        return sound;
    const int index = av_find_best_stream(input.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return sound;
    const AVStream* stream = input.format->streams[index];
    const AVCodecParameters& parameters = *stream->codecpar;
    sound.hint.mediaType = MediaType::audio;
    // The subtype is set without looking at the stream's codec, so the source's sound must be AAC.
    sound.hint.subtype = audioFormatMPEG4AAC;
    sound.hint.extensions[std::string(extensionMagicCookie)].value =
        Bytes(parameters.extradata, parameters.extradata + parameters.extradata_size);
    sound.hint.extensions[std::string(extensionSampleRate)].value = static_cast<double>(parameters.sample_rate);
    sound.hint.extensions[std::string(extensionChannelCount)].value = int64_t{parameters.ch_layout.nb_channels};

    // FFmpeg marks the whole skip on the first packet; here it is spread packet by
    // packet, each trimming at most its own frames.
    int64_t skipLeft = 0;
    av::Packet packet = av::makePacket();
    while (av_read_frame(input.format, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            size_t sideSize = 0;
            const uint8_t* skip = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
            // The side data begins with the number of frames to skip at the start, as a 32-bit
            // little-endian value. It is added to whatever earlier packets have not yet used up.
            if (skip && sideSize >= 4) skipLeft += AV_RL32(skip);
            SampleBuffer sample;
            sample.presentationTime = MediaTime::make(packet->pts * stream->time_base.num, stream->time_base.den);
            // The duration is in time base units, so it counts sound frames only where the time
            // base is one over the sample rate.
            sample.sampleCount = packet->duration;
            // The bytes are copied because the packet is released at the end of this pass.
            sample.data = std::make_shared<const std::vector<uint8_t>>(packet->data, packet->data + packet->size);
            // A skip of 2112 over packets of 1024 frames is spread as 1024, 1024 and 64; later
            // packets get no attachment.
            const int64_t trimmed = std::min(skipLeft, sample.sampleCount);
            if (withTrims && trimmed > 0) {
                sample.attachments[std::string(attachmentTrimDurationAtStart)] = std::to_string(trimmed);
            }
            skipLeft -= trimmed;
            sound.packets.push_back(std::move(sample));
        }
        av_packet_unref(packet.get());
    }
    // What the edit list leaves off at the end comes off the last packet.
    int64_t frames = 0, trimmed = 0;
    // The start trims are read back from the attachments, so their sum is zero when withTrims is
    // false.
    for (const auto& sample : sound.packets) {
        frames += sample.sampleCount;
        auto found = sample.attachments.find(attachmentTrimDurationAtStart);
        if (found != sample.attachments.end()) trimmed += std::stoll(found->second);
    }
    // Ten packets of 1024 frames with 2112 trimmed and a duration of 8000 leave 10240 - 2112 -
    // 8000 = 128 frames to cut at the end.
    const int64_t endTrim = frames - trimmed - stream->duration;
    // An end trim is marked only when the stream's duration is known and the cut is smaller than
    // the last packet, since no earlier packet can take the remainder.
    if (withTrims && !sound.packets.empty() && stream->duration > 0 && endTrim > 0 &&
        endTrim < sound.packets.back().sampleCount)
        sound.packets.back().attachments[std::string(attachmentTrimDurationAtEnd)] = std::to_string(endTrim);
    return sound;
}
