#pragma once
// The 8-bit 4:2:0 split of a row of RGB pixels as vectors, written once on Highway
// and compiled for each instruction set it dispatches to at run time. It computes
// exactly what the plain loop in rgb_to_yuv.cpp computes: integer sums, each the
// same whatever the order it is added in.
#include <cstdint>

#include "media/av/convert/byte_weights.h"

namespace media::av {

// Pixel pairs 0 to the returned count - 1 of a row: the luma of both pixels of
// each pair as 8-bit code values, and the pair's two colour differences, unrounded
// code values around zero. 0 when the weights do not fit the vector body's 16-bit
// products; the plain loop then does the whole row.
int splitPairs8Vector(const uint8_t* pixels, int pairs, const ByteWeights& weights, uint8_t* luma, float* cb,
                      float* cr);

}  // namespace media::av
