// The tone mapper's row loops, one body for every instruction set: Highway
// compiles this file once per target it dispatches to (foreach_target.h includes
// it again for each) and picks the widest the processor has at the first call.
// Each loop computes what its plain form in tone_rows.cpp computes, to a small
// fraction of a code.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "media/av/image/tone_rows_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "media/av/image/bt709_output.h"
#include "media/av/image/tone_rows_vector.h"

HWY_BEFORE_NAMESPACE();
namespace media::av {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using namespace bt709;

using Floats = hn::ScalableTag<float>;
using Ints = hn::RebindToSigned<Floats>;
using Words = hn::Rebind<uint16_t, Floats>;
using Bytes = hn::Rebind<uint8_t, Floats>;
using VF = hn::Vec<Floats>;
using VI = hn::Vec<Ints>;

// Highway's one-lane target would only be the plain loop with extra steps: there
// the plain loops do the whole row.
constexpr bool vectors = HWY_TARGET != HWY_SCALAR;

// The numbers the tone loop reads, copied out of the tables and pieces once a
// row into locals: the row's stores could alias their fields, and the compiler
// would read them again (and redo what follows from them) for every vector.
struct LightFunction {
    // The table's entry = clamp((word >> tableShift) - tableBase, 0, tableLast).
    const float* table;
    int tableShift;
    int32_t tableBase, tableLast;
    // The pieces' (see PolynomialPieces); span = 2^(23 - shift).
    const PolynomialPieces* pieces;
    int shift;
    int32_t fraction;
    float from, under, to, span;
    bool flatAtTop;
};

LightFunction lightFunction(const LightTable& table, const PolynomialPieces& pieces) {
    return {.table = table.data(),
            .tableShift = table.shift,
            .tableBase = table.base,
            .tableLast = table.last,
            .pieces = &pieces,
            .shift = pieces.shift,
            .fraction = pieces.fraction,
            .from = pieces.from,
            .under = pieces.under,
            .to = pieces.to,
            .span = static_cast<float>(1 << (23 - pieces.shift)),
            .flatAtTop = pieces.flatAtTop};
}

struct Source {
    float lumaOffset, lumaScale, crToR, cbToG, crToG, cbToB;
    const float* decode;
    const PolynomialPieces* decodePieces;
    bool hlg;
    float luminance[3];
    LightFunction gain;
    float toBt709[9];
};

struct Row {
    Source light;
    LightFunction encoding, ratios;
    float keptBelow;
};

// Float to integer, truncated, of values known to fit: x86's conversion alone,
// where Highway's ConvertTo also mends values beyond the integers' range.
HWY_INLINE VI truncated(VF value) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    return VI{_mm512_cvttps_epi32(value.raw)};
#elif HWY_TARGET == HWY_AVX2
    return VI{_mm256_cvttps_epi32(value.raw)};
#elif HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3
    return VI{_mm_cvttps_epi32(value.raw)};
#else
    return hn::ConvertTo(Ints(), value);
#endif
}

HWY_INLINE VF held(VF value, float low, float high) {
    const Floats d;
    return hn::Min(hn::Max(value, hn::Set(d, low)), hn::Set(d, high));
}

// AVX-512 holds a function's 32 polynomial pieces in two registers a coefficient
// and picks each lane's piece with one permute, where the other targets load
// table entries lane by lane: fewer loads than lanes on the widest vectors.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
constexpr bool piecesInRegisters = true;

using Coefficients = std::array<std::array<float, PolynomialPieces::count>, PolynomialPieces::degree + 1>;

// Coefficient k of each lane's piece, by the low five bits of index. Highway
// 1.0.3 has no lookup across two registers (TwoTablesLookupLanes came later), so
// this is AVX-512's own permute; its one-register lookup would take two and a
// blend.
HWY_INLINE VF coefficient(const Coefficients& c, int k, VI index) {
    const Floats d;
    const float* table = c[static_cast<size_t>(k)].data();
    return VF{_mm512_permutex2var_ps(hn::Load(d, table).raw, index.raw,
                                     hn::Load(d, table + PolynomialPieces::count / 2).raw)};
}

