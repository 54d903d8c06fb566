/*
 * Converts each pixel on its own, in R'G'B' scaled to [0, 1], leaving range scaling, rounding and
 * chroma filtering to those who compare with it.
 */
#include "reference.h"

#include <cstddef>

#include "picture.h"

namespace bench {

namespace {

// BT.709 luma weights.
constexpr double kr = 0.2126;
constexpr double kb = 0.0722;
constexpr double kg = 1.0 - kr - kb;

}  // namespace

Reference makeReference(const std::vector<uint8_t>& pixels) {
    Reference reference;
    const size_t count = static_cast<size_t>(width) * height;
    reference.y.resize(count), reference.cb.resize(count), reference.cr.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const double r = pixels[i * 4] / 255.0, g = pixels[i * 4 + 1] / 255.0, b = pixels[i * 4 + 2] / 255.0;
        const double y = kr * r + kg * g + kb * b;
        reference.y[i] = y;
        // The divisor brings the extremes to 0.5: pure blue has y = 0.0722, so 0.9278 / 1.8556 =
        // 0.5.
        reference.cb[i] = (b - y) / (2.0 * (1.0 - kb));
        reference.cr[i] = (r - y) / (2.0 * (1.0 - kr));
    }
    return reference;
}

}  // namespace bench
