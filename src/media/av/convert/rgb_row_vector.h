#pragma once
// The 10-bit split of a row of RGB pixels as vectors, for the layouts that keep
// every pixel's colour differences (4:2:2 and 4:4:4): written once on Highway and
// compiled for each instruction set it dispatches to at run time. It computes
// exactly what the plain loop in rgb_to_yuv.cpp computes: integer sums, each the
// same whatever the order it is added in, and one exact scaling to float.
#include <cstdint>

#include "media/av/convert/byte_weights.h"

namespace media::av {

// Pixels 0 to the returned count - 1 of a row: luma as code values kept to
// 0..maxCode, and each pixel's two colour differences, unrounded code values
// around zero.
int splitRow16Vector(const uint8_t* pixels, int width, const ByteWeights& weights, int32_t maxCode, uint16_t* luma,
                     float* cb, float* cr);

}  // namespace media::av
