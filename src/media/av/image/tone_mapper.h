#pragma once
// The tone map of edit's HDR pictures, at the output size: each sample of the
// shrunk picture to display light (source_light.h), its brightest component
// through the tone curve with the other two scaled alike (so hue and saturation
// hold), encoded for an SDR display, colours outside BT.709 brought in softly, and
// written as 8-bit BT.709 video-range 4:2:0 into the target. Bands of row pairs
// are mapped at once on a pool's threads: a pair reads only the source and
// writes only its own two luma rows and one chroma row, so the bands give the
// bytes one band gives.
#include <vector>

#include "media/av/base/band_pool.h"
#include "media/av/base/handles.h"
#include "media/av/image/light_peak.h"
#include "media/av/image/light_table.h"
#include "media/av/image/polynomial_pieces.h"
#include "media/av/image/source_light.h"
#include "media/av/image/tone_rows.h"
#include "media/writer.h"

namespace media::av {

class ToneMapper {
public:
    // Renders picture (yuv420p16 of the target's size, read through light) into
    // target's two planes (checked to hold its size), its light brought from its
    // peak (in units of reference white) down to reference white, through the
    // fastest row loops the processor has or the slower ones asked for, in as
    // many bands as the pool has threads.
    void render(const AVFrame& picture, const SourceLight& light, const PictureLight& mapped, PixelBuffer& target,
                BandPool& pool, RowLoops loops = fastestRowLoops());

private:
    // One band's own rows between its passes.
    struct BandRows {
        std::vector<float> chroma;      // Cb and Cr of one luma row, per pixel
        std::vector<float> pairChroma;  // Cb and Cr planes of the two rows of a pair
    };

    void prepare(const PictureLight& mapped);
    void renderPairs(const AVFrame& picture, const ToneRows& rows, PixelBuffer& target, int firstPair, int endPair,
                     BandRows& scratch, RowLoops loops) const;

    LightTable encoding;  // light 0..1 to the BT.709 signal an SDR display shows as it
    LightTable ratios;    // the tone curve's light over the light it maps
    // The same two for the AVX-512 loop: the encoding over octaves from 2^-26, the
    // ratio over quarter octaves from a quarter of reference white (where the
    // lowest knee lies, so the ratio is 1 below) to 64 times it (beyond any peak).
    PolynomialPieces encodingPieces, ratioPieces;
    PictureLight ratiosFor{-1, -1};
    std::vector<BandRows> bandRows;
};

}  // namespace media::av
