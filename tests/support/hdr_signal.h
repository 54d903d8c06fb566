#pragma once
// The HDR signals of light levels, worked out from their standards, for tests
// that make PQ and HLG pictures of known light.
#include <algorithm>
#include <cmath>

// The PQ signal (0 to 1) of a light level in cd/m²: the inverse EOTF of ST 2084.
inline double pqSignal(double nits) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double y = std::pow(nits / 10000, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// The HLG signal of a grey shown at nits on a 1,000 cd/m² display (BT.2100's
// system gamma of 1.2 undone, then the OETF); light above the display's peak
// takes the top of the signal.
inline double hlgSignal(double nits) {
    const double scene = std::pow(std::min(nits, 1000.0) / 1000, 1 / 1.2);
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    return scene <= 1.0 / 12 ? std::sqrt(3 * scene) : a * std::log(12 * scene - b) + c;
}
