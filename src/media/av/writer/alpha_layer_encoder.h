#pragma once
// The encoding of HEVC with alpha: each picture (yuva420p) goes to two x265
// encodes opened alike, its colour planes to the colour's and its alpha plane, as
// luma over neutral chroma, to the alpha's; their packets come back in pairs in
// decode order and leave joined into one access unit of two layers
// (alpha_layers.h). The caller owns the colour's encoder, which times and
// describes the track as any encoder does; the alpha's is this one's.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "media/av/base/handles.h"
#include "media/av/writer/alpha_layers.h"
#include "media/av/writer/video_encoder.h"

namespace media::av {

class AlphaLayerEncoder {
public:
    // Opens the alpha's encoder beside colour, which was opened for settings and
    // format, and joins their headers; false with the reason in error.
    bool open(const VideoSettings& settings, int32_t timescale, const PictureFormat& format,
              const AVCodecContext& colour, std::string& error);

    // The headers of both layers, for the track's description (Annex B).
    const std::vector<uint8_t>& headers() const { return layers->headers(); }

    // Sends picture to both encoders; nullptr ends both. The library's code.
    int send(AVCodecContext& colour, const AVFrame* picture);

    // The next access unit of both layers into out: 0, AVERROR(EAGAIN) until more
    // pictures come, AVERROR_EOF at the end, or another code with the reason in
    // error (a pair that does not code the same picture among them).
    int receive(AVCodecContext& colour, AVPacket& out, std::string& error);

private:
    int pull(AVCodecContext& encoder, std::deque<Packet>& queue, bool& ended);
    int joinFirstPair(AVPacket& out, std::string& error);

    CodecContext alpha;
    std::optional<AlphaLayers> layers;
    // The alpha picture's chroma: one plane of 128, shared by both chroma planes.
    std::vector<uint8_t> neutralChroma;
    int neutralStride = 0;
    std::deque<Packet> colourPackets, alphaPackets;
    bool colourEnded = false, alphaEnded = false;
    int64_t pairs = 0;
};

}  // namespace media::av
