#pragma once
// Joining two single-layer HEVC streams of the same pictures, the colour and the
// alpha as luma, into one stream with the alpha as its layer 1
// (alpha_layer_sets.h). Their parameter sets become one set of headers; each pair
// of access units, taken in decode order, becomes one access unit: layer 0's
// units, then layer 1's slices, since decoders stop at a layer 0 unit that comes
// after layer 1 has begun.
#include <optional>
#include <string>
#include <vector>

#include "isobmff/box.h"
#include "isobmff/hevc_headers.h"

namespace media::av {

class AlphaLayers {
public:
    // The join of streams whose headers (Annex B: parameter sets and SEIs) are
    // these; none, with the reason in error, when they are not single-layer
    // streams of one sequence and one picture parameter set each, of the same size.
    static std::optional<AlphaLayers> fromHeaders(ByteView colourHeaders, ByteView alphaHeaders, std::string& error);

    // Annex B: the video parameter set of both layers, both sequence and both
    // picture parameter sets, the colour's SEIs and the alpha channel's.
    const std::vector<uint8_t>& headers() const { return joinedHeaders; }

    // One access unit of both layers (Annex B) from an access unit of each; none,
    // with what is wrong with the alpha's picture in error ("is not coded as the
    // colour's" when the two differ in kind of unit, slice type or picture order
    // count).
    std::optional<std::vector<uint8_t>> join(ByteView colour, ByteView alpha, std::string& error) const;

private:
    struct Coding {
        hevc::SequenceParameterSet sps;
        hevc::PictureParameterSet pps;
    };
    struct Picture {
        int type = 0;
        uint64_t sliceType = 0, pocLsb = 0;
        bool operator==(const Picture&) const = default;
    };
    static std::optional<Picture> pictureOf(const std::vector<ByteView>& units, const Coding& coding);

    Coding colour, alpha;
    std::vector<uint8_t> joinedHeaders;
};

}  // namespace media::av
