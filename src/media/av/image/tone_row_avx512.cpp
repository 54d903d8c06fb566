/*
 * Maps a row sixteen pixels at a time where the build targets x86-64 with GNU extensions;
 * otherwise two stubs report no support and no pixels done. A pass decodes the signal to light,
 * converts it to BT.709 primaries, applies the tone ratio, encodes, compresses the gamut, and
 * writes luma bytes and float chroma. That order matters: the ratio works on light, the
 * compression on the encoded signal. The loop does not check the processor itself, so hasAvx512
 * must have returned true before toneRowAvx512 runs.
 */
#include "media/av/image/tone_row_avx512.h"

#include "media/av/image/bt709_output.h"

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12's AVX-512 intrinsics start their unmasked forms from a deliberately
// undefined register (`__m512 __Y = __Y;`), which -Wmaybe-uninitialized reports in
// every caller that inlines them.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
// Left undefined elsewhere, which the preprocessor reads as 0 in the condition below, so those
// builds take the stubs.
#define KESTRUM_AVX512 1
#endif

namespace media::av {

#if KESTRUM_AVX512

namespace {

using namespace bt709;

constexpr float lumaWeights[3] = {kr, kg, kb};

// Lets these functions use AVX-512 while the rest of the build does not. Each helper needs it too,
// since a helper can only be inlined into a caller whose target covers its own.
#define AVX512_KERNEL __attribute__((target("avx512f,avx2,fma")))

// Coefficient k of each lane's piece.
AVX512_KERNEL inline __m512 coefficient(const PolynomialPieces& p, int k, __m512i piece) {
    // The two halves of the coefficients fill two registers. The permute reads the low four bits
    // of an index as the element and the next bit as the register, so piece 19 is element 3 of the
    // second half. The loads are aligned ones and fault unless the array starts on a 64-byte
    // boundary.
    const float* c = p.c[static_cast<size_t>(k)].data();
    return _mm512_permutex2var_ps(_mm512_load_ps(c), piece, _mm512_load_ps(c + PolynomialPieces::count / 2));
}

// The polynomial of each lane's piece at t.
AVX512_KERNEL inline __m512 evaluated(const PolynomialPieces& p, __m512i piece, __m512 t) {
    // Horner's scheme from the highest coefficient down: one permute and one fused multiply-add a
    // degree.
    __m512 value = coefficient(p, PolynomialPieces::degree, piece);
    for (int k = PolynomialPieces::degree - 1; k >= 0; --k) value = _mm512_fmadd_ps(value, t, coefficient(p, k, piece));
    return value;
}

// The pieces divide signal 0 to 1 evenly, the whole part of signal × count being the piece and the
// rest t. Signal 1 would land one piece past the end; the minimum turns it into the last piece at
// t = 1.
AVX512_KERNEL inline __m512 ofSignal(const PolynomialPieces& p, __m512 signal) {
    const __m512 count = _mm512_set1_ps(PolynomialPieces::count);
    const __m512 at = _mm512_mul_ps(_mm512_min_ps(_mm512_max_ps(signal, _mm512_setzero_ps()), _mm512_set1_ps(1)), count);
    const __m512i piece = _mm512_min_epi32(_mm512_cvttps_epi32(at), _mm512_set1_epi32(PolynomialPieces::count - 1));
    return evaluated(p, piece, _mm512_sub_ps(at, _mm512_cvtepi32_ps(piece)));
}

// Takes the piece from the float's own bits: exponent and leading mantissa bits number it, the
// remaining mantissa bits scale to t. Pieces therefore widen with the light. A set sign bit makes
// the shifted word negative, so negative light counts as below the first piece.
AVX512_KERNEL inline __m512 ofLight(const PolynomialPieces& p, __m512 light) {
    const __m512i word = _mm512_castps_si512(light);
    const __m512i piece = _mm512_sub_epi32(_mm512_srai_epi32(word, static_cast<unsigned>(p.shift)), _mm512_set1_epi32(p.base));
    __m512 t = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(word, _mm512_set1_epi32(p.fraction))),
                             _mm512_set1_ps(p.tScale));
    // Both masks come from the piece before it is held in range. Outside the range t goes to the
    // near end, so the function keeps its end value instead of running the polynomial on beyond
    // it.
    const __mmask16 below = _mm512_cmplt_epi32_mask(piece, _mm512_setzero_si512());
    const __mmask16 above = _mm512_cmpgt_epi32_mask(piece, _mm512_set1_epi32(PolynomialPieces::count - 1));
    t = _mm512_mask_mov_ps(_mm512_mask_mov_ps(t, below, _mm512_setzero_ps()), above, _mm512_set1_ps(1));
    const __m512i held = _mm512_min_epi32(_mm512_max_epi32(piece, _mm512_setzero_si512()),
                                          _mm512_set1_epi32(PolynomialPieces::count - 1));
    return evaluated(p, held, t);
}

