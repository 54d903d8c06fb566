#pragma once
// The tone mapper's row loops: one row of 16-bit chroma samples to a luma row's
// chroma (left-sited as H.264 and HEVC site it, interpolated between rows and
// columns); one row of 16-bit luma with its chroma to 8-bit BT.709 luma and each
// pixel's BT.709 Cb and Cr; two rows of those to a row of interleaved 8-bit
// chroma, left-sited again. Cb and Cr are linear in the encoded R'G'B', so
// filtering them is filtering the colour. Vector loops (tone_rows_vector.h) do as
// many pixels or samples at a time as the processor's widest vectors hold, the
// plain loops the rest; both compute alike, to a small fraction of a code.
#include <cstdint>

#include "media/av/image/light_table.h"
#include "media/av/image/polynomial_pieces.h"
#include "media/av/image/source_light.h"

namespace media::av {

// The plain loops alone, or the vector loops of the widest instruction set the
// processor has before them. Each function takes the vector loops; tests hand
// them the plain ones to compare them.
enum class RowLoops { plain, vector };
constexpr RowLoops fastestRowLoops() { return RowLoops::vector; }

struct ToneRows {
    const SourceLight& light;
    const LightTable& encoding;
    const LightTable& ratios;
    // The same two functions as polynomial pieces, for the vectors that hold them.
    const PolynomialPieces& encodingPieces;
    const PolynomialPieces& ratioPieces;
    float keptBelow;  // light under which the ratio is 1: the tone curve keeps it
};

// The chroma of one luma row, normalised (-0.5 to 0.5), for every pixel: near is
// the chroma row beside the luma row (weight 3/4), far the next one beyond it.
void chromaForRow(const SourceLight& light, const uint16_t* near, const uint16_t* far, int width, float* out,
                  RowLoops loops = fastestRowLoops());

// chromaOut takes two planes of width floats: Cb and Cr of each pixel (-0.5 to 0.5).
void toneRow(const ToneRows& rows, const uint16_t* luma, const float* cb, const float* cr, int width,
             uint8_t* lumaOut, float* chromaOut, RowLoops loops = fastestRowLoops());
// top and bottom: the chroma planes of the rows of a pair (the same row at a last odd row).
void chromaRow(const float* top, const float* bottom, int width, uint8_t* pairsOut, RowLoops loops = fastestRowLoops());

}  // namespace media::av
