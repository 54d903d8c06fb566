// The 8-bit 4:2:0 split of RGB rows, one body for every instruction set: Highway
// compiles this file once per target it dispatches to (foreach_target.h includes
// it again for each) and picks the widest the processor has at the first call.
//
// Each lane holds one pixel's four bytes. The products are 16-bit by 16-bit with
// 32-bit sums (pmaddwd on x86), two to a lane: the even bytes (0 and 2) in one
// step, the odd ones (1 and alpha, whose weight is 0) in another. Luma's weight
// for byte 1 is above what 16 signed bits hold, so it is taken as 2^15 plus the
// rest: the 2^15 part is byte 1 shifted into place. A pair's bytes are summed in
// the 64-bit lane that holds both pixels before the colour weights apply, as the
// plain loop sums them; all of it is integer arithmetic, so the results are the
// plain loop's to the bit.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "media/av/convert/rgb_pairs_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "media/av/convert/rgb_pairs_vector.h"

HWY_BEFORE_NAMESPACE();
namespace media::av {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// Highway's one-lane target would only be the plain loop with extra steps (and has
// no 16-bit halves of a 32-bit lane): the plain loop does the whole row.
int splitPairs8Lanes(const uint8_t*, int, const ByteWeights&, uint8_t*, float*, float*) { return 0; }
#else
using Pixels = hn::ScalableTag<uint32_t>;  // one pixel a lane
using Ints = hn::RebindToSigned<Pixels>;
using Halves = hn::Repartition<int16_t, Ints>;
using Pairs = hn::Repartition<uint64_t, Pixels>;  // two pixels a lane
using Floats = hn::Rebind<float, Ints>;
using Bytes = hn::Rebind<uint8_t, Ints>;
using VI = hn::Vec<Ints>;
using VH = hn::Vec<Halves>;

constexpr int32_t lowUnit = 1 << 15;  // of byte 1's luma weight, the part added by a shift

bool fitsHalf(int32_t value) { return value >= -32768 && value <= 32767; }

// low for each lane's low 16 bits, high for its high 16 bits.
HWY_INLINE VH weightPair(int32_t low, int32_t high) {
    const uint32_t both = static_cast<uint32_t>(high) << 16 | (static_cast<uint32_t>(low) & 0xFFFF);
    return hn::BitCast(Halves(), hn::Set(Ints(), static_cast<int32_t>(both)));
}

// Per 32-bit lane: its low half times the weights' low half plus its high half
// times their high half.
HWY_INLINE VI dot(VI values, VH weights) {
    const Ints d;
    VI upper = hn::Zero(d);
    const VI lower = hn::ReorderWidenMulAccumulate(d, hn::BitCast(Halves(), values), weights, hn::Zero(d), upper);
    return hn::RearrangeToOddPlusEven(lower, upper);
}

// The luma of a vector of pixels, and the colour-difference sums of its pairs in
// the even lanes of cb and cr (the odd lanes hold nothing of use). Inlined into
// the loop, whose broadcasts of the weights the compiler then makes once. (SVE's
// vectors have no size until run time and cannot be kept in a struct.)
HWY_INLINE void splitVector(hn::Vec<Pixels> pixels, const ByteWeights& w, VI& luma, VI& cb, VI& cr) {
    const Pixels d;
    const auto lowBytes = hn::Set(d, 0x00FF00FFu);
    const auto evenBytes = hn::And(pixels, lowBytes);                   // bytes 0 and 2
    const auto oddBytes = hn::And(hn::ShiftRight<8>(pixels), lowBytes);  // byte 1 and alpha
    const VI byte1Part = hn::BitCast(Ints(), hn::And(hn::ShiftLeft<7>(pixels), hn::Set(d, 0xFFu << 15)));
    const VI lumaSum = hn::Add(hn::Add(dot(hn::BitCast(Ints(), evenBytes), weightPair(w.y[0], w.y[2])),
                                       dot(hn::BitCast(Ints(), oddBytes), weightPair(w.y[1] - lowUnit, 0))),
                               hn::Add(byte1Part, hn::Set(Ints(), w.lumaOffset)));
    luma = hn::ShiftRight<16>(lumaSum);

    const Pairs dp;
    const auto evenPairs = hn::BitCast(dp, evenBytes);
    const auto oddPairs = hn::BitCast(dp, oddBytes);
    const VI evenSums = hn::BitCast(Ints(), hn::Add(evenPairs, hn::ShiftRight<32>(evenPairs)));
    const VI oddSums = hn::BitCast(Ints(), hn::Add(oddPairs, hn::ShiftRight<32>(oddPairs)));
    cb = hn::Add(dot(evenSums, weightPair(w.u[0], w.u[2])), dot(oddSums, weightPair(w.u[1], 0)));
    cr = hn::Add(dot(evenSums, weightPair(w.v[0], w.v[2])), dot(oddSums, weightPair(w.v[1], 0)));
}

int splitPairs8Lanes(const uint8_t* HWY_RESTRICT pixels, int pairs, const ByteWeights& given,
                     uint8_t* HWY_RESTRICT luma, float* HWY_RESTRICT cb, float* HWY_RESTRICT cr) {
    // A copy of its own: a store through the byte pointer may change any memory
    // for all the compiler knows, so weights read through the reference would be
    // read and broadcast again at every step of the loop (a fifth of its time).
    const ByteWeights w = given;
    const bool fit = fitsHalf(w.y[0]) && fitsHalf(w.y[1] - lowUnit) && fitsHalf(w.y[2]) && fitsHalf(w.u[0]) &&
                     fitsHalf(w.u[1]) && fitsHalf(w.u[2]) && fitsHalf(w.v[0]) && fitsHalf(w.v[1]) && fitsHalf(w.v[2]);
    if (!fit) return 0;
    const Pixels d;
    const Ints di;
    const Floats df;
    const auto halfUnit = hn::Set(df, 1.0f / (1 << 17));  // a pair's mean, in code values
    const int lanes = static_cast<int>(hn::Lanes(d));
    // Two vectors of pixels a step: as many pairs as one vector has lanes.
    int pair = 0;
    for (; pair + lanes <= pairs; pair += lanes) {
        const auto* words = reinterpret_cast<const uint32_t*>(pixels + 8 * static_cast<ptrdiff_t>(pair));
        VI lumaA, cbA, crA, lumaB, cbB, crB;
        splitVector(hn::LoadU(d, words), w, lumaA, cbA, crA);
        splitVector(hn::LoadU(d, words + lanes), w, lumaB, cbB, crB);
        hn::StoreU(hn::DemoteTo(Bytes(), lumaA), Bytes(), luma + 2 * pair);
        hn::StoreU(hn::DemoteTo(Bytes(), lumaB), Bytes(), luma + 2 * pair + lanes);
        hn::StoreU(hn::Mul(hn::ConvertTo(df, hn::ConcatEven(di, cbB, cbA)), halfUnit), df, cb + pair);
        hn::StoreU(hn::Mul(hn::ConvertTo(df, hn::ConcatEven(di, crB, crA)), halfUnit), df, cr + pair);
    }
    return pair;
}
#endif

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace media::av
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace media::av {

HWY_EXPORT(splitPairs8Lanes);

int splitPairs8Vector(const uint8_t* pixels, int pairs, const ByteWeights& weights, uint8_t* luma, float* cb,
                      float* cr) {
    return HWY_DYNAMIC_DISPATCH(splitPairs8Lanes)(pixels, pairs, weights, luma, cb, cr);
}

}  // namespace media::av
#endif
