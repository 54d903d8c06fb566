#pragma once
// The tone mapper's row loops as vectors, written once on Highway and compiled for
// each instruction set it dispatches to at run time (SSSE3, SSE4, AVX2 and AVX-512
// on x86-64; NEON and SVE on arm64). Each function does the leading part of a row
// that whole vectors cover and returns where tone_rows.cpp's plain loops take over.
#include <cstdint>

#include "media/av/image/tone_rows.h"

namespace media::av {

// Pixels 0 to the returned count - 1 of toneRow.
int toneRowVector(const ToneRows& rows, const uint16_t* luma, const float* cb, const float* cr, int width,
                  uint8_t* lumaOut, float* chromaOut);
// Chroma samples 0 to the returned count - 1 of chromaForRow (pixels up to twice that).
int chromaForRowVector(const SourceLight& light, const uint16_t* near, const uint16_t* far, int width, float* out);
// Blocks 1 to the returned count - 1 of chromaRow; the first block, which has no
// left neighbour, and those from the returned one on are the plain loop's.
int chromaRowVector(const float* top, const float* bottom, int width, uint8_t* pairsOut);

// The Highway target (HWY_AVX2, HWY_NEON, ...) whose code the three above run.
int64_t rowVectorTarget();

}  // namespace media::av
