/*
 * Takes rows from 16-bit 4:2:0 to 8-bit BT.709 in three dependent calls: chromaForRow makes the
 * per-pixel chroma that toneRow reads, and chromaRow halves what toneRow wrote for a pair of rows.
 * Each public function can let a vector loop go first, then has the plain loop continue at the
 * index it returned. The two meet inside a row, so a change to the arithmetic here belongs in the
 * vector loops as well. Nothing is kept between calls; the buffers are the caller's.
 */
#include "media/av/image/tone_rows.h"

#include <algorithm>
#include <cmath>

#include "media/av/image/bt709_output.h"
#include "media/av/image/tone_rows_vector.h"

namespace media::av {

namespace {

using namespace bt709;

// The brightest component has distance 0 and so keeps its value, while the others are drawn
// towards it once past the threshold.
float compressed(float component, float brightest, float inverseSpanOf) {
    // Also keeps the division below from meeting a zero.
    if (!(brightest > 0)) return std::max(component, 0.0f);
    const float distance = (brightest - component) / brightest, over = distance - threshold;
    const float kept = over > 0 ? threshold + over / (1 + over * inverseSpanOf) : distance;
    return std::clamp(brightest - kept * brightest, 0.0f, 1.0f);
}

float encodedSigned(const LightTable& encoding, float light) {
    const float magnitude = encoding(std::abs(light));
    return light < 0 ? -magnitude : magnitude;
}

// Clamps before the cast, as a float outside the byte's range has no defined conversion. Chroma
// with offset 128 and scale 224 maps -0.5, 0 and 0.5 to 16, 128 and 240.
uint8_t code(float value, float offset, float scale, float highest) {
    return static_cast<uint8_t>(std::clamp(offset + value * scale, 16.0f, highest) + 0.5f);
}

void toneRowPlain(const ToneRows& rows, const uint16_t* luma, const float* cb, const float* cr, int from, int width,
                  uint8_t* lumaOut, float* chromaOut) {
    for (int x = from; x < width; ++x) {
        auto rgb = rows.light.light(static_cast<float>(luma[x]), cb[x], cr[x]);
        // One ratio, looked up for the brightest component, scales all three.
        const float ratio = rows.ratios(std::max({rgb[0], rgb[1], rgb[2]}));
        float encoded[3];
        for (int c = 0; c < 3; ++c) encoded[c] = encodedSigned(rows.encoding, rgb[c] * ratio);
        // Measured anew, since the compression compares encoded values, not light.
        const float brightest = std::max({encoded[0], encoded[1], encoded[2]});
        for (int c = 0; c < 3; ++c) encoded[c] = compressed(encoded[c], brightest, inverseSpans[c]);
        const float y = kr * encoded[0] + kg * encoded[1] + kb * encoded[2];
        lumaOut[x] = code(y, 16, 219, 235);
        chromaOut[x] = (encoded[2] - y) * cbScale;
        chromaOut[width + x] = (encoded[0] - y) * crScale;
    }
}

// Chroma samples from..chromaWidth - 1 of a luma row (see chromaForRow); pixel x
// of a sample lies at 2x, the odd pixel after it half-way to the next sample.
void chromaForRowPlain(const SourceLight& light, const uint16_t* near, const uint16_t* far, int from, int width,
                       float* out) {
    // Rounded up: a width of 5 has three samples, the last covering pixel 4 alone.
    const int chromaWidth = (width + 1) / 2;
    const float scale = light.chromaScale;
    // 32768 is zero chroma: near 40000 and far 36000 blend to 39000, or 6232 above it before
    // scaling.
    auto at = [&](int x) { return (0.75f * static_cast<float>(near[x]) + 0.25f * static_cast<float>(far[x]) - 32768) * scale; };
    for (int x = from; x < chromaWidth; ++x) {
        const float here = at(x);
        out[2 * x] = here;
        // The last sample has no next one, so its odd pixel, if the row has it, repeats the
        // sample.
        if (2 * x + 1 < width) out[2 * x + 1] = x + 1 < chromaWidth ? 0.5f * (here + at(x + 1)) : here;
    }
}

// Chroma sample `block` of a pair of rows, left-sited: its column's, with a
// quarter of each neighbour's (1, 2, 1), as the source's chroma was made.
float sited(const float* top, const float* bottom, int width, int block) {
    // At an edge the pixel stands in for its missing neighbour. The weights over both rows still
    // add up to 1, so flat colour passes unchanged.
    const int x = 2 * block, left = x > 0 ? x - 1 : x, right = x + 1 < width ? x + 1 : x;
    return 0.125f * (top[left] + bottom[left] + top[right] + bottom[right]) + 0.25f * (top[x] + bottom[x]);
}

// Blocks from..to - 1 of a pair of rows.
void chromaRowPlain(const float* top, const float* bottom, int from, int to, int width, uint8_t* pairsOut) {
    for (int block = from; block < to; ++block) {
        pairsOut[2 * block] = code(sited(top, bottom, width, block), 128, 224, 240);
        // Cr is the second plane, width floats on, and takes the odd bytes.
        pairsOut[2 * block + 1] = code(sited(top + width, bottom + width, width, block), 128, 224, 240);
    }
}

}  // namespace

void toneRow(const ToneRows& rows, const uint16_t* luma, const float* cb, const float* cr, int width,
             uint8_t* lumaOut, float* chromaOut, RowLoops loops) {
    const int from = loops == RowLoops::vector ? toneRowVector(rows, luma, cb, cr, width, lumaOut, chromaOut) : 0;
    toneRowPlain(rows, luma, cb, cr, from, width, lumaOut, chromaOut);
}

void chromaForRow(const SourceLight& light, const uint16_t* near, const uint16_t* far, int width, float* out,
                  RowLoops loops) {
    // This index counts chroma samples, not pixels.
    const int from = loops == RowLoops::vector ? chromaForRowVector(light, near, far, width, out) : 0;
    chromaForRowPlain(light, near, far, from, width, out);
}

void chromaRow(const float* top, const float* bottom, int width, uint8_t* pairsOut, RowLoops loops) {
    const int chromaWidth = (width + 1) / 2;
    // The vector loop starts at block 1 and returns 1 when it does none, hence the same start
    // without it.
    const int from = loops == RowLoops::vector ? chromaRowVector(top, bottom, width, pairsOut) : 1;
    // Block 0 is always done here for want of a left neighbour; the minimum covers an empty row.
    chromaRowPlain(top, bottom, 0, std::min(1, chromaWidth), width, pairsOut);
    chromaRowPlain(top, bottom, std::max(from, 1), chromaWidth, width, pairsOut);
}

}  // namespace media::av
