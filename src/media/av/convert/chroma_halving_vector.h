#pragma once
// Chroma halving as vectors: across a row (4:2:2), and down from eight rows with
// the codes of 8-bit 4:2:0 stored in the same pass. Written once on Highway and
// compiled for each instruction set it dispatches to; each does the plain loop's
// float operations in the plain loop's order (this file is compiled without fused
// multiply-adds), so the values are the plain loop's.
#include <cstdint>

namespace media::av {

// Values 0 to the returned count - 1 of the row: out[x] is taps[0] (rows[0][x] +
// rows[7][x]) + taps[1] (rows[1][x] + rows[6][x]) + taps[2] (rows[2][x] +
// rows[5][x]) + taps[3] (rows[3][x] + rows[4][x]), added in that order, plus
// centre, kept to 0..255 and truncated.
int halveDownStore8Vector(const float* const rows[8], int width, const float taps[4], float centre, uint8_t* out);

// Values 0 to the returned count - 1 of a row halved across: out[i] is taps[0]
// (odd[i - 2] + even[i + 2]) + taps[1] (even[i - 1] + odd[i + 1]) + taps[2]
// (odd[i - 1] + even[i + 1]) + taps[3] (even[i] + odd[i]), added in that order.
// even and odd hold the row's even and odd values, readable from index -3 to
// half + 2.
int halveAcrossVector(const float* even, const float* odd, int half, const float taps[4], float* out);

// Pairs 0 to the returned count - 1 of full dealt into even and odd.
int dealPairsVector(const float* full, int pairs, float* even, float* odd);

}  // namespace media::av