// The polynomial of each lane's piece at t.
HWY_INLINE VF evaluated(const Coefficients& c, VI index, VF t) {
    VF value = coefficient(c, PolynomialPieces::degree, index);
    for (int k = PolynomialPieces::degree - 1; k >= 0; --k) value = hn::MulAdd(value, t, coefficient(c, k, index));
    return value;
}

// Light pieces at light already held to their span, from 2^lowest up to just
// under the top: 2^lowest is piece 0 at t = 0, which light below it takes too,
// and just under the top is the last piece, which light above takes at t = 1.
// The word's bits name the piece (the coefficients are held in their order) and
// its low shift bits are t: put under 1.0's exponent they make 1 + t / span, and
// that times span, less span, is t exactly. magnitude: the light before it was
// held, which tells the lanes above the top.
HWY_INLINE VF ofHeldLight(const LightFunction& f, VF held, VF magnitude) {
    const Floats d;
    const Ints di;
    const VI word = hn::BitCast(di, held);
    const VI index = hn::ShiftRightSame(word, f.shift);
    const VF fraction = hn::BitCast(d, hn::Or(hn::And(word, hn::Set(di, f.fraction)), hn::Set(di, 0x3f800000)));
    VF t = hn::MulAdd(fraction, hn::Set(d, f.span), hn::Set(d, -f.span));
    // A flat last piece gives the value above the top at any t.
    if (!f.flatAtTop) t = hn::IfThenElse(hn::Ge(magnitude, hn::Set(d, f.to)), hn::Set(d, 1), t);
    return evaluated(f.pieces->byWord, index, t);
}

// Light pieces at light of any sign.
HWY_INLINE VF piecesOfLight(const LightFunction& f, VF light) {
    const Floats d;
    return ofHeldLight(f, hn::Min(hn::Max(light, hn::Set(d, f.from)), hn::Set(d, f.under)), light);
}

// Light pieces at the magnitude of light.
HWY_INLINE VF piecesOfMagnitude(const LightFunction& f, VF light) {
    const Floats d;
    // The larger magnitude of light and 2^lowest, in one instruction (VRANGEPS:
    // the greater absolute value, its sign bit cleared).
    const VF atLeastFrom{_mm512_range_ps(light.raw, hn::Set(d, f.from).raw, 0x0b)};
    return ofHeldLight(f, hn::Min(atLeastFrom, hn::Set(d, f.under)), hn::Abs(light));
}

// Signal pieces at the signal times their count, so that it is the piece and t.
HWY_INLINE VF piecesOfSignal(const PolynomialPieces& p, VF signal) {
    const Floats d;
    const Ints di;
    const VF at = held(signal, 0, PolynomialPieces::count);
    const VI piece = hn::Min(truncated(at), hn::Set(di, PolynomialPieces::count - 1));
    return evaluated(p.c, piece, hn::Sub(at, hn::ConvertTo(d, piece)));
}
#else
constexpr bool piecesInRegisters = false;

// Never called: the branches that would are discarded.
HWY_INLINE VF piecesOfLight(const LightFunction&, VF) { return hn::Zero(Floats()); }
HWY_INLINE VF piecesOfMagnitude(const LightFunction&, VF) { return hn::Zero(Floats()); }
HWY_INLINE VF piecesOfSignal(const PolynomialPieces&, VF) { return hn::Zero(Floats()); }
#endif

// Table entries by index, one load a lane. A gather instruction would do it in
// one, but on processors with the gather-sampling mitigation AVX2's costs some 33
// cycles (measured: 12.8 ns each), three times what eight plain loads cost.
HWY_INLINE VF entries(const float* table, VI at) {
    const Floats d;
    const Ints di;
    HWY_ALIGN int32_t index[HWY_MAX_BYTES / sizeof(int32_t)];
    HWY_ALIGN float value[HWY_MAX_BYTES / sizeof(float)];
    hn::Store(at, di, index);
    for (size_t lane = 0; lane < hn::Lanes(d); ++lane) value[lane] = table[index[lane]];
    return hn::Load(d, value);
}

