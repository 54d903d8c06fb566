#include "media/av/image/tone_curve.h"

#include <algorithm>
#include <cmath>

namespace media::av {

namespace {

constexpr double referenceWhite = 203;  // cd/m²
constexpr double pqPeak = 10000;        // cd/m² at PQ signal 1
constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;

// Where the roll-off starts, as a share of the PQ distance between reference white
// and the peak, taken below reference white. The roll-off is a Reinhard shoulder
// in PQ signal (perceptually even steps), of slope 1 at the knee and slope
// (white - knee)² / (peak - knee)² at the peak, never 0: so a quarter puts
// reference white at luma 219 beside highlights of 1,000 cd/m² and at 198 beside
// 10,000 cd/m², with the last highlight steps still steps. A lower knee gives the
// highlights more codes at the cost of reference white (a half: 207 beside 1,000);
// a higher one makes white whiter and flattens the clouds.
constexpr double kneeShare = 0.25;
// A peak less than twice reference white is mostly not a highlight but the
// overshoot of 4:2:0 chroma at sharp colour edges, which PQ and HLG signal turn
// into light above reference white even in SDR-graded pictures (the SDR colour
// bars measure 1.2 to 1.3, a test card of saturated colours 1.6). Below that peak
// the knee's share shrinks with the distance to the peak, so that the roll-off
// takes white down by about a code at most and SDR white comes back white, while
// the curve still rises strictly up to the peak.
constexpr double fullShareFrom = 2;
// Highlights filling up to a quarter of the picture leave the knee as above; from
// there to 40 % of it the knee's share grows to three quarters, where clouds over
// most of a phone's sky picture keep the steps between them. Reference white then
// comes out some 20 codes lower under an HLG sky, as the picture's own brightness
// asks.
constexpr double incidentalShare = 0.25, subjectShare = 0.40, subjectKneeShare = 0.75;

// However much of the picture is highlight, the knee stays at a quarter of
// reference white or above, so that mid-tones (18 % grey) stay where SDR keeps
// them.
constexpr double lowestKnee = 0.25;

double kneeShareFor(double highlightShare) {
    const double subject = std::clamp((highlightShare - incidentalShare) / (subjectShare - incidentalShare), 0.0, 1.0);
    return kneeShare + subject * (subjectKneeShare - kneeShare);
}

}  // namespace

double pqFromLight(double light) {
    const double y = std::pow(std::max(light, 0.0) * referenceWhite / pqPeak, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

double lightFromPq(double signal) {
    const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1 / m2);
    return pqPeak / referenceWhite * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

ToneCurve::ToneCurve(double peak, double highlightShare) : peak_(std::isfinite(peak) && peak > 1 ? peak : 1) {
    peakSignal = pqFromLight(peak_);
    whiteSignal = pqFromLight(1);
    const double distance = peakSignal - whiteSignal, fullShareDistance = pqFromLight(fullShareFrom) - whiteSignal;
    knee = std::max(whiteSignal - kneeShareFor(highlightShare) * std::min(1.0, distance / fullShareDistance) * distance,
                    pqFromLight(lowestKnee));
}

double ToneCurve::operator()(double light) const {
    if (!(light > 0)) return 0;
    if (peak_ <= 1) return std::min(light, 1.0);
    if (light >= peak_) return 1;
    const double signal = pqFromLight(light);
    if (signal <= knee) return light;
    // u / (1 + u (1/d - 1/U)): rises from the knee with slope 1 and meets
    // reference white (d above the knee) exactly at the peak (U above it).
    const double u = signal - knee, d = whiteSignal - knee, span = peakSignal - knee;
    return lightFromPq(knee + u / (1 + u * (1 / d - 1 / span)));
}

}  // namespace media::av
