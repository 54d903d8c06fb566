#include "media/av/image/tone_rows.h"

#include <algorithm>
#include <cmath>

#include "media/av/image/bt709_output.h"
#include "media/av/image/tone_row_avx512.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace media::av {

namespace {

using namespace bt709;

float compressed(float component, float brightest, float inverseSpanOf) {
    if (!(brightest > 0)) return std::max(component, 0.0f);
    const float distance = (brightest - component) / brightest, over = distance - threshold;
    const float kept = over > 0 ? threshold + over / (1 + over * inverseSpanOf) : distance;
    return std::clamp(brightest - kept * brightest, 0.0f, 1.0f);
}

float encodedSigned(const LightTable& encoding, float light) {
    const float magnitude = encoding(std::abs(light));
    return light < 0 ? -magnitude : magnitude;
}

uint8_t code(float value, float offset, float scale, float highest) {
    return static_cast<uint8_t>(std::clamp(offset + value * scale, 16.0f, highest) + 0.5f);
}

void toneRowPlain(const ToneRows& rows, const uint16_t* luma, const float* cb, const float* cr, int from, int width,
                  uint8_t* lumaOut, float* chromaOut) {
    for (int x = from; x < width; ++x) {
        auto rgb = rows.light.light(static_cast<float>(luma[x]), cb[x], cr[x]);
        const float ratio = rows.ratios(std::max({rgb[0], rgb[1], rgb[2]}));
        float encoded[3];
        for (int c = 0; c < 3; ++c) encoded[c] = encodedSigned(rows.encoding, rgb[c] * ratio);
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
    const int chromaWidth = (width + 1) / 2;
    const float scale = light.chromaScale;
    auto at = [&](int x) { return (0.75f * static_cast<float>(near[x]) + 0.25f * static_cast<float>(far[x]) - 32768) * scale; };
    for (int x = from; x < chromaWidth; ++x) {
        const float here = at(x);
        out[2 * x] = here;
        if (2 * x + 1 < width) out[2 * x + 1] = x + 1 < chromaWidth ? 0.5f * (here + at(x + 1)) : here;
    }
}

// Chroma sample `block` of a pair of rows, left-sited: its column's, with a
// quarter of each neighbour's (1, 2, 1), as the source's chroma was made.
float sited(const float* top, const float* bottom, int width, int block) {
    const int x = 2 * block, left = x > 0 ? x - 1 : x, right = x + 1 < width ? x + 1 : x;
    return 0.125f * (top[left] + bottom[left] + top[right] + bottom[right]) + 0.25f * (top[x] + bottom[x]);
}

void chromaRowPlain(const float* top, const float* bottom, int from, int width, uint8_t* pairsOut) {
    const int chromaWidth = (width + 1) / 2;
    for (int block = from; block < chromaWidth; ++block) {
        pairsOut[2 * block] = code(sited(top, bottom, width, block), 128, 224, 240);
        pairsOut[2 * block + 1] = code(sited(top + width, bottom + width, width, block), 128, 224, 240);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define AVX2_KERNEL __attribute__((target("avx2,fma")))

// Eight table entries by index. AVX2's gather instruction would do this in one,
// but on processors with the gather-sampling mitigation it costs some 33 cycles
// (measured here: 12.8 ns each), three times what eight plain loads cost.
AVX2_KERNEL inline __m256 entries(const float* table, __m256i at) {
    alignas(32) int32_t index[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(index), at);
    return _mm256_setr_ps(table[index[0]], table[index[1]], table[index[2]], table[index[3]], table[index[4]],
                          table[index[5]], table[index[6]], table[index[7]]);
}

AVX2_KERNEL inline __m256 lookedUp(const LightTable& table, __m256 light) {
    __m256i at = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_castps_si256(light), table.shift),
                                  _mm256_set1_epi32(table.base));
    at = _mm256_min_epi32(_mm256_max_epi32(at, _mm256_setzero_si256()), _mm256_set1_epi32(table.last));
    return entries(table.data(), at);
}

AVX2_KERNEL inline __m256 decoded(const SourceLight& light, __m256 signal) {
    const __m256 steps = _mm256_set1_ps(static_cast<float>(SourceLight::signalSteps));
    const __m256 at = _mm256_min_ps(_mm256_max_ps(_mm256_fmadd_ps(signal, steps, _mm256_set1_ps(0.5f)),
                                                  _mm256_setzero_ps()), steps);
    return entries(light.decode.data(), _mm256_cvttps_epi32(at));
}

AVX2_KERNEL inline __m256 compressed(__m256 component, __m256 brightest, __m256 inverseBrightest, float inverseSpanOf) {
    const __m256 kept = _mm256_set1_ps(threshold);
    const __m256 distance = _mm256_mul_ps(_mm256_sub_ps(brightest, component), inverseBrightest);
    const __m256 over = _mm256_sub_ps(distance, kept);
    const __m256 squeezed =
        _mm256_add_ps(kept, _mm256_div_ps(over, _mm256_fmadd_ps(over, _mm256_set1_ps(inverseSpanOf), _mm256_set1_ps(1))));
    const __m256 chosen = _mm256_blendv_ps(distance, squeezed, _mm256_cmp_ps(over, _mm256_setzero_ps(), _CMP_GT_OQ));
    __m256 result = _mm256_fnmadd_ps(chosen, brightest, brightest);
    // Black (brightest at or below zero) has no distance: only negatives go.
    result = _mm256_blendv_ps(component, result, _mm256_cmp_ps(brightest, _mm256_setzero_ps(), _CMP_GT_OQ));
    return _mm256_min_ps(_mm256_max_ps(result, _mm256_setzero_ps()), _mm256_set1_ps(1));
}

AVX2_KERNEL inline __m256 encodedSigned(const LightTable& encoding, __m256 light) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 magnitude = lookedUp(encoding, _mm256_andnot_ps(sign, light));
    return _mm256_or_ps(magnitude, _mm256_and_ps(sign, light));
}

AVX2_KERNEL inline __m256 weighted(const float* weights, __m256 r, __m256 g, __m256 b) {
    return _mm256_fmadd_ps(_mm256_set1_ps(weights[2]), b,
                           _mm256_fmadd_ps(_mm256_set1_ps(weights[1]), g, _mm256_mul_ps(_mm256_set1_ps(weights[0]), r)));
}

// The eight-pixel form of toneRowPlain from pixel `from`; returns where the plain
// loop takes over.
AVX2_KERNEL int toneRowAvx2(const ToneRows& rows, const uint16_t* luma, const float* cb, const float* cr, int from,
                            int width, uint8_t* lumaOut, float* chromaOut) {
    const SourceLight& light = rows.light;
    const auto& m = light.toBt709;
    int x = from;
    for (; x + 8 <= width; x += 8) {
        const __m256 y = _mm256_mul_ps(
            _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x)))),
                          _mm256_set1_ps(light.lumaOffset)),
            _mm256_set1_ps(light.lumaScale));
        const __m256 blue = _mm256_loadu_ps(cb + x), red = _mm256_loadu_ps(cr + x);
        __m256 r = decoded(light, _mm256_fmadd_ps(red, _mm256_set1_ps(light.crToR), y));
        __m256 g = decoded(light, _mm256_fmadd_ps(red, _mm256_set1_ps(light.crToG),
                                                  _mm256_fmadd_ps(blue, _mm256_set1_ps(light.cbToG), y)));
        __m256 b = decoded(light, _mm256_fmadd_ps(blue, _mm256_set1_ps(light.cbToB), y));
        if (light.hlg) {
            const __m256 gain = lookedUp(light.gain, weighted(light.luminance.data(), r, g, b));
            r = _mm256_mul_ps(r, gain), g = _mm256_mul_ps(g, gain), b = _mm256_mul_ps(b, gain);
        }
        __m256 r709 = weighted(&m[0], r, g, b), g709 = weighted(&m[3], r, g, b), b709 = weighted(&m[6], r, g, b);
        // Below the knee the curve keeps light as it is: eight pixels all under it
        // skip the lookup (SDR-graded pictures, shadows and mid-tones).
        const __m256 brightestLight = _mm256_max_ps(_mm256_max_ps(r709, g709), b709);
        if (_mm256_movemask_ps(_mm256_cmp_ps(brightestLight, _mm256_set1_ps(rows.keptBelow), _CMP_LT_OQ)) != 0xff) {
            const __m256 ratio = lookedUp(rows.ratios, brightestLight);
            r709 = _mm256_mul_ps(r709, ratio), g709 = _mm256_mul_ps(g709, ratio), b709 = _mm256_mul_ps(b709, ratio);
        }
        r709 = encodedSigned(rows.encoding, r709);
        g709 = encodedSigned(rows.encoding, g709);
        b709 = encodedSigned(rows.encoding, b709);
        const __m256 brightest = _mm256_max_ps(_mm256_max_ps(r709, g709), b709);
        const __m256 darkest = _mm256_min_ps(_mm256_min_ps(r709, g709), b709);
        // Most pixels lie well inside the gamut: only the eight that hold one
        // beyond the threshold pay for the compression and its divisions.
        const __m256 inside = _mm256_cmp_ps(darkest, _mm256_mul_ps(brightest, _mm256_set1_ps(1 - threshold)), _CMP_GE_OQ);
        if (_mm256_movemask_ps(inside) == 0xff) {
            const __m256 one = _mm256_set1_ps(1), zero = _mm256_setzero_ps();
            r709 = _mm256_min_ps(_mm256_max_ps(r709, zero), one);
            g709 = _mm256_min_ps(_mm256_max_ps(g709, zero), one);
            b709 = _mm256_min_ps(_mm256_max_ps(b709, zero), one);
        } else {
            const __m256 inverseBrightest = _mm256_div_ps(_mm256_set1_ps(1), brightest);
            r709 = compressed(r709, brightest, inverseBrightest, inverseSpans[0]);
            g709 = compressed(g709, brightest, inverseBrightest, inverseSpans[1]);
            b709 = compressed(b709, brightest, inverseBrightest, inverseSpans[2]);
        }
        const __m256 lumaSignal = _mm256_fmadd_ps(_mm256_set1_ps(kb), b709,
                                                  _mm256_fmadd_ps(_mm256_set1_ps(kg), g709, _mm256_mul_ps(_mm256_set1_ps(kr), r709)));
        const __m256 codes = _mm256_min_ps(_mm256_max_ps(_mm256_fmadd_ps(lumaSignal, _mm256_set1_ps(219), _mm256_set1_ps(16)),
                                                         _mm256_set1_ps(16)), _mm256_set1_ps(235));
        const __m256i whole = _mm256_cvttps_epi32(_mm256_add_ps(codes, _mm256_set1_ps(0.5f)));
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lumaOut + x), _mm_packus_epi16(words, words));
        _mm256_storeu_ps(chromaOut + x, _mm256_mul_ps(_mm256_sub_ps(b709, lumaSignal), _mm256_set1_ps(cbScale)));
        _mm256_storeu_ps(chromaOut + width + x, _mm256_mul_ps(_mm256_sub_ps(r709, lumaSignal), _mm256_set1_ps(crScale)));
    }
    return x;
}

