#pragma once
// A BT.709 matrix in 16-bit fixed point as the vector bodies take it: its weights
// in the order of the pixels' bytes (byte 0, 1, 2), for luma y and the colour
// differences u and v, and luma's black level with the half that rounds.
#include <cstdint>

namespace media::av {

struct ByteWeights {
    int32_t y[3], u[3], v[3];
    int32_t lumaOffset;
};

}  // namespace media::av
