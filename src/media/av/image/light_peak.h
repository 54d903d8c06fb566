#pragma once
// The peak light of an HDR picture as the tone map uses it: a high percentile of
// the brightest component of each sample's light (so that a saturated highlight
// counts as bright as it is), measured on a sparse grid of the shrunk picture and
// smoothed over time, so that reference white does not pump from picture to
// picture; a large jump (a cut to another scene) is taken at once.
#include <cstdint>

#include "media/av/base/handles.h"
#include "media/av/image/source_light.h"

namespace media::av {

// The high percentile of light in the picture (yuv420p16), in units of reference
// white: the upper edge of the histogram bin it falls in, so that nothing at or
// below it is ever above the measured peak by more than rounding. Never below 1.
double measuredPeak(const AVFrame& picture, const SourceLight& light);

class PeakFollower {
public:
    // The smoothed peak after a picture whose own peak is measured.
    double follow(double measured);
    // The next picture starts a new run (another source).
    void reset() { started = false; }

private:
    bool started = false;
    double logPeak = 0;
};

}  // namespace media::av
