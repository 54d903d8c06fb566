// The light measurement's per-sample arithmetic, one body for every instruction
// set: Highway compiles this file once per target it dispatches to
// (foreach_target.h includes it again for each). The build rounds every product
// and sum of this file on its own (no fused multiply-adds), as the plain loop's.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "media/av/image/light_peak_vector.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "media/av/image/light_peak_vector.h"

HWY_BEFORE_NAMESPACE();
namespace media::av {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using Floats = hn::ScalableTag<float>;
using Ints = hn::RebindToSigned<Floats>;
using VF = hn::Vec<Floats>;
using VI = hn::Vec<Ints>;

// On arm64 the plain loop's products and sums may be fused, and a vector body
// could not promise its bits; Highway's one-lane target would be the plain loop
// with extra steps.
constexpr bool vectors = HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR;

// SourceLight::decoded: the table's step at signal × steps + 0.5, truncated, and
// held to the table.
HWY_INLINE VF decoded(const SourceLight& light, VF signal) {
    const Floats d;
    const VF at = hn::Add(hn::Mul(signal, hn::Set(d, static_cast<float>(SourceLight::signalSteps))), hn::Set(d, 0.5f));
    const VF held = hn::Min(hn::Max(at, hn::Zero(d)), hn::Set(d, static_cast<float>(SourceLight::signalSteps)));
    return hn::GatherIndex(d, light.decode.data(), hn::ConvertTo(Ints(), held));
}

// LightTable::operator(): the entry of the float's word shifted, held to the table.
HWY_INLINE VF tableAt(const LightTable& table, VF value) {
    const Ints di;
    const VI at = hn::Sub(hn::ShiftRightSame(hn::BitCast(di, value), table.shift), hn::Set(di, table.base));
    const VI entry = hn::Min(hn::Max(at, hn::Zero(di)), hn::Set(di, table.last));
    return hn::GatherIndex(Floats(), table.data(), entry);
}

// a0 × x + a1 × y + a2 × z, summed left to right as the plain expression is.
HWY_INLINE VF weighted(const float* a, VF x, VF y, VF z) {
    const Floats d;
    return hn::Add(hn::Add(hn::Mul(hn::Set(d, a[0]), x), hn::Mul(hn::Set(d, a[1]), y)), hn::Mul(hn::Set(d, a[2]), z));
}

int brightestLightLanes(const SourceLight& light, const float* y, const float* blue, const float* red, int count,
                        float* out) {
    if constexpr (!vectors) return 0;
    const Floats d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int i = 0;
    for (; i + lanes <= count; i += lanes) {
        const VF cb = hn::LoadU(d, blue + i), cr = hn::LoadU(d, red + i);
        const VF luma = hn::Mul(hn::Sub(hn::LoadU(d, y + i), hn::Set(d, light.lumaOffset)), hn::Set(d, light.lumaScale));
        VF r = decoded(light, hn::Add(luma, hn::Mul(hn::Set(d, light.crToR), cr)));
        VF g = decoded(light, hn::Add(hn::Add(luma, hn::Mul(hn::Set(d, light.cbToG), cb)), hn::Mul(hn::Set(d, light.crToG), cr)));
        VF b = decoded(light, hn::Add(luma, hn::Mul(hn::Set(d, light.cbToB), cb)));
        if (light.hlg) {
            const VF gain = tableAt(light.gain, weighted(light.luminance.data(), r, g, b));
            r = hn::Mul(r, gain), g = hn::Mul(g, gain), b = hn::Mul(b, gain);
        }
        const float* m = light.toBt709.data();
        const VF brightest = hn::Max(hn::Max(weighted(m, r, g, b), weighted(m + 3, r, g, b)), weighted(m + 6, r, g, b));
        hn::StoreU(brightest, d, out + i);
    }
    return i;
}

int64_t brightestLanesTarget() { return HWY_TARGET; }

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace media::av
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace media::av {

HWY_EXPORT(brightestLightLanes);
HWY_EXPORT(brightestLanesTarget);

int brightestLightVector(const SourceLight& light, const float* y, const float* blue, const float* red, int count,
                         float* out) {
    return HWY_DYNAMIC_DISPATCH(brightestLightLanes)(light, y, blue, red, count, out);
}

int64_t brightestLightTarget() { return HWY_DYNAMIC_DISPATCH(brightestLanesTarget)(); }

}  // namespace media::av
#endif
