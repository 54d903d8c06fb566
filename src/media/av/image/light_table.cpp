/*
 * Fills a table of a function of light, placing its entries by the same shift and base that the
 * header's lookup applies to a float's bits.
 */
#include "media/av/image/light_table.h"

#include <cmath>
#include <limits>

namespace media::av {

LightTable::LightTable(int lowest, int highest, int bits, const std::function<double(double)>& f)
    : shift(23 - bits), base((127 + lowest) << bits), last(((highest - lowest) << bits) - 1) {
    // For -24, 1 and 7 this makes 25 × 128 = 3,200 entries, and light 1.0 lands on entry 3,072.
    values.resize(static_cast<size_t>(last) + 1);
    const double step = 1.0 / (1 << bits);
    for (int32_t entry = 0; entry <= last; ++entry) {
        const int octave = lowest + (entry >> bits);
        const double mantissa = 1 + (entry & ((1 << bits) - 1)) * step;
        // The geometric middle of [2^octave × mantissa, 2^octave × (mantissa + step)).
        const double middle = std::ldexp(std::sqrt(mantissa * (mantissa + step)), octave);
        // The first entry also serves zero and negative light, so it holds f(0) and not the value
        // at its middle.
        values[static_cast<size_t>(entry)] = static_cast<float>(f(entry == 0 ? 0 : middle));
    }
}

float LightTable::firstChange() const {
    for (int32_t entry = 1; entry <= last; ++entry)
        if (values[static_cast<size_t>(entry)] != values[0]) return entryStart(entry);
    return std::numeric_limits<float>::infinity();
}

}  // namespace media::av
