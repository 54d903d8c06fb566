// Rendering without a tone curve: SDR pictures keep their levels, separate
// horizontal and vertical factors put content where it belongs, the target is
// tagged BT.709 and filled within its rows, the graph follows a source that
// changes, and what the engine cannot render is refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>

#include "image_pictures.h"

using media::PixelBuffer;
using media::RenderRequest;
using media::SourceTransfer;

namespace {

constexpr int grey = 128;
SampleAt flat(int value) {
    return [value](int, int) { return value; };
}

// Video-range luma rising smoothly from 16 at the left to 235 at the right, with
// flat bands of each at the ends; colour varying slowly down the picture.
PixelBuffer sdrGradient(int width, int height, const Tags& tags = bt709) {
    const int band = width / 8;
    return makeNV12(
        width, height,
        [=](int x, int) {
            const int rising = std::clamp(x - band, 0, width - 2 * band);
            return 16 + rising * 219 / (width - 2 * band);
        },
        [=](int, int y) { return 96 + y * 64 / height; }, [=](int, int y) { return 160 - y * 64 / height; }, tags);
}

RenderRequest scaleOnly(double scale, double aspectRatio) {
    RenderRequest request;
    request.rescale = true;
    request.scale = scale;
    request.aspectRatio = aspectRatio;
    return request;
}

TEST(Render, TheSamePictureAtTheSameSizeComesBackUnchanged) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const PixelBuffer source = sdrGradient(200, 120);
    const PixelBuffer picture = rendered(*engine, source, RenderRequest{}, 200, 120);
    ASSERT_EQ(picture.planeCount, 2);
    const auto in = packedNV12(source), out = packedNV12(picture);
    // A wrong matrix or range would cost 20 to 30 dB; rounding alone costs nothing.
    // Nothing to convert and nothing to resample: every sample comes back as it was.
    // A wrong matrix or range would move most of them.
    EXPECT_EQ(in, out);
}

TEST(Render, TheTargetIsTaggedBT709) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const PixelBuffer picture = rendered(*engine, sdrGradient(64, 48), scaleOnly(0.5, 1), 32, 24);
    ASSERT_EQ(picture.planeCount, 2);
    EXPECT_EQ(picture.attachments.at("ColorPrimaries"), "ITU_R_709_2");
    EXPECT_EQ(picture.attachments.at("TransferFunction"), "ITU_R_709_2");
    EXPECT_EQ(picture.attachments.at("YCbCrMatrix"), "ITU_R_709_2");
}

TEST(Render, ScalingKeepsVideoRangeLevels) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    struct Size {
        int width, height;
    };
    for (Size size : {Size{1280, 720}, Size{854, 480}, Size{640, 720}, Size{1922, 1082}}) {
        const PixelBuffer picture =
            rendered(*engine, sdrGradient(1920, 1080), scaleOnly(size.height / 1080.0, 1), size.width, size.height);
        ASSERT_EQ(picture.planeCount, 2) << size.width << " x " << size.height;
        const LumaStatistics statistics = lumaStatistics(picture);
        EXPECT_EQ(statistics.minimum, 16) << size.width << " x " << size.height;
        EXPECT_EQ(statistics.maximum, 235) << size.width << " x " << size.height;
        // The bands at both ends stay as they were.
        EXPECT_EQ(lumaAt(picture, 2, size.height / 2), 16) << size.width << " x " << size.height;
        EXPECT_EQ(lumaAt(picture, size.width - 3, size.height / 2), 235) << size.width << " x " << size.height;
        // Half-way along the ramp, half-way up the range.
        EXPECT_NEAR(lumaAt(picture, size.width / 2, size.height / 2), 125, 2) << size.width << " x " << size.height;
    }
}

