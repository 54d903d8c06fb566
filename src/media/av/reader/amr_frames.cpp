#include "media/av/reader/amr_frames.h"

#include <array>

namespace media::av {

namespace {

// Bytes of a frame, its header byte included, by frame type (bits 6 to 3 of the
// header): speech modes, then comfort noise, then the types that carry nothing.
constexpr std::array<int, 16> narrowBandSizes = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
constexpr std::array<int, 16> wideBandSizes = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1};

// Where each frame of the bytes starts; empty when the last frame runs past them.
std::vector<int> frameStarts(const uint8_t* data, int size, const std::array<int, 16>& sizes) {
    std::vector<int> starts;
    for (int at = 0; at < size; at += sizes[(data[at] >> 3) & 0x0F]) starts.push_back(at);
    int end = starts.empty() ? 0 : starts.back() + sizes[(data[starts.back()] >> 3) & 0x0F];
    if (end != size) starts.clear();
    return starts;
}

}  // namespace

bool isAmr(AVCodecID codec) { return codec == AV_CODEC_ID_AMR_NB || codec == AV_CODEC_ID_AMR_WB; }

std::vector<Packet> amrFrames(Packet packet, AVCodecID codec, int sampleRate, AVRational timeBase) {
    std::vector<Packet> frames;
    const auto& sizes = codec == AV_CODEC_ID_AMR_WB ? wideBandSizes : narrowBandSizes;
    const int frameSamples = codec == AV_CODEC_ID_AMR_WB ? 320 : 160;
    const std::vector<int> starts = packet && packet->size > 0 ? frameStarts(packet->data, packet->size, sizes) : std::vector<int>{};
    if (starts.size() < 2 || sampleRate <= 0) {
        frames.push_back(std::move(packet));
        return frames;
    }
    const AVRational sampleBase{1, sampleRate};
    for (size_t k = 0; k < starts.size(); ++k) {
        Packet frame = makePacket();
        if (!frame || av_packet_ref(frame.get(), packet.get()) < 0) return {};
        const int end = k + 1 < starts.size() ? starts[k + 1] : packet->size;
        frame->data += starts[k];
        frame->size = end - starts[k];
        const int64_t offset = av_rescale_q(static_cast<int64_t>(k) * frameSamples, sampleBase, timeBase);
        const int64_t next = av_rescale_q(static_cast<int64_t>(k + 1) * frameSamples, sampleBase, timeBase);
        if (packet->pts != AV_NOPTS_VALUE) frame->pts = packet->pts + offset;
        if (packet->dts != AV_NOPTS_VALUE) frame->dts = packet->dts + offset;
        frame->duration = next - offset;
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace media::av