// Encodes the magnitude and puts the sign back, so that a component below zero, a colour outside
// BT.709, is still negative when the compression measures it.
AVX512_KERNEL inline __m512 encodedSigned(const PolynomialPieces& encoding, __m512 light) {
    const __m512i sign = _mm512_set1_epi32(INT32_MIN);
    const __m512i bits = _mm512_castps_si512(light);
    const __m512 magnitude = ofLight(encoding, _mm512_castsi512_ps(_mm512_andnot_si512(sign, bits)));
    return _mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(magnitude), _mm512_and_si512(sign, bits)));
}

// Weights stand in the order red, green, blue; this serves the matrix rows as well as both
// luminance sums.
AVX512_KERNEL inline __m512 weighted(const float* weights, __m512 r, __m512 g, __m512 b) {
    return _mm512_fmadd_ps(_mm512_set1_ps(weights[2]), b,
                           _mm512_fmadd_ps(_mm512_set1_ps(weights[1]), g, _mm512_mul_ps(_mm512_set1_ps(weights[0]), r)));
}

AVX512_KERNEL inline __m512 held(__m512 value, float low, float high) {
    return _mm512_min_ps(_mm512_max_ps(value, _mm512_set1_ps(low)), _mm512_set1_ps(high));
}

AVX512_KERNEL inline __m512 compressed(__m512 component, __m512 brightest, __m512 inverseBrightest, float inverseSpanOf) {
    const __m512 kept = _mm512_set1_ps(threshold);
    const __m512 distance = _mm512_mul_ps(_mm512_sub_ps(brightest, component), inverseBrightest);
    const __m512 over = _mm512_sub_ps(distance, kept);
    const __m512 squeezed =
        _mm512_add_ps(kept, _mm512_div_ps(over, _mm512_fmadd_ps(over, _mm512_set1_ps(inverseSpanOf), _mm512_set1_ps(1))));
    // Both forms are computed for all lanes, and the mask drops the squeezed one where it does not
    // apply.
    const __m512 chosen = _mm512_mask_mov_ps(distance, _mm512_cmp_ps_mask(over, _mm512_setzero_ps(), _CMP_GT_OQ), squeezed);
    // Black (brightest at or below zero) has no distance: only negatives go.
    const __m512 result = _mm512_mask_mov_ps(component, _mm512_cmp_ps_mask(brightest, _mm512_setzero_ps(), _CMP_GT_OQ),
                                             _mm512_fnmadd_ps(chosen, brightest, brightest));
    return held(result, 0, 1);
}

}  // namespace

// Must test the same features that AVX512_KERNEL names. The static asks the processor once.
bool hasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") &&
                            __builtin_cpu_supports("fma");
    return has;
}

