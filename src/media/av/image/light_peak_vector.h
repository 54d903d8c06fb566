#pragma once
// The light measurement's per-sample arithmetic as vectors, written once on
// Highway and compiled for each instruction set it dispatches to at run time:
// SourceLight::light's table arithmetic, the same float operations in the same
// order, each rounded on its own, so that every sample's light is the plain
// loop's to the bit. Only on x86-64, where the plain loop's products and sums
// are not fused either; elsewhere the plain loop does it all.
#include <cstdint>

#include "media/av/image/source_light.h"

namespace media::av {

// The brightest component of SourceLight::light(y[i], blue[i], red[i]) into
// out[i], for i from 0 to the returned count - 1 (whole vectors of count).
int brightestLightVector(const SourceLight& light, const float* y, const float* blue, const float* red, int count,
                         float* out);

// The Highway target (HWY_AVX2, HWY_NEON, ...) whose code the function above runs.
int64_t brightestLightTarget();

}  // namespace media::av
