/*
 * Turns a rounded single-precision rate into a fraction by trying rules in a fixed order: a known
 * NTSC rate, a whole number, the shortest frame, then thousandths. The variable-rate flag and the
 * frame count are computed from that fraction, and conversions from double to whole numbers pass
 * through one range-checked rounding.
 */
#include "probe/exact_rate.h"

#include <cmath>

namespace {

struct NTSCRate {
    int64_t num, den;
    double value;
};

// Tried in this order; the windows of 0.005 around them do not overlap.
constexpr NTSCRate ntscRates[] = {
    {24000, 1001, 23.976023976023978},
    {30000, 1001, 29.97002997002997},
    {60000, 1001, 59.94005994005994},
    {120000, 1001, 119.88011988011988},
};

constexpr double snapTolerance = 0.005;
constexpr double variableTolerance = 0.05;
constexpr int64_t fallbackDenominator = 1000;

}  // namespace

std::optional<int64_t> roundToInt64(double x) {
    const double r = std::round(x);  // halves away from zero
    // [-2^63, 2^63): both bounds are exact doubles; NaN fails both tests.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::nullopt;
    // Reached only after the range test, since converting a double that does not fit is undefined
    // behaviour.
    return static_cast<int64_t>(r);
}

std::optional<ExactRate> exactRate(media::MediaTime minFrame, float nominal) {
    const double x = nominal;  // widened exactly: 29.97f reads 29.969999313354492
    for (const auto& ntsc : ntscRates)
        if (std::fabs(x - ntsc.value) < snapTolerance) return ExactRate{ntsc.num, ntsc.den};
    // Without this test a nominal rate of 0 would snap to 0/1 and minFrame would never be asked.
    if (nominal > 0.0f) {
        const auto r = roundToInt64(x);
        if (!r) return std::nullopt;
        if (std::fabs(x - static_cast<double>(*r)) < snapTolerance) return ExactRate{*r, 1};
    }
    if (minFrame.valid && minFrame.value > 0) return ExactRate{minFrame.timescale, minFrame.value};
    // 12.5 with no usable minFrame ends here as 12500/1000.
    const auto thousandths = roundToInt64(x * static_cast<double>(fallbackDenominator));
    if (!thousandths) return std::nullopt;
    return ExactRate{*thousandths, fallbackDenominator};
}

bool isVariableRate(float nominal, ExactRate rate) {
    const double x = nominal;
    return std::fabs(x - static_cast<double>(rate.num) / static_cast<double>(rate.den)) > variableTolerance;
}

std::optional<int64_t> frameCount(double seconds, ExactRate rate) {
    return roundToInt64(seconds * static_cast<double>(rate.num) / static_cast<double>(rate.den));
}
