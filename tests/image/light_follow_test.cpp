// The light an HDR picture is mapped from: its peak is a high percentile of its
// samples (a small highlight counts as bright as it is), and it follows the
// pictures over time rather than jumping with each one.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "image_pictures.h"
#include "support/hdr_signal.h"

using media::PixelBuffer;
using media::RenderRequest;
using media::SourceTransfer;

namespace {

constexpr double referenceWhite = 203;  // cd/m²

// The 10-bit video-range PQ code of a light level in cd/m².
int pqCode(double nits) { return 64 + static_cast<int>(std::lround(pqSignal(nits) * 876)); }

RenderRequest pqRequest(double time) {
    RenderRequest request;
    request.toneMap = true;
    request.transfer = SourceTransfer::pq;
    request.sourceHeadroom = 10000 / 203.f;
    request.time = time;
    return request;
}

PixelBuffer greyPicture(int width, int height, const std::function<double(int x, int y)>& nits) {
    return makeP010(
        width, height, [&](int x, int y) { return pqCode(nits(x, y)); }, [](int, int) { return 512; },
        [](int, int) { return 512; }, bt2020pq);
}

// A 1280 × 720 picture at 100 cd/m² whose only highlight is a patch of 0.5 % of
// it, 96 × 48, ramping from 400 to 1,000 cd/m² left to right. The peak is where
// all but a thousandth of the samples lie, within the ramp: the ramp rises in the
// output up to there. (The mean of the brightest percent would take in as much of
// the dim background as of the patch and put the peak under the whole ramp,
// which would then clip flat.)
TEST(PictureLight, ThePeakIsAHighPercentile) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    constexpr int left = 600, top = 300, patchWidth = 96, patchHeight = 48;
    const auto inPatch = [](int x, int y) { return x >= left && x < left + patchWidth && y >= top && y < top + patchHeight; };
    const PixelBuffer source = greyPicture(1280, 720, [&](int x, int y) {
        return inPatch(x, y) ? 400 + 600.0 * (x - left) / (patchWidth - 1) : 100;
    });
    const PixelBuffer picture = rendered(*engine, source, pqRequest(0), 1280, 720);
    ASSERT_TRUE(picture.planeCount);
    int previous = 0;
    for (double along : {0.1, 0.4, 0.7}) {
        const int luma = lumaAt(picture, left + static_cast<int>(along * patchWidth), top + patchHeight / 2);
        EXPECT_GT(luma, previous) << "at " << along << " of the ramp";
        previous = luma;
    }
}

// A picture at 100 cd/m² with a highlight over a twentieth of it at peak times
// reference white, and a patch at one and a half times reference white, whose
// mapped luma shows where the tone curve's roll-off lies.
PixelBuffer highlighted(double peak) {
    return greyPicture(320, 180, [peak](int x, int y) {
        if (y < 9) return peak * referenceWhite;
        if (x >= 140 && x < 180 && y >= 70 && y < 110) return 1.5 * referenceWhite;
        return 100.0;
    });
}

int patchLuma(const PixelBuffer& picture) { return lumaAt(picture, 160, 90); }

// Ten pictures (a third of a second) peaking at twice reference white, then one at
// six times: less than two octaves apart, so not a cut; the eleventh is mapped
// from a peak that has moved only part of the way.
TEST(PictureLight, FollowsThePicturesRatherThanJumping) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    int dim = 0;
    for (int picture = 0; picture < 10; ++picture)
        dim = patchLuma(rendered(*engine, highlighted(2), pqRequest(picture / 30.0), 320, 180));
    const int eleventh = patchLuma(rendered(*engine, highlighted(6), pqRequest(10 / 30.0), 320, 180));
    auto fresh = newEngine();
    ASSERT_TRUE(fresh);
    const int settled = patchLuma(rendered(*fresh, highlighted(6), pqRequest(0), 320, 180));
    ASSERT_GT(dim - settled, 6) << "the two peaks map the patch apart";
    EXPECT_LT(eleventh, dim);
    EXPECT_GT(eleventh, settled + 2);
}

}  // namespace