// A function of light at light of any sign (below 2^lowest, zero and negative
// light take the first entry or piece).
HWY_INLINE VF ofLight(const LightFunction& f, VF light) {
    if constexpr (piecesInRegisters) return piecesOfLight(f, light);
    const Ints di;
    VI at = hn::Sub(hn::ShiftRightSame(hn::BitCast(di, light), f.tableShift), hn::Set(di, f.tableBase));
    at = hn::Min(hn::Max(at, hn::Zero(di)), hn::Set(di, f.tableLast));
    return entries(f.table, at);
}

// The source signal (0..1, held there) to light. With pieces in registers the
// signal comes scaled by their count (sourceLight folds it into its terms).
HWY_INLINE VF decoded(const Source& light, VF signal) {
    if constexpr (piecesInRegisters) return piecesOfSignal(*light.decodePieces, signal);
    const Floats d;
    const float steps = static_cast<float>(SourceLight::signalSteps);
    const VF at = held(hn::MulAdd(signal, hn::Set(d, steps), hn::Set(d, 0.5f)), 0, steps);
    return entries(light.decode, truncated(at));
}

// The encoding of light's magnitude, light's sign kept.
HWY_INLINE VF encodedSigned(const Row& rows, VF light) {
    const Floats d;
    const VF sign = hn::SignBit(d);
    const VF magnitude = piecesInRegisters ? piecesOfMagnitude(rows.encoding, light)
                                           : ofLight(rows.encoding, hn::AndNot(sign, light));
    return hn::Or(magnitude, hn::And(sign, light));
}

HWY_INLINE VF weighted(const float* weights, VF r, VF g, VF b) {
    const Floats d;
    return hn::MulAdd(hn::Set(d, weights[2]), b, hn::MulAdd(hn::Set(d, weights[1]), g, hn::Mul(hn::Set(d, weights[0]), r)));
}

HWY_INLINE VF compressed(VF component, VF brightest, VF inverseBrightest, float inverseSpanOf) {
    const Floats d;
    const VF kept = hn::Set(d, threshold);
    const VF distance = hn::Mul(hn::Sub(brightest, component), inverseBrightest);
    const VF over = hn::Sub(distance, kept);
    const VF squeezed = hn::Add(kept, hn::Div(over, hn::MulAdd(over, hn::Set(d, inverseSpanOf), hn::Set(d, 1))));
    const VF chosen = hn::IfThenElse(hn::Gt(over, hn::Zero(d)), squeezed, distance);
    // Black (brightest at or below zero) has no distance: only negatives go.
    const VF result = hn::IfThenElse(hn::Gt(brightest, hn::Zero(d)), hn::NegMulAdd(chosen, brightest, brightest), component);
    return held(result, 0, 1);
}

// Codes offset + value × scale, held to 16..highest and rounded, as bytes.
HWY_INLINE hn::Vec<Bytes> codes(VF value, float offset, float scale, float highest) {
    const Floats d;
    const VF code = held(hn::MulAdd(value, hn::Set(d, scale), hn::Set(d, offset)), 16, highest);
    const VI rounded = truncated(hn::Add(code, hn::Set(d, 0.5f)));
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    // Codes fit a byte: its low byte is it, in one instruction.
    return hn::Vec<Bytes>{_mm512_cvtepi32_epi8(rounded.raw)};
#else
    return hn::DemoteTo(Bytes(), rounded);
#endif
}

HWY_INLINE VF widened(const uint16_t* words) {
    return hn::ConvertTo(Floats(), hn::PromoteTo(Ints(), hn::LoadU(Words(), words)));
}

