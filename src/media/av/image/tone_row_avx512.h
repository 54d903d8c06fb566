#pragma once
// The tone mapper's luma row loop sixteen pixels at a time with AVX-512: the
// functions of light that the other loops look up in tables in memory (the
// signal's decoding, HLG's system gain, the tone curve's ratio, the BT.709
// encoding) come from polynomial pieces held in vector registers, one permute per
// coefficient for sixteen pixels. It computes what toneRow's plain loop computes,
// to a small fraction of a code.
#include <cstdint>

#include "media/av/image/tone_rows.h"

namespace media::av {

bool hasAvx512();
// Pixels 0 to the returned count - 1 of the row, a multiple of 16; the caller's
// loops do the rest.
int toneRowAvx512(const ToneRows& rows, const uint16_t* luma, const float* cb, const float* cr, int width,
                  uint8_t* lumaOut, float* chromaOut);

}  // namespace media::av