// The even and the odd elements of a followed by b.
AVX2_KERNEL inline __m256 evens(__m256 a, __m256 b) {
    const __m256 mixed = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
}
AVX2_KERNEL inline __m256 odds(__m256 a, __m256 b) {
    const __m256 mixed = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Chroma samples x..x+7 of a luma row, normalised.
AVX2_KERNEL inline __m256 chromaEight(const uint16_t* near, const uint16_t* far, int x, __m256 scale) {
    const __m256 n = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(near + x))));
    const __m256 f = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(far + x))));
    return _mm256_mul_ps(_mm256_fmadd_ps(n, _mm256_set1_ps(0.75f), _mm256_fmadd_ps(f, _mm256_set1_ps(0.25f), _mm256_set1_ps(-32768))),
                         scale);
}

// The eight-sample form of chromaForRowPlain; returns the first sample it left.
AVX2_KERNEL int chromaForRowAvx2(const SourceLight& light, const uint16_t* near, const uint16_t* far, int width,
                                 float* out) {
    const int chromaWidth = (width + 1) / 2;
    const __m256 scale = _mm256_set1_ps(light.chromaScale), half = _mm256_set1_ps(0.5f);
    int x = 0;
    // Samples x..x+8 are read, pixels 2x..2x+15 written.
    for (; x + 9 <= chromaWidth && 2 * x + 16 <= width; x += 8) {
        const __m256 here = chromaEight(near, far, x, scale);
        const __m256 between = _mm256_mul_ps(_mm256_add_ps(here, chromaEight(near, far, x + 1, scale)), half);
        const __m256 low = _mm256_unpacklo_ps(here, between), high = _mm256_unpackhi_ps(here, between);
        _mm256_storeu_ps(out + 2 * x, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(out + 2 * x + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    return x;
}

// Eight chroma codes of eight floats (offset 128, scale 224, held to 16..240).
AVX2_KERNEL inline __m128i chromaCodes(__m256 value) {
    const __m256 codes = _mm256_min_ps(_mm256_max_ps(_mm256_fmadd_ps(value, _mm256_set1_ps(224), _mm256_set1_ps(128)),
                                                     _mm256_set1_ps(16)), _mm256_set1_ps(240));
    const __m256i whole = _mm256_cvttps_epi32(_mm256_add_ps(codes, _mm256_set1_ps(0.5f)));
    return _mm_packus_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
}

// Blocks b..b+7 of one chroma plane of a pair of rows, left-sited as in sited():
// pixel 2b + 2i with its neighbours 2b + 2i - 1 and 2b + 2i + 1.
AVX2_KERNEL inline __m256 sum(const float* a, const float* b, int at) {
    return _mm256_add_ps(_mm256_loadu_ps(a + at), _mm256_loadu_ps(b + at));
}

AVX2_KERNEL inline __m256 sitedEight(const float* upper, const float* lower, int block) {
    const int x = 2 * block;
    const __m256 here = sum(upper, lower, x), hereNext = sum(upper, lower, x + 8);
    const __m256 left = evens(sum(upper, lower, x - 1), sum(upper, lower, x + 7));
    const __m256 sides = _mm256_add_ps(left, odds(here, hereNext));
    return _mm256_fmadd_ps(evens(here, hereNext), _mm256_set1_ps(0.25f), _mm256_mul_ps(sides, _mm256_set1_ps(0.125f)));
}

// The eight-block form of chromaRowPlain; returns the first block it left.
AVX2_KERNEL int chromaRowAvx2(const float* top, const float* bottom, int width, uint8_t* pairsOut) {
    const int chromaWidth = (width + 1) / 2;
    // The first block has no left neighbour, the last ones may lack a right one:
    // the plain loop does those.
    int block = 1;
    for (; block + 8 <= chromaWidth && 2 * block + 16 <= width - 1; block += 8) {
        const __m128i cb = chromaCodes(sitedEight(top, bottom, block));
        const __m128i cr = chromaCodes(sitedEight(top + width, bottom + width, block));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairsOut + 2 * block),
                         _mm_packus_epi16(_mm_unpacklo_epi16(cb, cr), _mm_unpackhi_epi16(cb, cr)));
    }
    if (block == 1) return 0;
    pairsOut[0] = code(sited(top, bottom, width, 0), 128, 224, 240);
    pairsOut[1] = code(sited(top + width, bottom + width, width, 0), 128, 224, 240);
    return block;
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
#endif

}  // namespace

RowLoops fastestRowLoops() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasAvx512()) return RowLoops::avx512;
    if (hasAvx2()) return RowLoops::avx2;