// What sourceLight reads of light. Its signals come as decoded() takes them:
// times the count of pieces for the pieces in registers. Each term scaled by a
// power of two gives the sum scaled by it, rounded alike (nothing here comes near
// the floats' ends).
Source source(const SourceLight& light) {
    const float scale = piecesInRegisters ? PolynomialPieces::count : 1;
    Source source{.lumaOffset = light.lumaOffset,
                  .lumaScale = light.lumaScale * scale,
                  .crToR = light.crToR * scale,
                  .cbToG = light.cbToG * scale,
                  .crToG = light.crToG * scale,
                  .cbToB = light.cbToB * scale,
                  .decode = light.decode.data(),
                  .decodePieces = &light.decodePieces,
                  .hlg = light.hlg,
                  .luminance = {},
                  .gain = lightFunction(light.gain, light.gainPieces),
                  .toBt709 = {}};
    for (int c = 0; c < 3; ++c) source.luminance[c] = light.luminance[static_cast<size_t>(c)];
    for (int entry = 0; entry < 9; ++entry) source.toBt709[entry] = light.toBt709[static_cast<size_t>(entry)];
    return source;
}

// The steps of SourceLight::light, on a vector of pixels. Colours pass by
// reference: SVE's vectors have no size and cannot sit in a struct.
//
// The signal of each component, decoded to light.
HWY_INLINE void decodedSignal(const Source& light, const uint16_t* luma, const float* cb, const float* cr, VF& r,
                              VF& g, VF& b) {
    const Floats d;
    const VF y = hn::Mul(hn::Sub(widened(luma), hn::Set(d, light.lumaOffset)), hn::Set(d, light.lumaScale));
    const VF blue = hn::LoadU(d, cb), red = hn::LoadU(d, cr);
    r = decoded(light, hn::MulAdd(red, hn::Set(d, light.crToR), y));
    g = decoded(light, hn::MulAdd(red, hn::Set(d, light.crToG), hn::MulAdd(blue, hn::Set(d, light.cbToG), y)));
    b = decoded(light, hn::MulAdd(blue, hn::Set(d, light.cbToB), y));
}

// That light as the display shows it (HLG's system gain), in BT.709 primaries.
HWY_INLINE void displayLight(const Source& light, VF& r, VF& g, VF& b) {
    if (light.hlg) {
        const VF gain = ofLight(light.gain, weighted(light.luminance, r, g, b));
        r = hn::Mul(r, gain), g = hn::Mul(g, gain), b = hn::Mul(b, gain);
    }
    const float* m = light.toBt709;
    const VF sourceR = r, sourceG = g, sourceB = b;
    r = weighted(&m[0], sourceR, sourceG, sourceB);
    g = weighted(&m[3], sourceR, sourceG, sourceB);
    b = weighted(&m[6], sourceR, sourceG, sourceB);
}

// The tone curve on the brightest component, the others scaled alike.
HWY_INLINE void toneMapped(const Row& rows, VF& r, VF& g, VF& b) {
    const Floats d;
    // Below the knee the curve keeps light as it is: a vector of pixels all under
    // it skips the ratio (SDR-graded pictures, shadows and mid-tones).
    const VF brightest = hn::Max(hn::Max(r, g), b);
    if (hn::AllTrue(d, hn::Lt(brightest, hn::Set(d, rows.keptBelow)))) return;
    const VF ratio = ofLight(rows.ratios, brightest);
    r = hn::Mul(r, ratio), g = hn::Mul(g, ratio), b = hn::Mul(b, ratio);
}

// Encoded for an SDR display.
HWY_INLINE void encoded(const Row& rows, VF& r, VF& g, VF& b) {
    r = encodedSigned(rows, r), g = encodedSigned(rows, g), b = encodedSigned(rows, b);
}

