#pragma once
// The tone mapper's row loops: one row of 16-bit chroma samples to a luma row's
// chroma (left-sited as H.264 and HEVC site it, interpolated between rows and
// columns); one row of 16-bit luma with its chroma to 8-bit BT.709 luma and each
// pixel's encoded R'G'B'; two rows of those to a row of interleaved 8-bit chroma,
// left-sited again. An AVX2 loop does eight pixels at a time where the processor
// has it, the plain loop the rest; both compute alike.
#include <cstdint>

#include "media/av/light_table.h"
#include "media/av/source_light.h"

namespace media::av {

struct ToneRows {
    const SourceLight& light;
    const LightTable& encoding;
    const LightTable& ratios;
};

// The chroma of one luma row, normalised (-0.5 to 0.5), for every pixel: near is
// the chroma row beside the luma row (weight 3/4), far the next one beyond it.
void chromaForRow(const SourceLight& light, const uint16_t* near, const uint16_t* far, int width, float* out);

// encoded holds three planes of width floats: R', G', B' of each pixel.
void toneRow(const ToneRows& rows, const uint16_t* luma, const float* cb, const float* cr, int width,
             uint8_t* lumaOut, float* encoded);
// top and bottom: the encoded rows of a pair (the same row at a last odd row).
void chromaRow(const float* top, const float* bottom, int width, uint8_t* pairsOut);

}  // namespace media::av
