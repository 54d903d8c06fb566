// The 10-bit RGB row split, one body for every instruction set: Highway compiles
// this file once per target it dispatches to (foreach_target.h includes it again
// for each) and picks the widest the processor has at the first call.
//
// Each lane holds one pixel's four bytes. The 10-bit weights are above what 16
// signed bits hold, so the products are whole 32-bit ones; every sum is an
// integer, the plain loop's to the bit.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "media/av/convert/rgb_row_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "media/av/convert/rgb_row_vector.h"

HWY_BEFORE_NAMESPACE();
namespace media::av {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// Highway's one-lane target would be the plain loop with extra steps: the plain
// loop does the whole row, and the tests compare every other target with it.
int splitRow16Lanes(const uint8_t*, int, const ByteWeights&, int32_t, uint16_t*, float*, float*) { return 0; }
#else
int splitRow16Lanes(const uint8_t* HWY_RESTRICT pixels, int width, const ByteWeights& given, int32_t maxCode,
                    uint16_t* HWY_RESTRICT luma, float* HWY_RESTRICT cb, float* HWY_RESTRICT cr) {
    // A copy of its own: a store through a pointer may change any memory for all
    // the compiler knows, so weights read through the reference would be read
    // and broadcast again at every step of the loop.
    const ByteWeights w = given;
    const hn::ScalableTag<uint32_t> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::Rebind<float, decltype(di)> df;
    const hn::Rebind<uint16_t, decltype(di)> d16;
    const auto byteMask = hn::Set(d, 0xFFu);
    const auto weight = [&](int32_t value) { return hn::Set(di, value); };
    const auto y0 = weight(w.y[0]), y1 = weight(w.y[1]), y2 = weight(w.y[2]);
    const auto u0 = weight(w.u[0]), u1 = weight(w.u[1]), u2 = weight(w.u[2]);
    const auto v0 = weight(w.v[0]), v1 = weight(w.v[1]), v2 = weight(w.v[2]);
    const auto offset = weight(w.lumaOffset), lowest = hn::Zero(di), highest = weight(maxCode);
    const auto unit = hn::Set(df, 1.0f / (1 << 16));
    const int lanes = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        const auto words = hn::LoadU(d, reinterpret_cast<const uint32_t*>(pixels + 4 * static_cast<ptrdiff_t>(x)));
        const auto b0 = hn::BitCast(di, hn::And(words, byteMask));
        const auto b1 = hn::BitCast(di, hn::And(hn::ShiftRight<8>(words), byteMask));
        const auto b2 = hn::BitCast(di, hn::And(hn::ShiftRight<16>(words), byteMask));
        const auto lumaSum = hn::Add(hn::Add(hn::Mul(b0, y0), hn::Mul(b1, y1)), hn::Add(hn::Mul(b2, y2), offset));
        const auto code = hn::Min(hn::Max(hn::ShiftRight<16>(lumaSum), lowest), highest);
        hn::StoreU(hn::DemoteTo(d16, code), d16, luma + x);
        const auto cbSum = hn::Add(hn::Add(hn::Mul(b0, u0), hn::Mul(b1, u1)), hn::Mul(b2, u2));
        const auto crSum = hn::Add(hn::Add(hn::Mul(b0, v0), hn::Mul(b1, v1)), hn::Mul(b2, v2));
        hn::StoreU(hn::Mul(hn::ConvertTo(df, cbSum), unit), df, cb + x);
        hn::StoreU(hn::Mul(hn::ConvertTo(df, crSum), unit), df, cr + x);
    }
    return x;
}
#endif

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace media::av
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace media::av {

HWY_EXPORT(splitRow16Lanes);

int splitRow16Vector(const uint8_t* pixels, int width, const ByteWeights& weights, int32_t maxCode, uint16_t* luma,
                     float* cb, float* cr) {
    return HWY_DYNAMIC_DISPATCH(splitRow16Lanes)(pixels, width, weights, maxCode, luma, cb, cr);
}

}  // namespace media::av
#endif