// The encoded colours outside BT.709 brought in.
HWY_INLINE void inGamut(VF& r, VF& g, VF& b) {
    const Floats d;
    const VF brightest = hn::Max(hn::Max(r, g), b);
    const VF darkest = hn::Min(hn::Min(r, g), b);
    // Most pixels lie well inside the gamut: only the vectors that hold one beyond
    // the threshold pay for the compression and its divisions. Inside, every
    // component is at least 3 % of the brightest, so none is below zero (a zero
    // may have either sign, which codes alike): only 1 holds them.
    if (hn::AllTrue(d, hn::Ge(darkest, hn::Mul(brightest, hn::Set(d, 1 - threshold))))) {
        const VF one = hn::Set(d, 1);
        r = hn::Min(r, one), g = hn::Min(g, one), b = hn::Min(b, one);
        return;
    }
    const VF inverseBrightest = hn::Div(hn::Set(d, 1), brightest);
    r = compressed(r, brightest, inverseBrightest, inverseSpans[0]);
    g = compressed(g, brightest, inverseBrightest, inverseSpans[1]);
    b = compressed(b, brightest, inverseBrightest, inverseSpans[2]);
}

}  // namespace

int toneRowLanes(const ToneRows& tables, const uint16_t* luma, const float* cb, const float* cr, int width,
                 uint8_t* lumaOut, float* chromaOut) {
    if constexpr (!vectors) return 0;
    const Row rows{source(tables.light), lightFunction(tables.encoding, tables.encodingPieces),
                   lightFunction(tables.ratios, tables.ratioPieces), tables.keptBelow};
    const Floats d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    constexpr float lumaWeights[3] = {kr, kg, kb};
    // The row in spans of up to 256 pixels, each in passes of one step through a
    // buffer of its light that the first cache level holds. A vector's whole way
    // is a chain of some 150 dependent steps, longer than the processor can look
    // ahead: it could not start on the next vector's until that one's was nearly
    // done. A pass's chains are short enough for several vectors' to overlap
    // (measured on AVX-512: the row took twice as long in one pass).
    constexpr int span = 256;
    HWY_ALIGN float light[3][span];
    int x = 0;
    while (x + lanes <= width) {
        // Whole vectors (SVE's may hold 12 lanes, say, where 256 is no multiple).
        const int count = std::min(span / lanes, (width - x) / lanes) * lanes;
        float *r = light[0], *g = light[1], *b = light[2];
        auto inPlace = [&](auto step) {
            for (int at = 0; at < count; at += lanes) {
                VF red = hn::Load(d, r + at), green = hn::Load(d, g + at), blue = hn::Load(d, b + at);
                step(red, green, blue);
                hn::Store(red, d, r + at), hn::Store(green, d, g + at), hn::Store(blue, d, b + at);
            }
        };
        for (int at = 0; at < count; at += lanes) {
            VF red, green, blue;
            decodedSignal(rows.light, luma + x + at, cb + x + at, cr + x + at, red, green, blue);
            hn::Store(red, d, r + at), hn::Store(green, d, g + at), hn::Store(blue, d, b + at);
        }
        inPlace([&](VF& red, VF& green, VF& blue) { displayLight(rows.light, red, green, blue); });
        inPlace([&](VF& red, VF& green, VF& blue) { toneMapped(rows, red, green, blue); });
        inPlace([&](VF& red, VF& green, VF& blue) { encoded(rows, red, green, blue); });
        for (int at = 0; at < count; at += lanes) {
            VF red = hn::Load(d, r + at), green = hn::Load(d, g + at), blue = hn::Load(d, b + at);
            inGamut(red, green, blue);
            const VF y = weighted(lumaWeights, red, green, blue);
            hn::StoreU(codes(y, 16, 219, 235), Bytes(), lumaOut + x + at);
            hn::StoreU(hn::Mul(hn::Sub(blue, y), hn::Set(d, cbScale)), d, chromaOut + x + at);
            hn::StoreU(hn::Mul(hn::Sub(red, y), hn::Set(d, crScale)), d, chromaOut + width + x + at);
        }
        x += count;
    }
    return x;
}