AVX512_KERNEL int toneRowAvx512(const ToneRows& rows, const uint16_t* luma, const float* cb, const float* cr, int width,
                                uint8_t* lumaOut, float* chromaOut) {
    const SourceLight& light = rows.light;
    const auto& m = light.toBt709;
    int x = 0;
    // Only whole groups of sixteen: a width of 40 returns 32, a width under 16 returns 0.
    for (; x + 16 <= width; x += 16) {
        const __m512 words = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x))));
        const __m512 y = _mm512_mul_ps(_mm512_sub_ps(words, _mm512_set1_ps(light.lumaOffset)), _mm512_set1_ps(light.lumaScale));
        const __m512 blue = _mm512_loadu_ps(cb + x), red = _mm512_loadu_ps(cr + x);
        // Chroma is added to luma while both are still signal; decoding to light comes after and
        // holds sums outside 0 to 1.
        __m512 r = ofSignal(light.decodePieces, _mm512_fmadd_ps(red, _mm512_set1_ps(light.crToR), y));
        __m512 g = ofSignal(light.decodePieces, _mm512_fmadd_ps(red, _mm512_set1_ps(light.crToG),
                                                                _mm512_fmadd_ps(blue, _mm512_set1_ps(light.cbToG), y)));
        __m512 b = ofSignal(light.decodePieces, _mm512_fmadd_ps(blue, _mm512_set1_ps(light.cbToB), y));
        if (light.hlg) {
            // The gain depends on the luminance of all three decoded components and multiplies
            // them alike, which keeps their proportions.
            const __m512 gain = ofLight(light.gainPieces, weighted(light.luminance.data(), r, g, b));
            r = _mm512_mul_ps(r, gain), g = _mm512_mul_ps(g, gain), b = _mm512_mul_ps(b, gain);
        }
        __m512 r709 = weighted(&m[0], r, g, b), g709 = weighted(&m[3], r, g, b), b709 = weighted(&m[6], r, g, b);
        // Below the knee the curve keeps light as it is: sixteen pixels all under
        // it skip the ratio (SDR-graded pictures, shadows and mid-tones).
        const __m512 brightestLight = _mm512_max_ps(_mm512_max_ps(r709, g709), b709);
        if (_mm512_cmp_ps_mask(brightestLight, _mm512_set1_ps(rows.keptBelow), _CMP_LT_OQ) != 0xffff) {
            const __m512 ratio = ofLight(rows.ratioPieces, brightestLight);
            r709 = _mm512_mul_ps(r709, ratio), g709 = _mm512_mul_ps(g709, ratio), b709 = _mm512_mul_ps(b709, ratio);
        }
        r709 = encodedSigned(rows.encodingPieces, r709);
        g709 = encodedSigned(rows.encodingPieces, g709);
        b709 = encodedSigned(rows.encodingPieces, b709);
        const __m512 brightest = _mm512_max_ps(_mm512_max_ps(r709, g709), b709);
        const __m512 darkest = _mm512_min_ps(_mm512_min_ps(r709, g709), b709);
        // Most pixels lie well inside the gamut: only the sixteen that hold one
        // beyond the threshold pay for the compression and its divisions.
        if (_mm512_cmp_ps_mask(darkest, _mm512_mul_ps(brightest, _mm512_set1_ps(1 - threshold)), _CMP_GE_OQ) == 0xffff) {
            // No component lies farther than the threshold here, so compressed would leave each as
            // it is and only the clamp remains.
            r709 = held(r709, 0, 1), g709 = held(g709, 0, 1), b709 = held(b709, 0, 1);
        } else {
            // One reciprocal serves all three components. It is infinite where brightest is 0, but
            // compressed discards the result in those lanes.
            const __m512 inverseBrightest = _mm512_div_ps(_mm512_set1_ps(1), brightest);
            r709 = compressed(r709, brightest, inverseBrightest, inverseSpans[0]);
            g709 = compressed(g709, brightest, inverseBrightest, inverseSpans[1]);
            b709 = compressed(b709, brightest, inverseBrightest, inverseSpans[2]);
        }
        const __m512 lumaSignal = weighted(lumaWeights, r709, g709, b709);
        // Signal 0 becomes code 16 and 1 becomes 235; 0.5 gives 125.5, which the added half and
        // the truncation turn into 126.
        const __m512 codes = held(_mm512_fmadd_ps(lumaSignal, _mm512_set1_ps(219), _mm512_set1_ps(16)), 16, 235);
        const __m512i whole = _mm512_cvttps_epi32(_mm512_add_ps(codes, _mm512_set1_ps(0.5f)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaOut + x), _mm512_cvtusepi32_epi8(whole));
        // Chroma stays in floats because chromaRow still has to filter it across two rows. Cr
        // starts width floats after Cb, whatever x is.
        _mm512_storeu_ps(chromaOut + x, _mm512_mul_ps(_mm512_sub_ps(b709, lumaSignal), _mm512_set1_ps(cbScale)));
        _mm512_storeu_ps(chromaOut + width + x, _mm512_mul_ps(_mm512_sub_ps(r709, lumaSignal), _mm512_set1_ps(crScale)));
    }
    return x;
}

#else

// With 0 pixels done, the caller's loops take the whole row.
bool hasAvx512() { return false; }
int toneRowAvx512(const ToneRows&, const uint16_t*, const float*, const float*, int, uint8_t*, float*) { return 0; }

#endif

}  // namespace media::av