#endif
    return RowLoops::plain;
}

void toneRow(const ToneRows& rows, const uint16_t* luma, const float* cb, const float* cr, int width,
             uint8_t* lumaOut, float* chromaOut, RowLoops loops) {
    int from = 0;
    if (loops == RowLoops::avx512) from = toneRowAvx512(rows, luma, cb, cr, width, lumaOut, chromaOut);
#if defined(__x86_64__) && defined(__GNUC__)
    if (loops != RowLoops::plain && hasAvx2()) from = toneRowAvx2(rows, luma, cb, cr, from, width, lumaOut, chromaOut);
#endif
    toneRowPlain(rows, luma, cb, cr, from, width, lumaOut, chromaOut);
}

void chromaForRow(const SourceLight& light, const uint16_t* near, const uint16_t* far, int width, float* out,
                  RowLoops loops) {
    int from = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (loops != RowLoops::plain && hasAvx2()) from = chromaForRowAvx2(light, near, far, width, out);
#endif
    chromaForRowPlain(light, near, far, from, width, out);
}

void chromaRow(const float* top, const float* bottom, int width, uint8_t* pairsOut, RowLoops loops) {
    int from = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (loops != RowLoops::plain && hasAvx2()) from = chromaRowAvx2(top, bottom, width, pairsOut);
#endif
    chromaRowPlain(top, bottom, from, width, pairsOut);
}

}  // namespace media::av