int chromaForRowLanes(const SourceLight& light, const uint16_t* near, const uint16_t* far, int width, float* out) {
    if constexpr (!vectors) return 0;
    const Floats d;
    const int lanes = static_cast<int>(hn::Lanes(d)), chromaWidth = (width + 1) / 2;
    const VF scale = hn::Set(d, light.chromaScale), half = hn::Set(d, 0.5f);
    const VF nearWeight = hn::Set(d, 0.75f), farWeight = hn::Set(d, 0.25f), middle = hn::Set(d, -32768);
    auto at = [&](int x) {
        return hn::Mul(hn::MulAdd(widened(near + x), nearWeight, hn::MulAdd(widened(far + x), farWeight, middle)), scale);
    };
    int x = 0;
    // Samples x..x + lanes are read, pixels 2x..2x + 2 lanes - 1 written.
    for (; x + lanes + 1 <= chromaWidth && 2 * (x + lanes) <= width; x += lanes) {
        const VF here = at(x);
        hn::StoreInterleaved2(here, hn::Mul(hn::Add(here, at(x + 1)), half), d, out + 2 * x);
    }
    return x;
}

int chromaRowLanes(const float* top, const float* bottom, int width, uint8_t* pairsOut) {
    if constexpr (!vectors) return 1;
    const Floats d;
    const int lanes = static_cast<int>(hn::Lanes(d)), chromaWidth = (width + 1) / 2;
    // One plane's blocks b..b + lanes - 1, left-sited: pixel 2b + 2i with a quarter
    // of each neighbour, 2b + 2i - 1 and 2b + 2i + 1 (the plain loop's sited()).
    auto sited = [&](const float* upper, const float* lower, int x) {
        VF upperHere, upperRight, lowerHere, lowerRight, upperLeft, lowerLeft, unused;
        hn::LoadInterleaved2(d, upper + x, upperHere, upperRight);
        hn::LoadInterleaved2(d, lower + x, lowerHere, lowerRight);
        hn::LoadInterleaved2(d, upper + x - 1, upperLeft, unused);
        hn::LoadInterleaved2(d, lower + x - 1, lowerLeft, unused);
        const VF sides = hn::Add(hn::Add(upperLeft, lowerLeft), hn::Add(upperRight, lowerRight));
        return hn::MulAdd(hn::Add(upperHere, lowerHere), hn::Set(d, 0.25f), hn::Mul(sides, hn::Set(d, 0.125f)));
    };
    // The first block has no left neighbour and the last ones may lack a right
    // one: the plain loop does those. Pixels 2b - 1..2b + 2 lanes - 1 are read.
    int block = 1;
    for (; block + lanes <= chromaWidth && 2 * (block + lanes) <= width; block += lanes) {
        const int x = 2 * block;
        hn::StoreInterleaved2(codes(sited(top, bottom, x), 128, 224, 240),
                              codes(sited(top + width, bottom + width, x), 128, 224, 240), Bytes(), pairsOut + x);
    }
    return block;
}

int64_t rowLanesTarget() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace media::av
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace media::av {

HWY_EXPORT(toneRowLanes);
HWY_EXPORT(chromaForRowLanes);
HWY_EXPORT(chromaRowLanes);
HWY_EXPORT(rowLanesTarget);

int toneRowVector(const ToneRows& rows, const uint16_t* luma, const float* cb, const float* cr, int width,
                  uint8_t* lumaOut, float* chromaOut) {
    return HWY_DYNAMIC_DISPATCH(toneRowLanes)(rows, luma, cb, cr, width, lumaOut, chromaOut);
}

int chromaForRowVector(const SourceLight& light, const uint16_t* near, const uint16_t* far, int width, float* out) {
    return HWY_DYNAMIC_DISPATCH(chromaForRowLanes)(light, near, far, width, out);
}

int chromaRowVector(const float* top, const float* bottom, int width, uint8_t* pairsOut) {
    return HWY_DYNAMIC_DISPATCH(chromaRowLanes)(top, bottom, width, pairsOut);
}

int64_t rowVectorTarget() { return HWY_DYNAMIC_DISPATCH(rowLanesTarget)(); }

}  // namespace media::av
#endif
