#pragma once
// The tone mapper's row loops: one row of 16-bit samples to 8-bit BT.709 luma,
// with each pixel's encoded R'G'B' added to its 2 × 2 block's sums; then one row
// of blocks' sums to interleaved 8-bit chroma. An AVX2 loop does eight pixels at
// a time where the processor has it, the plain loop the rest; both compute alike.
#include <cstdint>

#include "media/av/light_table.h"
#include "media/av/source_light.h"

namespace media::av {

struct ToneRows {
    const SourceLight& light;
    const LightTable& encoding;
    const LightTable& ratios;
};

// sums holds three planes of (width + 1) / 2 floats: R', G', B' of each block.
void toneRow(const ToneRows& rows, const uint16_t* luma, const uint16_t* cb, const uint16_t* cr, int width,
             uint8_t* lumaOut, float* sums);
// rows: how many luma rows the sums hold (1 or 2).
void chromaRow(const float* sums, int width, int rows, uint8_t* pairsOut);

}  // namespace media::av
