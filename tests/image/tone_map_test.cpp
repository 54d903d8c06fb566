// Tone mapping of synthetic PQ and HLG pictures: patches of known light levels
// must come out where an SDR picture keeps them (black at 16, mid-tones at their
// SDR levels, reference white near the top, the peak near 235, every brighter
// patch brighter), the picture is mapped from its own peak under the headroom,
// ramps rise strictly, and saturated highlights keep their hue.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "image_pictures.h"
#include "support/hdr_signal.h"

using media::PixelBuffer;
using media::RenderRequest;
using media::SourceTransfer;

namespace {

constexpr double referenceWhite = 203;  // cd/m²

// The display light of an HLG grey signal, in units of reference white.
double hlgLight(double signal) {
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    const double scene = signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - c) / a) + b) / 12;
    return 1000 * std::pow(scene, 1.2) / referenceWhite;
}

// The 8-bit luma an SDR display (BT.1886, gamma 2.4) shows as light, in units of
// reference white.
double sdrLuma(double light) { return 16 + 219 * std::pow(std::min(light, 1.0), 1 / 2.4); }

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
    // Black, 18% grey, reference white, 1000, 4000 and 10000 cd/m², the
    // highlights a fifth of a picture that is otherwise grey, as speculars and
    // lamps are (highlights filling the picture are HighlightsFillingThePicture's).
    const std::vector<double> nits = {0, 0.18 * referenceWhite, referenceWhite, 1000, 4000, 10000};
    std::vector<double> signals;
    for (double level : nits) signals.push_back(pqSignal(level));
    signals.resize(15, pqSignal(0.18 * referenceWhite));
    auto lumas = toneMapped(*engine, signals, bt2020pq, SourceTransfer::pq, 10000 / 203.f);
    ASSERT_EQ(lumas.size(), signals.size());
    lumas.resize(nits.size());
    EXPECT_NEAR(lumas[0], 16, 1) << "black";
    // Mid-tones lie below the roll-off: 18% grey as an SDR display shows it.
    EXPECT_NEAR(lumas[1], sdrLuma(0.18), 2) << "18% grey";
    // Highlights reach 10,000 cd/m², so reference white makes room for them.
    EXPECT_GE(lumas[2], 190) << "reference white";
    EXPECT_LE(lumas[2], 225) << "reference white";
    EXPECT_GE(lumas[5], 225) << "the peak";
    EXPECT_LE(lumas[5], 235) << "the peak";
    expectRising(lumas);
}

TEST(ToneMap, HLGLevelsLandWhereAnSDRPictureKeepsThem) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    // Black, 18% grey (38% signal), reference white (75%), two highlights, the
    // peak; the highlights a fifth of a picture that is otherwise grey.
    const std::vector<double> levels = {0, 0.38, 0.75, 0.85, 0.95, 1};
    std::vector<double> signals = levels;
    signals.resize(15, 0.38);
    auto lumas = toneMapped(*engine, signals, bt2020hlg, SourceTransfer::hlg, 1000 / 203.f);
    ASSERT_EQ(lumas.size(), signals.size());
    lumas.resize(levels.size());
    EXPECT_NEAR(lumas[0], 16, 1) << "black";
    EXPECT_NEAR(lumas[1], sdrLuma(hlgLight(0.38)), 2) << "18% grey";
    // Beside highlights of 1,000 cd/m², reference white stays near white.
    EXPECT_GE(lumas[2], 215) << "reference white";
    EXPECT_LE(lumas[2], 230) << "reference white";
    EXPECT_GE(lumas[5], 225) << "the peak";
    EXPECT_LE(lumas[5], 235) << "the peak";
    expectRising(lumas);
}

