#pragma once
// The bins of the light histogram: bins of a 32nd of an octave (2%) from reference
// white to 2^6 of it (above any PQ peak), with light at or below reference white
// in the first and light past the top in the last. A bin is defined by the
// logarithm (byLogarithm); the measurement looks it up without one, from the
// float's exponent and leading mantissa bits, and lands in the same bin for
// every float.
#include <array>
#include <cstdint>
#include <cstring>

namespace media::av {

class LightBins {
public:
    static constexpr int perOctave = 32, octaves = 6, count = perOctave * octaves + 1;

    // The bin of light by its definition: 1 + ⌊log2(light) × 32⌋ above reference
    // white, through the library's own log2, at most the last bin.
    static int byLogarithm(float light);

    LightBins();

    // The same bin as byLogarithm(light), for any float.
    int operator()(float light) const {
        if (!(light > 1)) return 0;  // NaN among them
        if (!(light < top)) return count - 1;
        int32_t word;
        std::memcpy(&word, &light, sizeof word);
        const Cell& cell = cells[static_cast<size_t>((word - oneWord) >> (mantissaBits - cellBits))];
        return cell.bin + (light >= cell.nextStart ? 1 : 0);
    }

private:
    // Light from 2^octaves on is in the last bin whatever its logarithm.
    static constexpr float top = 1 << octaves;
    static constexpr int32_t oneWord = 0x3f800000;  // 1.0f
    static constexpr int mantissaBits = 23;
    // Cells of 2^-6 of an octave's span in the mantissa: at most 1.6% of their light
    // wide, narrower than the 2.2% of a bin, so that no cell holds more than one
    // bin's start.
    static constexpr int cellBits = 6;
    struct Cell {
        int32_t bin;      // the bin of the cell's least light
        float nextStart;  // the least light of the next bin, if it starts in the cell
    };
    std::array<Cell, static_cast<size_t>(octaves) << cellBits> cells{};
};

// The one table, made on first use.
const LightBins& lightBins();

}  // namespace media::av
