#pragma once
// The last step of 8-bit 4:2:0 chroma as vectors: a chroma row from the eight
// rows around it, filtered down, centred, rounded and stored as bytes in one pass.
// Written once on Highway and compiled for each instruction set it dispatches to;
// it does the plain loop's float operations in the plain loop's order (this file
// is compiled without fused multiply-adds), so the bytes are the plain loop's.
#include <cstdint>

namespace media::av {

// Values 0 to the returned count - 1 of the row: out[x] is taps[0] (rows[0][x] +
// rows[7][x]) + taps[1] (rows[1][x] + rows[6][x]) + taps[2] (rows[2][x] +
// rows[5][x]) + taps[3] (rows[3][x] + rows[4][x]), added in that order, plus
// centre, kept to 0..255 and truncated.
int halveDownStore8Vector(const float* const rows[8], int width, const float taps[4], float centre, uint8_t* out);

}  // namespace media::av
