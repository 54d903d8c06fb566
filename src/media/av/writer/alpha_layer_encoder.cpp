/*
 * Turns one picture with alpha into one packet by running two encoders side by side. After open
 * has set up the alpha encoder and merged the headers, send splits a picture into two frame views,
 * one per encoder. The caller then drains with receive, which pulls from each encoder into its own
 * queue and, once both queues hold a packet, hands the front pair to joinFirstPair. The ended
 * flags and queues carry over between calls, so open must come first and succeed.
 */
#include "media/av/writer/alpha_layer_encoder.h"

#include <cstring>

#include "media/av/base/error_text.h"
#include "media/av/base/fault_hook.h"

namespace media::av {

namespace {

ByteView dataOf(const AVPacket& packet) {
    return ByteView(packet.data, static_cast<size_t>(packet.size));
}

ByteView headersOf(const AVCodecContext& encoder) {
    // A negative size is clamped to 0 first, since the cast to size_t would turn it into a huge
    // length.
    return ByteView(encoder.extradata, static_cast<size_t>(std::max(encoder.extradata_size, 0)));
}

}  // namespace

bool AlphaLayerEncoder::open(const VideoSettings& settings, int32_t timescale, const PictureFormat& format,
                             const AVCodecContext& colour, std::string& error) {
    alpha = openAlphaLayerEncoder(settings, timescale, format, error);
    if (!alpha) return false;
    layers = AlphaLayers::fromHeaders(headersOf(colour), headersOf(*alpha), error);
    if (!layers) return false;
    // Halves round up so that odd sizes keep their last column and row: a width of 1919 gives a
    // stride of 960.
    neutralStride = (colour.width + 1) / 2;
    neutralChroma.assign(static_cast<size_t>(neutralStride) * static_cast<size_t>((colour.height + 1) / 2), 128);
    return true;
}

int AlphaLayerEncoder::send(AVCodecContext& colour, const AVFrame* picture) {
    if (!picture) {
        // Both encoders are told to end even if the first call fails; the colour's error takes
        // precedence in the result.
        const int code = avcodec_send_frame(&colour, nullptr);
        const int alphaCode = avcodec_send_frame(alpha.get(), nullptr);
        return code < 0 ? code : alphaCode;
    }
    // Both views share the picture's planes; x265 copies them in as it takes them.
    Frame colourView(av_frame_clone(picture));
    // The clones reference the same buffers but have their own plane pointers, so the edits below
    // leave the caller's picture unchanged.
    Frame alphaView(av_frame_clone(picture));
    if (!colourView || !alphaView) return AVERROR(ENOMEM);
    colourView->format = AV_PIX_FMT_YUV420P;
    colourView->data[3] = nullptr;
    colourView->linesize[3] = 0;
    alphaView->format = AV_PIX_FMT_YUV420P;
    alphaView->data[0] = picture->data[3];
    alphaView->linesize[0] = picture->linesize[3];
    alphaView->data[1] = alphaView->data[2] = neutralChroma.data();
    alphaView->linesize[1] = alphaView->linesize[2] = neutralStride;
    alphaView->data[3] = nullptr;
    alphaView->linesize[3] = 0;
    const int code = avcodec_send_frame(&colour, colourView.get());
    // A picture the colour encoder refuses never reaches the alpha encoder, which keeps the two
    // streams in step.
    if (code < 0) return code;
    return avcodec_send_frame(alpha.get(), alphaView.get());
}

int AlphaLayerEncoder::pull(AVCodecContext& encoder, std::deque<Packet>& queue, bool& ended) {
    if (ended) return AVERROR_EOF;
    Packet packet = makePacket();
    if (!packet) return AVERROR(ENOMEM);
    const int code = avcodec_receive_packet(&encoder, packet.get());
    if (code == AVERROR_EOF) ended = true;
    if (code == 0) queue.push_back(std::move(packet));
    return code;
}

int AlphaLayerEncoder::receive(AVCodecContext& colour, AVPacket& out, std::string& error) {
    // The encoders run apart: one may hand out a picture's packet a call before
    // the other does, which then waits in its queue.
    int colourCode = 0, alphaCode = 0;
    // An encoder is asked only when its queue is empty, so neither queue ever holds more than one
    // packet.
    if (colourPackets.empty()) colourCode = pull(colour, colourPackets, colourEnded);
    if (alphaPackets.empty()) alphaCode = pull(*alpha, alphaPackets, alphaEnded);
    for (int code : {colourCode, alphaCode})
        if (code < 0 && code != AVERROR(EAGAIN) && code != AVERROR_EOF) return code;
    if (colourPackets.empty() || alphaPackets.empty()) {
        // An encoder that has ended with nothing queued can never match the other's waiting
        // packet. If colour ends after 10 pictures and alpha delivers an 11th, this reports
        // "more".
        const bool colourShort = colourEnded && colourPackets.empty() && !alphaPackets.empty();
        const bool alphaShort = alphaEnded && alphaPackets.empty() && !colourPackets.empty();
        if (colourShort || alphaShort) {
            error = std::string("the alpha layer has ") + (colourShort ? "more" : "fewer") + " pictures than the colour";
            return AVERROR_INVALIDDATA;
        }
        return colourEnded && alphaEnded ? AVERROR_EOF : AVERROR(EAGAIN);
    }
    return joinFirstPair(out, error);
}

int AlphaLayerEncoder::joinFirstPair(AVPacket& out, std::string& error) {
    Packet colourPacket = std::move(colourPackets.front());
    Packet alphaPacket = std::move(alphaPackets.front());
    colourPackets.pop_front();
    alphaPackets.pop_front();
    const int64_t pair = pairs++;
    // The test copy can make a pair differ as a mistaken encoder would.
    if (injectedFault("alpha-pair", pair)) alphaPacket->pts += 1;
    std::optional<std::vector<uint8_t>> joined;
    // Equal pts alone would not do: dts must agree too, so that both packets sit at the same place
    // in decode order.
    if (colourPacket->pts != alphaPacket->pts || colourPacket->dts != alphaPacket->dts) {
        error = "is not coded as the colour's";
    } else {
        joined = layers->join(dataOf(*colourPacket), dataOf(*alphaPacket), error);
    }
    if (!joined) {
        // Both failures above leave only the end of the sentence in error, and the picture's
        // number, counted from 0 in decode order, is put in front here.
        error = "the alpha layer's picture " + std::to_string(pair) + " " + error;
        return AVERROR_INVALIDDATA;
    }
    if (int code = av_new_packet(&out, static_cast<int>(joined->size())); code < 0) return code;
    std::memcpy(out.data, joined->data(), joined->size());
    // The properties are copied after av_new_packet because that call resets the packet's fields
    // to defaults. They come from the colour packet, whose timestamps the alpha's were just found
    // to equal.
    if (int code = av_packet_copy_props(&out, colourPacket.get()); code < 0) return code;
    out.flags = colourPacket->flags;
    out.duration = colourPacket->duration;
    return 0;
}

}  // namespace media::av
