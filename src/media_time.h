#pragma once
// A media time: value / timescale seconds, exact, with a valid flag.
#include <cstdint>

namespace media {

struct MediaTime {
    int64_t value = 0;
    int32_t timescale = 0;
    bool valid = false;

    static constexpr MediaTime make(int64_t value, int32_t timescale) { return {value, timescale, timescale > 0}; }
    static constexpr MediaTime zero() { return {0, 1, true}; }
    static constexpr MediaTime invalid() { return {}; }

    // Seconds in double precision; NaN for an invalid time.
    double seconds() const {
        if (!valid || timescale == 0) return __builtin_nan("");
        return static_cast<double>(value) / static_cast<double>(timescale);
    }
};

}  // namespace media
