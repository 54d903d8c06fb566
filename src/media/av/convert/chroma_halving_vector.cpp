// Chroma halving, one body for every instruction set: Highway compiles this file
// once per target it dispatches to (foreach_target.h includes it again for each)
// and picks the widest the processor has at the first call.
// Its float sums must come out as the plain loop's to the bit, so products and
// sums stay separate operations: the build compiles this file (and the plain
// loop's) with -ffp-contract=off, or the targets that have fused multiply-adds
// would round once where the plain loop rounds twice.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "media/av/convert/chroma_halving_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "media/av/convert/chroma_halving_vector.h"

HWY_BEFORE_NAMESPACE();
namespace media::av {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// Highway's one-lane target would be the plain loop with extra steps: the plain
// loop does the whole row, and the tests compare every other target with it.
int halveDownStore8Lanes(const float* const*, int, const float*, float, uint8_t*) { return 0; }
int halveAcrossLanes(const float*, const float*, int, const float*, float*) { return 0; }
int dealPairsLanes(const float*, int, float*, float*) { return 0; }
#else
int halveDownStore8Lanes(const float* const* HWY_RESTRICT rows, int width, const float* HWY_RESTRICT taps,
                         float centre, uint8_t* HWY_RESTRICT out) {
    const hn::ScalableTag<float> d;
    const hn::Rebind<int32_t, decltype(d)> di;
    const hn::Rebind<uint8_t, decltype(d)> du8;
    const auto t0 = hn::Set(d, taps[0]), t1 = hn::Set(d, taps[1]), t2 = hn::Set(d, taps[2]), t3 = hn::Set(d, taps[3]);
    const auto middle = hn::Set(d, centre), lowest = hn::Zero(d), highest = hn::Set(d, 255.0f);
    const float *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4], *r5 = rows[5],
                *r6 = rows[6], *r7 = rows[7];
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto pair = [&](const float* a, const float* b, int x) {
        return hn::Add(hn::LoadU(d, a + x), hn::LoadU(d, b + x));
    };
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        auto sum = hn::Mul(t0, pair(r0, r7, x));
        sum = hn::Add(sum, hn::Mul(t1, pair(r1, r6, x)));
        sum = hn::Add(sum, hn::Mul(t2, pair(r2, r5, x)));
        sum = hn::Add(sum, hn::Mul(t3, pair(r3, r4, x)));
        const auto code = hn::Min(hn::Max(hn::Add(sum, middle), lowest), highest);
        hn::StoreU(hn::DemoteTo(du8, hn::ConvertTo(di, code)), du8, out + x);
    }
    return x;
}

int halveAcrossLanes(const float* HWY_RESTRICT even, const float* HWY_RESTRICT odd, int half,
                     const float* HWY_RESTRICT taps, float* HWY_RESTRICT out) {
    const hn::ScalableTag<float> d;
    const auto t0 = hn::Set(d, taps[0]), t1 = hn::Set(d, taps[1]), t2 = hn::Set(d, taps[2]), t3 = hn::Set(d, taps[3]);
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto pair = [&](const float* a, int at, const float* b, int bt) {
        return hn::Add(hn::LoadU(d, a + at), hn::LoadU(d, b + bt));
    };
    int i = 0;
    for (; i + lanes <= half; i += lanes) {
        auto sum = hn::Mul(t0, pair(odd, i - 2, even, i + 2));
        sum = hn::Add(sum, hn::Mul(t1, pair(even, i - 1, odd, i + 1)));
        sum = hn::Add(sum, hn::Mul(t2, pair(odd, i - 1, even, i + 1)));
        sum = hn::Add(sum, hn::Mul(t3, pair(even, i, odd, i)));
        hn::StoreU(sum, d, out + i);
    }
    return i;
}

int dealPairsLanes(const float* HWY_RESTRICT full, int pairs, float* HWY_RESTRICT even, float* HWY_RESTRICT odd) {
    const hn::ScalableTag<float> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int i = 0;
    for (; i + lanes <= pairs; i += lanes) {
        hn::Vec<decltype(d)> evens, odds;
        hn::LoadInterleaved2(d, full + 2 * static_cast<ptrdiff_t>(i), evens, odds);
        hn::StoreU(evens, d, even + i);
        hn::StoreU(odds, d, odd + i);
    }
    return i;
}
#endif

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace media::av
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace media::av {

HWY_EXPORT(halveDownStore8Lanes);
HWY_EXPORT(halveAcrossLanes);
HWY_EXPORT(dealPairsLanes);

int halveDownStore8Vector(const float* const rows[8], int width, const float taps[4], float centre, uint8_t* out) {
    return HWY_DYNAMIC_DISPATCH(halveDownStore8Lanes)(rows, width, taps, centre, out);
}

int halveAcrossVector(const float* even, const float* odd, int half, const float taps[4], float* out) {
    return HWY_DYNAMIC_DISPATCH(halveAcrossLanes)(even, odd, half, taps, out);
}

int dealPairsVector(const float* full, int pairs, float* even, float* odd) {
    return HWY_DYNAMIC_DISPATCH(dealPairsLanes)(full, pairs, even, odd);
}

}  // namespace media::av
#endif
