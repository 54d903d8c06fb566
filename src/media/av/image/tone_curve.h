#pragma once
// The tone curve of edit's HDR to SDR rendering: light of a picture whose peak is
// `peak` times reference white brought down under reference white. Below a knee
// the light is kept as it is, so what was SDR stays SDR; from the knee up to the
// peak it rolls off smoothly, strictly rising, reaching reference white exactly at
// the peak. Light beyond the peak is held at reference white. Where the knee lies
// depends on how much of the picture is highlight: little of it (speculars, lamps)
// keeps the knee close under reference white; a picture whose highlights fill
// much of it (a sky) gets a lower knee, so that their detail keeps its contrast.
namespace media::av {

// The PQ signal (0 to 1) of display light in units of reference white, and back.
double pqFromLight(double light);
double lightFromPq(double signal);

class ToneCurve {
public:
    // A peak of 1 or less (or one that is not a number) leaves nothing to roll off:
    // the curve keeps light up to reference white and clips above it.
    // highlightShare: the share of the picture brighter than highlightFrom.
    explicit ToneCurve(double peak, double highlightShare = 0);
    static constexpr double highlightFrom = 1.25;
    double peak() const { return peak_; }
    // The mapped light of light (both in units of reference white).
    double operator()(double light) const;

private:
    double peak_ = 1;
    // In PQ signal: where the roll-off starts, the peak's signal, reference white's.
    double knee = 0, peakSignal = 0, whiteSignal = 0;
};

}  // namespace media::av