// A picture whose highlights fill much of it (a phone's sky) keeps the steps
// between them, where the same highlights beside a picture that is mostly grey
// give their codes to reference white; 18% grey stays where SDR keeps it.
TEST(ToneMap, HighlightsFillingThePictureKeepTheirSteps) {
    // Grey, reference white, and a sky of four levels from 1.5 to 4 times reference white.
    const std::vector<double> nits = {0.18 * referenceWhite, referenceWhite, 1.5 * referenceWhite,
                                      2 * referenceWhite, 3 * referenceWhite, 4 * referenceWhite};
    std::vector<double> sky, specks;
    for (double level : nits) sky.push_back(hlgSignal(level));
    specks = sky;
    specks.resize(24, hlgSignal(0.18 * referenceWhite));
    auto skyLumas = toneMapped(*newEngine(), sky, bt2020hlg, SourceTransfer::hlg, 1000 / 203.f);
    auto speckLumas = toneMapped(*newEngine(), specks, bt2020hlg, SourceTransfer::hlg, 1000 / 203.f);
    ASSERT_EQ(skyLumas.size(), sky.size());
    ASSERT_EQ(speckLumas.size(), specks.size());
    speckLumas.resize(nits.size());
    expectRising(skyLumas);
    expectRising(speckLumas);
    const int skySteps = skyLumas[5] - skyLumas[2], speckSteps = speckLumas[5] - speckLumas[2];
    EXPECT_GE(skySteps, 2 * speckSteps) << "the sky's steps against the specks'";
    EXPECT_GE(skySteps, 18) << "the sky's steps";
    EXPECT_NEAR(skyLumas[0], sdrLuma(0.18), 2) << "18% grey";
    EXPECT_GE(skyLumas[1], 190) << "reference white under a sky";
    EXPECT_GE(speckLumas[1], 215) << "reference white beside specks";
}

TEST(ToneMap, APictureIsMappedFromItsOwnPeakUnderTheHeadroom) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    // Light up to 500 cd/m²: a headroom of 2.5 (508 cd/m²) and the PQ default of
    // 49.3 map it alike, from its own peak; a headroom of 1.5 clips what lies above.
    const std::vector<double> nits = {0.18 * referenceWhite, referenceWhite, 300, 500};
    std::vector<double> signals;
    for (double level : nits) signals.push_back(pqSignal(level));
    const auto own = toneMapped(*engine, signals, bt2020pq, SourceTransfer::pq, 2.5f);
    const auto large = toneMapped(*newEngine(), signals, bt2020pq, SourceTransfer::pq, 49.261086f);
    const auto small = toneMapped(*newEngine(), signals, bt2020pq, SourceTransfer::pq, 1.5f);
    ASSERT_EQ(own.size(), nits.size());
    ASSERT_EQ(large.size(), nits.size());
    ASSERT_EQ(small.size(), nits.size());
    EXPECT_EQ(own, large);
    expectRising(own);
    EXPECT_GE(own[3], 233) << "the picture's own peak";
    EXPECT_NEAR(small[2], 235, 1) << "above a headroom of 1.5";
    EXPECT_NEAR(small[3], 235, 1) << "above a headroom of 1.5";
    EXPECT_NEAR(small[0], own[0], 1) << "18% grey";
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