TEST(Render, AnOddSizedSourceShrinksByLessThanAPixel) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const double vertical = 1080.0 / 1081, horizontal = 1920.0 / 1921;
    const PixelBuffer picture =
        rendered(*engine, sdrGradient(1921, 1081), scaleOnly(vertical, horizontal / vertical), 1920, 1080);
    ASSERT_EQ(picture.planeCount, 2);
    const LumaStatistics statistics = lumaStatistics(picture);
    EXPECT_EQ(statistics.minimum, 16);
    EXPECT_EQ(statistics.maximum, 235);
    EXPECT_NEAR(lumaAt(picture, 960, 540), 125, 2);
}

TEST(Render, TheSmallestOutputStillRenders) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const PixelBuffer source = makeNV12(1920, 1080, flat(180), flat(100), flat(150), bt709);
    const PixelBuffer picture = rendered(*engine, source, scaleOnly(2.0 / 1080, 1920.0 / 1080), 2, 2);
    ASSERT_EQ(picture.planeCount, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(lumaAt(picture, x, y), 180);
    EXPECT_EQ(picture.planeAddress[1][0], 100);
    EXPECT_EQ(picture.planeAddress[1][1], 150);
}

// Where a row or column of luma first crosses the half-way level between the dark
// background and the bright rectangle, from the start, and where it last does.
std::pair<double, double> edges(const std::vector<int>& line, int dark, int bright) {
    const double half = (dark + bright) / 2.0;
    double first = -1, last = -1;
    for (size_t i = 1; i < line.size(); ++i) {
        const bool rises = line[i - 1] < half && line[i] >= half, falls = line[i - 1] >= half && line[i] < half;
        // Samples lie at the centres of their pixels: sample i - 1 at i - 0.5 on
        // the grid of pixel edges that the rectangle's edges are given on.
        const double at = static_cast<double>(i) - 0.5 + (half - line[i - 1]) / (line[i] - line[i - 1]);
        if (rises && first < 0) first = at;
        if (falls) last = at;
    }
    return {first, last};
}

// The 320 x 180 source's bright rectangle, from (80, 45) to (240, 135), lies where
// the horizontal and vertical factors put it, within tolerance of a pixel; away from
// its edges the levels are those of the source.
void expectRectangleInPlace(const PixelBuffer& picture, int dark, int bright, double horizontal, double vertical,
                            double tolerance) {
    ASSERT_EQ(picture.planeCount, 2);
    const int width = static_cast<int>(picture.width), height = static_cast<int>(picture.height);
    std::vector<int> row, column;
    for (int x = 0; x < width; ++x) row.push_back(lumaAt(picture, x, height / 2));
    for (int y = 0; y < height; ++y) column.push_back(lumaAt(picture, width / 2, y));
    const auto [left, right] = edges(row, dark, bright);
    const auto [top, bottom] = edges(column, dark, bright);
    const std::string name = std::to_string(width) + " x " + std::to_string(height);
    EXPECT_NEAR(left, 80 * horizontal, tolerance) << name;
    EXPECT_NEAR(right, 240 * horizontal, tolerance) << name;
    EXPECT_NEAR(top, 45 * vertical, tolerance) << name;
    EXPECT_NEAR(bottom, 135 * vertical, tolerance) << name;
    EXPECT_NEAR(lumaAt(picture, 2, 2), dark, 1) << name;
    EXPECT_NEAR(lumaAt(picture, width / 2, height / 2), bright, 1) << name;
}

TEST(Render, SeparateFactorsPutTheContentInPlace) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    // A 320 × 180 picture with a bright rectangle over x 80..240 and y 45..135.
    const int dark = 40, bright = 200;
    const PixelBuffer source = makeNV12(
        320, 180, [=](int x, int y) { return x >= 80 && x < 240 && y >= 45 && y < 135 ? bright : dark; }, flat(grey),
        flat(grey), bt709);
    struct Case {
        int width, height;
    };
    // Shrunk across and down alike, across only, down only, and each the other way.
    for (Case size : {Case{160, 90}, Case{160, 180}, Case{320, 90}, Case{160, 120}, Case{240, 60}}) {
        const double horizontal = size.width / 320.0, vertical = size.height / 180.0;
        const PixelBuffer picture =
            rendered(*engine, source, scaleOnly(vertical, horizontal / vertical), size.width, size.height);
        expectRectangleInPlace(picture, dark, bright, horizontal, vertical, 0.25);
    }
}

