// Tone mapping of synthetic PQ and HLG pictures: patches of known light levels
// must come out where an SDR picture keeps them (black at 16, reference white
// well below the top, the peak near 235, every brighter patch brighter), and the
// headroom must move the curve the way it promises.
#include <gtest/gtest.h>

#include <cmath>

#include "image_pictures.h"

using media::PixelBuffer;
using media::RenderRequest;
using media::SourceTransfer;

namespace {

constexpr double referenceWhite = 203;  // cd/m²

// The PQ signal (0 to 1) of a light level in cd/m²: the inverse EOTF of ST 2084.
double pqSignal(double nits) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double y = std::pow(nits / 10000, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// 10-bit video-range code of a signal from 0 to 1.
int videoCode(double signal) { return 64 + static_cast<int>(std::lround(signal * 876)); }

constexpr int patchWidth = 32, patchHeight = 32;

// A row of grey patches, one per signal, as a P010 picture.
PixelBuffer patches(const std::vector<double>& signals, const Tags& tags) {
    const int width = patchWidth * static_cast<int>(signals.size());
    return makeP010(
        width, patchHeight, [&](int x, int) { return videoCode(signals[x / patchWidth]); },
        [](int, int) { return 512; }, [](int, int) { return 512; }, tags);
}

// The luma at the centre of each patch.
std::vector<int> patchLumas(const PixelBuffer& picture, size_t count) {
    std::vector<int> lumas;
    for (size_t patch = 0; patch < count; ++patch)
        lumas.push_back(lumaAt(picture, static_cast<int>(patch) * patchWidth + patchWidth / 2, patchHeight / 2));
    return lumas;
}

std::vector<int> toneMapped(media::ImageEngine& engine, const std::vector<double>& signals, const Tags& tags,
                            SourceTransfer transfer, float headroom) {
    const PixelBuffer source = patches(signals, tags);
    RenderRequest request;
    request.toneMap = true;
    request.transfer = transfer;
    request.sourceHeadroom = headroom;
    const PixelBuffer picture =
        rendered(engine, source, request, static_cast<int>(source.width), static_cast<int>(source.height));
    if (!picture.planeCount) return {};
    // Neutral in, neutral out: a wrong matrix or primaries would tint the greys.
    for (size_t patch = 0; patch < signals.size(); ++patch) {
        const uint8_t* pair = picture.planeAddress[1] + patchHeight / 4 * picture.bytesPerRow[1] +
                              (patch * patchWidth + patchWidth / 2) / 2 * 2;
        EXPECT_NEAR(pair[0], 128, 1) << "patch " << patch;
        EXPECT_NEAR(pair[1], 128, 1) << "patch " << patch;
    }
    return patchLumas(picture, signals.size());
}

void expectRising(const std::vector<int>& lumas) {
    for (size_t patch = 1; patch < lumas.size(); ++patch)
        EXPECT_GT(lumas[patch], lumas[patch - 1]) << "patch " << patch << " is no brighter than the one before";
}

TEST(ToneMap, PQLevelsLandWhereAnSDRPictureKeepsThem) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    // Black, 18% grey, reference white, 1000, 4000 and 10000 cd/m².
    const std::vector<double> nits = {0, 0.18 * referenceWhite, referenceWhite, 1000, 4000, 10000};
    std::vector<double> signals;
    for (double level : nits) signals.push_back(pqSignal(level));
    const auto lumas = toneMapped(*engine, signals, bt2020pq, SourceTransfer::pq, 10000 / 203.f);
    ASSERT_EQ(lumas.size(), nits.size());
    EXPECT_NEAR(lumas[0], 16, 1) << "black";
    EXPECT_GE(lumas[1], 85) << "18% grey";
    EXPECT_LE(lumas[1], 120) << "18% grey";
    EXPECT_GE(lumas[2], 150) << "reference white";
    EXPECT_LE(lumas[2], 200) << "reference white";
    EXPECT_GE(lumas[5], 225) << "the peak";
    EXPECT_LE(lumas[5], 235) << "the peak";
    expectRising(lumas);
}

TEST(ToneMap, HLGLevelsLandWhereAnSDRPictureKeepsThem) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    // Black, 18% grey (38% signal), reference white (75%), two highlights, the peak.
    const std::vector<double> signals = {0, 0.38, 0.75, 0.85, 0.95, 1};
    const auto lumas = toneMapped(*engine, signals, bt2020hlg, SourceTransfer::hlg, 1000 / 203.f);
    ASSERT_EQ(lumas.size(), signals.size());
    EXPECT_NEAR(lumas[0], 16, 1) << "black";
    EXPECT_GE(lumas[1], 70) << "18% grey";
    EXPECT_LE(lumas[1], 120) << "18% grey";
    EXPECT_GE(lumas[2], 160) << "reference white";
    EXPECT_LE(lumas[2], 210) << "reference white";
    EXPECT_GE(lumas[5], 225) << "the peak";
    EXPECT_LE(lumas[5], 235) << "the peak";
    expectRising(lumas);
}

TEST(ToneMap, ABiggerHeadroomDarkensTheMidTones) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const std::vector<double> nits = {0.18 * referenceWhite, referenceWhite, 500};
    std::vector<double> signals;
    for (double level : nits) signals.push_back(pqSignal(level));
    const auto small = toneMapped(*engine, signals, bt2020pq, SourceTransfer::pq, 2.5f);
    const auto large = toneMapped(*engine, signals, bt2020pq, SourceTransfer::pq, 49.261086f);
    ASSERT_EQ(small.size(), nits.size());
    ASSERT_EQ(large.size(), nits.size());
    for (size_t patch = 0; patch < nits.size(); ++patch)
        EXPECT_LT(large[patch], small[patch]) << nits[patch] << " cd/m²";
}

TEST(ToneMap, TheHeadroomIsWhatReachesTheTop) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    // Headroom 5: 1015 cd/m² is the peak; brighter light has nowhere to go.
    const std::vector<double> nits = {500, 5 * referenceWhite, 4000, 10000};
    std::vector<double> signals;
    for (double level : nits) signals.push_back(pqSignal(level));
    const auto lumas = toneMapped(*engine, signals, bt2020pq, SourceTransfer::pq, 5);
    ASSERT_EQ(lumas.size(), nits.size());
    EXPECT_LT(lumas[0], lumas[1]);
    EXPECT_NEAR(lumas[1], 235, 2);
    EXPECT_NEAR(lumas[2], lumas[1], 1);
    EXPECT_NEAR(lumas[3], lumas[1], 1);
}

TEST(ToneMap, NoHeadroomClipsAtReferenceWhite) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const std::vector<double> nits = {0.18 * referenceWhite, referenceWhite, 1000};
    std::vector<double> signals;
    for (double level : nits) signals.push_back(pqSignal(level));
    for (float headroom : {1.f, 0.f, NAN}) {
        const auto lumas = toneMapped(*engine, signals, bt2020pq, SourceTransfer::pq, headroom);
        ASSERT_EQ(lumas.size(), nits.size()) << headroom;
        EXPECT_NEAR(lumas[1], 235, 1) << headroom;
        EXPECT_NEAR(lumas[2], 235, 1) << headroom;
        // 18% of reference white as an SDR display shows it (BT.1886, gamma 2.4).
        EXPECT_NEAR(lumas[0], 16 + std::pow(0.18, 1 / 2.4) * 219, 2) << headroom;
    }
}

}  // namespace
