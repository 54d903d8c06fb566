#include "media/av/image/light_bins.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace media::av {

namespace {

float fromWord(int32_t word) {
    float light;
    std::memcpy(&light, &word, sizeof light);
    return light;
}

}  // namespace

int LightBins::byLogarithm(float light) {
    if (!(light > 1)) return 0;
    // Every light from 2^6 on has a logarithm of 6 or more and would be clamped
    // to the last bin anyway; said first, infinity never reaches the cast to int.
    if (!(light < top)) return count - 1;
    const int bin = 1 + static_cast<int>(std::log2(light) * perOctave);
    return std::min(bin, count - 1);
}

LightBins::LightBins() {
    const int32_t cellWords = 1 << (mantissaBits - cellBits);
    for (size_t index = 0; index < cells.size(); ++index) {
        const int32_t first = oneWord + static_cast<int32_t>(index) * cellWords, end = first + cellWords;
        // (The first cell's bin is reference white's, 0: its next bin starts at
        // the float after it.)
        const int bin = byLogarithm(fromWord(first));
        // The least word of the cell whose light is in a later bin, by bisection:
        // positive floats are ordered as their words, and the bins as the light.
        int32_t low = first, high = end;
        while (low < high) {
            const int32_t middle = low + (high - low) / 2;
            if (byLogarithm(fromWord(middle)) > bin) high = middle;
            else low = middle + 1;
        }
        cells[index] = {bin, low < end ? fromWord(low) : std::numeric_limits<float>::infinity()};
    }
}

const LightBins& lightBins() {
    static const LightBins bins;
    return bins;
}

}  // namespace media::av