TEST(Render, SeparateFactorsPutToneMappedContentInPlace) {
    // The same, through the tone curve: the graph resamples before the float stages
    // when the picture gets fewer pixels and after them when it gets more. Lanczos
    // works in light there, not in code values, so the half-way crossings of the
    // codes sit up to 0.42 pixel outward (measured at twice the height).
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const PixelBuffer source = makeP010(
        320, 180, [](int x, int y) { return x >= 80 && x < 240 && y >= 45 && y < 135 ? 800 : 200; },
        [](int, int) { return 512; }, [](int, int) { return 512; }, bt2020pq);
    const int dark = lumaAt(rendered(*engine, makeP010(64, 64, flat(200), flat(512), flat(512), bt2020pq),
                                     RenderRequest{true, SourceTransfer::pq, 10}, 64, 64), 32, 32);
    const int bright = lumaAt(rendered(*engine, makeP010(64, 64, flat(800), flat(512), flat(512), bt2020pq),
                                       RenderRequest{true, SourceTransfer::pq, 10}, 64, 64), 32, 32);
    ASSERT_GT(bright - dark, 50);
    struct Case {
        int width, height;
    };
    for (Case size : {Case{160, 90}, Case{160, 360}, Case{640, 90}, Case{480, 270}}) {
        const double horizontal = size.width / 320.0, vertical = size.height / 180.0;
        RenderRequest request = scaleOnly(vertical, horizontal / vertical);
        request.toneMap = true;
        request.transfer = SourceTransfer::pq;
        request.sourceHeadroom = 10;
        const PixelBuffer picture = rendered(*engine, source, request, size.width, size.height);
        expectRectangleInPlace(picture, dark, bright, horizontal, vertical, 0.5);
    }
}

TEST(Render, AStandardDefinitionPictureGetsTheBT709Matrix) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    // Saturated red in BT.601 (Y 81, Cb 90, Cr 240), untagged: read as BT.601
    // because it has 480 lines; the same red in BT.709 is Y 63, Cb 102, Cr 240.
    const PixelBuffer source = makeNV12(640, 480, flat(81), flat(90), flat(240), Tags{"", "", ""});
    const PixelBuffer picture = rendered(*engine, source, scaleOnly(0.5, 1), 320, 240);
    ASSERT_EQ(picture.planeCount, 2);
    EXPECT_NEAR(lumaAt(picture, 160, 120), 63, 2);
    const uint8_t* pair = picture.planeAddress[1] + 60 * picture.bytesPerRow[1] + 160;
    EXPECT_NEAR(pair[0], 102, 2);
    EXPECT_NEAR(pair[1], 240, 2);
}

TEST(Render, ADolbyVisionPictureWithAnSDRBaseIsOnlyRendered) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const PixelBuffer source = sdrGradient(320, 180);
    RenderRequest sdrBase = scaleOnly(0.5, 1);
    sdrBase.toneMap = true;
    sdrBase.transfer = SourceTransfer::sdr;
    sdrBase.sourceHeadroom = 4.9261084f;
    const PixelBuffer toneMapped = rendered(*engine, source, sdrBase, 160, 90);
    const PixelBuffer plain = rendered(*newEngine(), source, scaleOnly(0.5, 1), 160, 90);
    ASSERT_EQ(toneMapped.planeCount, 2);
    ASSERT_EQ(plain.planeCount, 2);
    EXPECT_EQ(packedNV12(toneMapped), packedNV12(plain));
}

