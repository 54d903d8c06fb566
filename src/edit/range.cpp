/*
 * Turns the trim options into a time range and picture times into progress lines. Seconds become
 * whole ticks, and times on different timescales are brought to a common one before they are
 * subtracted. Progress keeps the last fraction it reported, so its calls must follow the pictures
 * in order.
 */
#include "edit/range.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string_view>

namespace {

// At 600 ticks a second, 1.5 s is 900 ticks, and a frame at 24, 25, 30 or 60 fps is a whole number
// of them.
constexpr int32_t trimTimescale = 600;
constexpr double farTicks = 0x1p62;
constexpr std::string_view endLine = "progress 1.000";

int64_t ticks(double seconds, int32_t timescale) {
    const double value = std::round(seconds * timescale);
    // NaN passes through clamp, and converting it to an integer is undefined.
    if (std::isnan(value)) return 0;
    return static_cast<int64_t>(std::clamp(value, -farTicks, farTicks));
}

__extension__ using int128 = __int128;

// time's value at timescale, truncated, held within the far end.
int64_t rescaled(const media::MediaTime& time, int64_t timescale) {
    // The product of a 64-bit value and a timescale can exceed 64 bits, so it is formed in 128.
    const int128 value = static_cast<int128>(time.value) * timescale / time.timescale;
    const auto far = static_cast<int128>(farTicks);
    return static_cast<int64_t>(std::clamp<int128>(value, -far, far));
}

}  // namespace

media::MediaTime timeFromSeconds(double seconds, int32_t timescale) {
    return media::MediaTime::make(ticks(seconds, timescale), timescale);
}

media::MediaTime subtractTimes(media::MediaTime a, media::MediaTime b) {
    if (!a.valid || !b.valid) return media::MediaTime::invalid();
    const int64_t common = std::lcm<int64_t>(a.timescale, b.timescale);
    // Timescales 44100 and 600 meet at 88200 without loss. When the common one exceeds 32 bits,
    // the larger of the two is used and the other time may be truncated.
    const int64_t timescale = common <= std::numeric_limits<int32_t>::max() ? common : std::max(a.timescale, b.timescale);
    return media::MediaTime::make(rescaled(a, timescale) - rescaled(b, timescale), static_cast<int32_t>(timescale));
}

std::optional<media::TimeRange> readRange(const EditOptions& options, media::MediaTime duration) {
    // Written as negated comparisons so that NaN counts as not given.
    if (!(options.start > 0) && !(options.seconds > 0)) return std::nullopt;
    const media::MediaTime start = timeFromSeconds(options.start, trimTimescale);
    const media::MediaTime length =
        options.seconds > 0 ? timeFromSeconds(options.seconds, trimTimescale) : subtractTimes(duration, start);
    return media::TimeRange{start, length};
}

double progressSpan(const EditOptions& options, media::MediaTime duration) {
    const double span = options.seconds > 0 ? options.seconds : duration.seconds() - options.start;
    // The floor keeps lineFor from dividing by zero; a NaN span fails the comparison and gets it
    // too.
    return span >= 0.001 ? span : 0.001;
}

std::optional<std::string> Progress::lineFor(double pts) {
    const double p = (pts - start) / span;
    // Over a 20 s span, lines come at least about 0.2 s of movie apart. A NaN or backward time
    // says nothing.
    if (!(p - last >= 0.01)) return std::nullopt;
    last = p;
    char line[64];
    std::snprintf(line, sizeof line, "progress %.3f", std::clamp(p, 0.0, 1.0));
    // Compares the printed text, since a fraction such as 0.9996 already rounds to 1.000.
    saidEnd = std::string_view(line) == endLine;
    return std::string(line);
}

std::optional<std::string> Progress::finalLine() {
    if (saidEnd) return std::nullopt;
    saidEnd = true;
    return std::string(endLine);
}