namespace {

struct WhiteCase {
    const char* name;
    SourceTransfer transfer;
    double highlightNits;  // 0: nothing brighter than reference white
    float headroom;
    int lowestWhite;
};

// SDR-graded pictures (reference white at 75% HLG or 203 cd/m² PQ, on an 18% grey
// ground) bring their white back near SDR white; beside highlights it makes room.
const WhiteCase whiteCases[] = {
    {"hlg_75", SourceTransfer::hlg, 0, 1000 / 203.f, 228},
    {"pq_203", SourceTransfer::pq, 0, 10000 / 203.f, 228},
    {"hlg_75_beside_1000", SourceTransfer::hlg, 1000, 1000 / 203.f, 215},
    {"pq_203_beside_1000", SourceTransfer::pq, 1000, 10000 / 203.f, 215},
};

class ReferenceWhite : public testing::TestWithParam<WhiteCase> {};

TEST_P(ReferenceWhite, LandsNearSDRWhite) {
    const WhiteCase& c = GetParam();
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const bool pq = c.transfer == SourceTransfer::pq;
    auto signal = [&](double nits) { return pq ? pqSignal(nits) : hlgSignal(nits); };
    std::vector<double> signals = {signal(0.18 * referenceWhite), signal(referenceWhite), signal(0.18 * referenceWhite)};
    if (c.highlightNits > 0) signals.push_back(signal(c.highlightNits));
    const auto lumas = toneMapped(*engine, signals, pq ? bt2020pq : bt2020hlg, c.transfer, c.headroom);
    ASSERT_EQ(lumas.size(), signals.size());
    EXPECT_GE(lumas[1], c.lowestWhite) << "reference white";
    EXPECT_LE(lumas[1], 235) << "reference white";
    EXPECT_NEAR(lumas[0], sdrLuma(0.18), 2) << "18% grey";
    if (c.highlightNits > 0) {
        EXPECT_GT(lumas[3], lumas[1]) << "the highlight";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceWhite, testing::ValuesIn(whiteCases),
                         [](const testing::TestParamInfo<WhiteCase>& param) { return std::string(param.param.name); });

// PQ ramps from 1 cd/m² to a peak, in steps even in PQ signal: every step maps to
// a brighter luma, and the peak to the top, with no flat clipped run before it.
class PQRamp : public testing::TestWithParam<double> {};

TEST_P(PQRamp, RisesStrictlyToItsPeak) {
    const double peak = GetParam();
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    constexpr int steps = 16;
    std::vector<double> signals;
    for (int step = 0; step < steps; ++step)
        signals.push_back(pqSignal(1) + (pqSignal(peak) - pqSignal(1)) * step / (steps - 1));
    const auto lumas = toneMapped(*engine, signals, bt2020pq, SourceTransfer::pq, 10000 / 203.f);
    ASSERT_EQ(lumas.size(), signals.size());
    expectRising(lumas);
    EXPECT_GE(lumas.back(), 233) << "the peak";
    EXPECT_LT(lumas[steps - 2], lumas.back()) << "the step below the peak";
}

INSTANTIATE_TEST_SUITE_P(Peaks, PQRamp, testing::Values(1000.0, 4000.0),
                         [](const testing::TestParamInfo<double>& param) {
                             return "to_" + std::to_string(static_cast<int>(param.param));
                         });

struct Colour {
    const char* name;
    double r, g, b;  // BT.709 light, brightest component 1
};

// Saturated colours inside BT.709, as highlights with their brightest component
// at 1,000 cd/m² in a BT.2020 PQ picture.
const Colour saturated[] = {
    {"orange", 1.0, 0.4, 0.1}, {"red", 1.0, 0.08, 0.08}, {"sky_blue", 0.15, 0.35, 1.0}, {"green", 0.25, 1.0, 0.2},
    {"yellow", 1.0, 0.9, 0.05},
};

std::array<double, 3> bt709ToBt2020(const Colour& c) {
    return {0.6274 * c.r + 0.3293 * c.g + 0.0433 * c.b, 0.0691 * c.r + 0.9195 * c.g + 0.0114 * c.b,
            0.0164 * c.r + 0.0880 * c.g + 0.8956 * c.b};
}

// Hue angle (degrees) and size of a colour difference pair.
std::pair<double, double> hueAndChroma(double cb, double cr) {
    return {std::atan2(cr, cb) * 180 / M_PI, std::hypot(cb, cr)};
}

class SaturatedHighlight : public testing::TestWithParam<Colour> {};

TEST_P(SaturatedHighlight, KeepsItsHue) {
    const Colour& c = GetParam();
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    constexpr double highlight = 1000;  // cd/m², the brightest component
    const auto light = bt709ToBt2020(c);
    double signal[3];
    for (int i = 0; i < 3; ++i) signal[i] = pqSignal(light[i] * highlight);
    const double y = 0.2627 * signal[0] + 0.6780 * signal[1] + 0.0593 * signal[2];
    const double cb = (signal[2] - y) / 1.8814, cr = (signal[0] - y) / 1.4746;
    const PixelBuffer source = makeP010(
        64, 64, [&](int, int) { return videoCode(y); }, [&](int, int) { return 512 + static_cast<int>(std::lround(cb * 896)); },
        [&](int, int) { return 512 + static_cast<int>(std::lround(cr * 896)); }, bt2020pq);
    const PixelBuffer picture = rendered(*engine, source, RenderRequest{true, SourceTransfer::pq, 10000 / 203.f}, 64, 64);
    ASSERT_EQ(picture.planeCount, 2);
    const uint8_t* pair = picture.planeAddress[1] + 16 * picture.bytesPerRow[1] + 32;
    const auto [hue, chroma] = hueAndChroma(pair[0] - 128.0, pair[1] - 128.0);
    // The same colour as an SDR display shows it at its brightest.
    const double r = std::pow(c.r, 1 / 2.4), g = std::pow(c.g, 1 / 2.4), b = std::pow(c.b, 1 / 2.4);
    const double sdrY = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const auto [sdrHue, sdrChroma] = hueAndChroma((b - sdrY) / 1.8556 * 224, (r - sdrY) / 1.5748 * 224);
    double shift = std::abs(hue - sdrHue);
    if (shift > 180) shift = 360 - shift;
    EXPECT_LE(shift, 3) << "hue " << hue << " against " << sdrHue;
    EXPECT_GE(chroma, 0.8 * sdrChroma) << "washed out towards white";
}

INSTANTIATE_TEST_SUITE_P(Colours, SaturatedHighlight, testing::ValuesIn(saturated),
                         [](const testing::TestParamInfo<Colour>& param) { return std::string(param.param.name); });

}  // namespace