TEST(Render, TheGraphFollowsASourceThatChanges) {
    // One engine through pictures of other sizes, formats and transfers; each must
    // come out as a fresh engine renders it.
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    RenderRequest pq = scaleOnly(0.5, 1);
    pq.toneMap = true;
    pq.transfer = SourceTransfer::pq;
    pq.sourceHeadroom = 10;
    RenderRequest pqBrighter = pq;
    pqBrighter.sourceHeadroom = 4;
    const PixelBuffer hdr = makeP010(
        320, 180, [](int x, int) { return 64 + x * 876 / 319; }, flat(512), flat(512), bt2020pq);
    struct Step {
        const PixelBuffer* source;
        RenderRequest request;
        int width, height;
    };
    const PixelBuffer sdr = sdrGradient(200, 120), sdrOther = sdrGradient(400, 240);
    const std::vector<Step> steps = {{&sdr, scaleOnly(0.5, 1), 100, 60},
                                     {&hdr, pq, 160, 90},
                                     {&hdr, pqBrighter, 160, 90},
                                     {&sdrOther, scaleOnly(0.5, 1), 200, 120},
                                     {&sdr, scaleOnly(0.5, 1), 100, 60},
                                     {&sdr, scaleOnly(0.5, 2), 200, 60}};
    for (size_t step = 0; step < steps.size(); ++step) {
        const Step& s = steps[step];
        const PixelBuffer kept = rendered(*engine, *s.source, s.request, s.width, s.height);
        const PixelBuffer fresh = rendered(*newEngine(), *s.source, s.request, s.width, s.height);
        ASSERT_EQ(kept.planeCount, 2) << "step " << step;
        EXPECT_EQ(packedNV12(kept), packedNV12(fresh)) << "step " << step;
    }
}

TEST(Render, WhatCannotBeRenderedIsRefused) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const PixelBuffer good = sdrGradient(64, 48);
    PixelBuffer wrongSource = good;
    wrongSource.pixelFormat = 0x42475241;  // 'BGRA'
    PixelBuffer shortSource = good;
    shortSource.planeRows[1] = 23;
    PixelBuffer narrowSource = good;
    narrowSource.bytesPerRow[0] = 63;
    PixelBuffer noPlane = good;
    noPlane.planeAddress[1] = nullptr;
    PixelBuffer wrongTarget = makeTarget(32, 24);
    wrongTarget.pixelFormat = pixelFormatP010;
    PixelBuffer shortTarget = makeTarget(32, 24);
    shortTarget.planeRows[0] = 23;
    PixelBuffer narrowTarget = makeTarget(32, 24);
    narrowTarget.bytesPerRow[1] = 31;
    struct Case {
        const char* name;
        const PixelBuffer* source;
        PixelBuffer target;
    };
    const Case cases[] = {{"source format", &wrongSource, makeTarget(32, 24)},
                          {"source rows", &shortSource, makeTarget(32, 24)},
                          {"source stride", &narrowSource, makeTarget(32, 24)},
                          {"source plane", &noPlane, makeTarget(32, 24)},
                          {"target format", &good, wrongTarget},
                          {"target rows", &good, shortTarget},
                          {"target stride", &good, narrowTarget}};
    for (const Case& c : cases) {
        PixelBuffer target = c.target;
        const std::vector<uint8_t> before = packedNV12(target);
        std::string error;
        EXPECT_FALSE(engine->render(*c.source, scaleOnly(0.5, 1), target, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_TRUE(target.attachments.empty()) << c.name;
    }
    // The engine still renders after refusing.
    const PixelBuffer picture = rendered(*engine, good, scaleOnly(0.5, 1), 32, 24);
    EXPECT_EQ(picture.planeCount, 2);
}

TEST(Render, APictureWithoutLightLevelsStatesNoHeadroom) {
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->contentHeadroom(sdrGradient(64, 48)), 0);
    EXPECT_EQ(engine->contentHeadroom(makeP010(64, 48, flat(500), flat(512), flat(512), bt2020pq)), 0);
}

}  // namespace
