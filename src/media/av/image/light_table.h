#pragma once
// A table of a smooth function of light, looked up without a division or a
// logarithm: a positive float's bits, shifted, are a piecewise-linear logarithm of
// it, so each octave of light from 2^lowest to 2^highest gets 2^bits entries of
// even relative width. The tone map's per-pixel functions (the HLG system gain, the
// tone curve's ratio, the BT.709 encoding) vary slowly over a relative step, where
// a table even in light would need millions of entries to resolve the darks.
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace media::av {

class LightTable {
public:
    LightTable() = default;
    // f is evaluated at the geometric middle of each entry's span; light at or
    // below 2^lowest takes the first entry, light at or above 2^highest the last.
    LightTable(int lowest, int highest, int bits, const std::function<double(double)>& f);

    float operator()(float light) const { return values[static_cast<size_t>(index(light))]; }
    int32_t index(float light) const {
        int32_t word;
        std::memcpy(&word, &light, sizeof word);
        // A negative or zero light's word lies below base (negative floats' words
        // are negative integers): both clamp to the first entry.
        const int32_t at = (word >> shift) - base;
        return at < 0 ? 0 : at > last ? last : at;
    }

    // The least light that falls in entry (the first also takes all below it).
    float entryStart(int32_t entry) const {
        const int32_t word = (entry + base) << shift;
        float light;
        std::memcpy(&light, &word, sizeof light);
        return light;
    }
    // The least light whose entry differs from the first's; infinity when none does.
    float firstChange() const;

    // For the vectorised kernel: entry = clamp((word >> shift) - base, 0, last).
    const float* data() const { return values.data(); }
    int shift = 23;
    int32_t base = 0, last = 0;

private:
    std::vector<float> values;
};

}  // namespace media::av
