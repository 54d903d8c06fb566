// The polynomial pieces the AVX-512 tone loop evaluates in registers, against the
// functions they stand for, over their whole range and beyond both ends: the
// error is what a picture would show, in 8-bit codes of the BT.709 signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "media/av/image/polynomial_pieces.h"
#include "media/av/image/tone_curve.h"

namespace {

using media::av::PolynomialPieces;
using media::av::ToneCurve;

double encoded(double light) { return std::pow(std::clamp(light, 0.0, 1.0), 1 / 2.4); }

double hlgSceneLight(double signal) {
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    signal = std::clamp(signal, 0.0, 1.0);
    return signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - c) / a) + b) / 12;
}

struct PiecesCase {
    std::string name;
    std::function<PolynomialPieces()> pieces;
    std::function<double(double)> f;
    // What a value's error is in codes: the pieces' value and the function's as
    // the picture shows them.
    std::function<double(double value, double exact)> codes;
    double from, to;  // the inputs swept, evenly in their logarithm or in signal
    bool logarithmic;
};

void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

auto encodedCodes = [](double value, double exact) { return 219 * std::abs(value - exact); };
auto lightCodes = [](double value, double exact) { return 219 * std::abs(encoded(value) - encoded(exact)); };

// Curves whose knees lie lowest (highlights filling the picture, the lowest knee
// reached under a PQ peak) and highest (specks under a PQ peak).
// A peak just above white (4:2:0 overshoot) rolls off over a short span, whose
// bend the pieces follow least closely.
const ToneCurve hlgSky(1000 / 203.0, 0.5), pqSky(10000 / 203.0, 0.5), pqSpecks(10000 / 203.0), overshoot(1.3);

const PiecesCase cases[] = {
    {"bt709_encoding", [] { return PolynomialPieces::ofLight(-26, 0, encoded); }, encoded, encodedCodes, 1e-9, 64, true},
    {"hlg_decoding", [] { return PolynomialPieces::ofSignal(hlgSceneLight); }, hlgSceneLight, lightCodes, -0.1, 1.1,
     false},
    {"pq_decoding", [] { return PolynomialPieces::ofSignal(media::av::lightFromPq); },
     [](double s) { return media::av::lightFromPq(std::clamp(s, 0.0, 1.0)); }, lightCodes, -0.1, 1.1, false},
    // The ratio scales light: its error shows on the light it maps.
    // As the tone mapper builds them: from a quarter of reference white, the lowest
    // knee, to 64 times it; below, the ratio is 1.
    {"hlg_sky_ratio", [] { return PolynomialPieces::ofLight(-2, 2, [](double l) { return hlgSky(l) / l; }); },
     [](double l) { return hlgSky(l) / l; }, encodedCodes, 0.01, 60, true},
    {"pq_sky_ratio", [] { return PolynomialPieces::ofLight(-2, 2, [](double l) { return pqSky(l) / l; }); },
     [](double l) { return pqSky(l) / l; }, encodedCodes, 0.01, 60, true},
    {"pq_specks_ratio", [] { return PolynomialPieces::ofLight(-2, 2, [](double l) { return pqSpecks(l) / l; }); },
     [](double l) { return pqSpecks(l) / l; }, encodedCodes, 0.01, 60, true},
    {"overshoot_ratio", [] { return PolynomialPieces::ofLight(-2, 2, [](double l) { return overshoot(l) / l; }); },
     [](double l) { return overshoot(l) / l; }, encodedCodes, 0.01, 60, true},
};

class Pieces : public testing::TestWithParam<PiecesCase> {};

TEST_P(Pieces, StayWithinAFifthOfACodeOfTheirFunction) {
    const auto& c = GetParam();
    const PolynomialPieces pieces = c.pieces();
    const bool ratio = c.name.ends_with("_ratio");
    double worst = 0, worstAt = 0;
    constexpr int steps = 200000;
    for (int step = 0; step <= steps; ++step) {
        const double x = c.logarithmic ? c.from * std::pow(c.to / c.from, static_cast<double>(step) / steps)
                                       : c.from + (c.to - c.from) * step / steps;
        double value = pieces(static_cast<float>(x)), exact = c.f(x);
        // A ratio's error is that of the light it maps, in encoded signal.
        if (ratio) value = encoded(x * value), exact = encoded(x * exact);
        const double error = c.codes(value, exact);
        if (error > worst) worst = error, worstAt = x;
    }
    EXPECT_LT(worst, 0.2) << "at " << worstAt;
    RecordProperty("worst_codes", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Table, Pieces, testing::ValuesIn(cases), [](const auto& row) { return row.param.name; });

}  // namespace
