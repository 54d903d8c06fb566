#pragma once
// The light of an HDR picture as the tone map uses it: its peak, a high percentile
// of the brightest component of each sample's light (so that a saturated
// highlight counts as bright as it is), and the share of it that is highlight;
// measured on a sparse grid of the shrunk picture and smoothed over time, so that
// reference white does not pump from picture to picture; a large jump of the peak
// (a cut to another scene) is taken at once.
#include <cstdint>

#include "media/av/base/band_pool.h"
#include "media/av/base/handles.h"
#include "media/av/image/source_light.h"
#include "media/av/image/tone_curve.h"

namespace media::av {

struct PictureLight {
    // The high percentile of light, in units of reference white: the upper edge
    // of the histogram bin it falls in, so that nothing at or below it is ever
    // above the measured peak by more than rounding. Never below 1.
    double peak = 1;
    // The share of the samples brighter than ToneCurve::highlightFrom (from the
    // first histogram bin wholly above it).
    double highlightShare = 0;
};

// The light of a picture (yuv420p16), its grid's rows counted in bands on the
// pool's threads.
PictureLight measuredLight(const AVFrame& picture, const SourceLight& light, BandPool& pool);

// Follows a picture's light over time, as an eye adapts: toward each picture's own
// light with a time constant, so that a scene settles alike at any frame rate.
class LightFollower {
public:
    // The smoothed light after a picture at time (seconds) whose own light is
    // measured; pictures come in time order.
    PictureLight follow(const PictureLight& measured, double time);
    // The next picture starts a new run (another source).
    void reset() { started = false; }

private:
    bool started = false;
    double lastTime = 0;
    PictureLight last;  // the previous picture's own light (its peak in logarithm)
    double logPeak = 0, highlightShare = 0;
};

}  // namespace media::av
