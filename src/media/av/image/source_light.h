#pragma once
// How a shrunk HDR picture's samples (16-bit YCbCr, as the render graph hands them
// over) become display light in BT.709 primaries, in units of reference white:
// the matrix and range the picture states, its PQ or HLG signal decoded through a
// table (HLG then through its system gamma for a 1,000 cd/m² display), and its
// primaries carried into BT.709. Out-of-gamut colours come out with negative
// components; the tone mapper brings them in.
#include <array>
#include <cstdint>
#include <vector>

#include "media/av/base/colour_tags.h"
#include "media/av/image/light_table.h"
#include "media/av/image/polynomial_pieces.h"

namespace media::av {

struct SourceLight {
    // Normalising 16-bit codes: y = (Y - lumaOffset) × lumaScale, c = (C - 32768) × chromaScale.
    float lumaOffset = 4096, lumaScale = 1, chromaScale = 1;
    // Non-linear R'G'B' from y, cb, cr: R' = y + crToR cr, G' = y + cbToG cb + crToG cr, B' = y + cbToB cb.
    float crToR = 0, cbToG = 0, crToG = 0, cbToB = 0;
    // Signal 0..1 to light in signalSteps + 1 even steps: scene light (0..1) for
    // HLG, display light over reference white for PQ.
    static constexpr int signalSteps = 16383;
    std::vector<float> decode;
    PolynomialPieces decodePieces;  // the same, for the AVX-512 loop
    // HLG: display light = gain(scene luminance) × scene light, with the source
    // primaries' luminance weights.
    bool hlg = false;
    std::array<float, 3> luminance{};
    LightTable gain;
    PolynomialPieces gainPieces;
    // Source primaries to BT.709, row-major.
    std::array<float, 9> toBt709{};

    // Display light of one sample in BT.709 primaries (negative out of gamut).
    // y: a 16-bit luma code; cb, cr: normalised chroma (-0.5 to 0.5).
    // Inline, for the light measurement's loop that calls it for every sample.
    std::array<float, 3> light(float y, float blue, float red) const {
        const float luma = (y - lumaOffset) * lumaScale;
        float r = decoded(luma + crToR * red), g = decoded(luma + cbToG * blue + crToG * red),
              b = decoded(luma + cbToB * blue);
        if (hlg) {
            const float systemGain = gain(luminance[0] * r + luminance[1] * g + luminance[2] * b);
            r *= systemGain, g *= systemGain, b *= systemGain;
        }
        const auto& m = toBt709;
        return {m[0] * r + m[1] * g + m[2] * b, m[3] * r + m[4] * g + m[5] * b, m[6] * r + m[7] * g + m[8] * b};
    }
    float decoded(float signal) const {
        const float at = signal * signalSteps + 0.5f;
        const int step = at <= 0 ? 0 : at >= signalSteps ? signalSteps : static_cast<int>(at);
        return decode[static_cast<size_t>(step)];
    }
};

// colour: how the source is read (every field specified, the transfer PQ or HLG);
// range: its range. Video and full range are both read from 16-bit codes.
SourceLight sourceLight(const ColourTags& colour, AVColorRange range);

}  // namespace media::av
