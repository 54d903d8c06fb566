// The picture engine's passes in bands of rows on a pool's threads against the
// same passes in one band: the same bytes to the bit, on every instruction set
// the processor has, at sizes whose rows do not divide into the bands and with
// more bands than there are rows to share.
#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <sched.h>

#include <cmath>
#include <string>
#include <vector>

#include "image_pictures.h"
#include "media/av/base/band_pool.h"
#include "media/av/image/light_peak.h"
#include "media/av/image/source_light.h"
#include "media/av/image/tone_mapper.h"
#include "only_target.h"
#include "ramps_and_noise.h"

namespace {

using media::av::BandPool;

struct Size {
    int width, height;
};

void PrintTo(const Size& size, std::ostream* os) { *os << size.width << "x" << size.height; }

// 67 rows are 34 pairs and 8 rows of the light's grid; 203 rows are 102 pairs and
// 25 grid rows; 9 rows are 5 pairs; 2 rows are one pair.
const Size sizes[] = {{301, 67}, {258, 203}, {97, 9}, {40, 2}};
// Threads of the banded pools: none divides the sizes' pairs evenly into all.
const int bandCounts[] = {2, 3, 4, 7};

const AVColorTransferCharacteristic transfers[] = {AVCOL_TRC_ARIB_STD_B67, AVCOL_TRC_SMPTE2084};

media::av::SourceLight lightOf(AVColorTransferCharacteristic transfer) {
    return media::av::sourceLight({AVCOL_PRI_BT2020, transfer, AVCOL_SPC_BT2020_NCL}, AVCOL_RANGE_MPEG);
}

std::vector<uint8_t> toneMapped(const AVFrame& picture, const media::av::SourceLight& light, BandPool& pool) {
    media::PixelBuffer target = makeTarget(picture.width, picture.height);
    media::av::ToneMapper().render(picture, light, {1000 / 203.0, 0.25}, target, pool);
    return packedNV12(target);
}

class Bands : public testing::TestWithParam<Size> {};

TEST_P(Bands, TheToneMapWritesWhatOneBandWritesOnEveryTarget) {
    const Size size = GetParam();
    const Picture picture = rampsAndNoise(size.width, size.height);
    ASSERT_TRUE(picture);
    BandPool oneBand(1);
    for (const auto transfer : transfers) {
        const auto light = lightOf(transfer);
        for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
            const OnlyTarget only(target);
            const std::vector<uint8_t> whole = toneMapped(*picture, light, oneBand);
            for (const int threads : bandCounts) {
                BandPool pool(threads);
                EXPECT_EQ(toneMapped(*picture, light, pool), whole)
                    << hwy::TargetName(target) << ", " << threads << " bands, transfer " << transfer;
            }
        }
    }
}

// A mapper keeps each band's rows between pictures: a smaller picture after a
// larger one, and more bands after fewer, still write the whole picture.
TEST(Bands, AMapperKeptAcrossPicturesAndPoolsWritesWhatAFreshOneWrites) {
    const auto light = lightOf(AVCOL_TRC_ARIB_STD_B67);
    media::av::ToneMapper kept;
    BandPool oneBand(1);
    for (const auto& [size, threads] : std::vector<std::pair<Size, int>>{{{301, 67}, 2}, {{97, 9}, 7}, {{258, 203}, 3}}) {
        const Picture picture = rampsAndNoise(size.width, size.height);
        ASSERT_TRUE(picture);
        BandPool pool(threads);
        media::PixelBuffer target = makeTarget(size.width, size.height);
        kept.render(*picture, light, {1000 / 203.0, 0.25}, target, pool);
        EXPECT_EQ(packedNV12(target), toneMapped(*picture, light, oneBand)) << size.width << "x" << size.height;
    }
}

TEST(Bands, TheMeasuredLightIsWhatOneBandMeasures) {
    BandPool oneBand(1);
    // Sizes whose grid has more than one row to share out (8, 25, 125 and 346
    // rows); the measurement gives a band 68 of them at least, so that only the
    // last is split, into as many bands as threads up to 5.
    for (const Size size : {Size{301, 67}, Size{258, 203}, Size{64, 1000}, Size{40, 2765}}) {
        const Picture picture = rampsAndNoise(size.width, size.height);
        ASSERT_TRUE(picture);
        for (const auto transfer : transfers) {
            const auto light = lightOf(transfer);
            const media::av::PictureLight whole = media::av::measuredLight(*picture, light, oneBand);
            // A share of 0 or 1 would hide a band that counts too few samples or too many.
            ASSERT_GT(whole.highlightShare, 0) << "transfer " << transfer;
            ASSERT_LT(whole.highlightShare, 1) << "transfer " << transfer;
            for (const int threads : bandCounts) {
                BandPool pool(threads);
                const media::av::PictureLight banded = media::av::measuredLight(*picture, light, pool);
                EXPECT_EQ(banded.peak, whole.peak) << size.height << " rows, " << threads << " bands, transfer " << transfer;
                EXPECT_EQ(banded.highlightShare, whole.highlightShare)
                    << size.height << " rows, " << threads << " bands, transfer " << transfer;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Bands, testing::ValuesIn(sizes), [](const auto& row) {
    return std::to_string(row.param.width) + "x" + std::to_string(row.param.height);
});

// The engine sizes its pool by the cores its thread may run on when it is made.
std::unique_ptr<media::ImageEngine> engineOn(const cpu_set_t& cores) {
    cpu_set_t before;
    EXPECT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(sched_setaffinity(0, sizeof cores, &cores), 0);
    auto engine = newEngine();
    EXPECT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    return engine;
}

// The first count cores of those in all.
cpu_set_t firstCores(const cpu_set_t& all, int count) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int core = 0; core < CPU_SETSIZE && CPU_COUNT(&some) < count; ++core)
        if (CPU_ISSET(core, &all)) CPU_SET(core, &some);
    return some;
}

// The whole engine, its scale (zscale's bands on the pool) included: an engine
// on two, three or every core this test may use renders what one on a single
// core renders. The pictures are tall enough for zscale to cut into several
// bands (it cuts none under 64 rows), and busy in every plane, so that a seam
// at a band's edge shows: a graph that only resizes (HLG before its tone map,
// BT.709 video) runs in bands; one that converts colour (BT.601) as one band.
TEST(Bands, AnEngineOnManyCoresRendersWhatOneOnOneCoreRenders) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int cores = CPU_COUNT(&all);
    if (cores < 2) GTEST_SKIP() << "this test may run on one core only";
    constexpr int width = 720, height = 480, outWidth = 642, outHeight = 428;
    const auto hdr = makeP010(
        width, height, [](int x, int y) { return 64 + (x * 7 + y * 13) % 877; },
        [](int x, int y) { return 300 + (x * y) % 400; }, [](int x, int y) { return 700 - (x + 3 * y) % 500; }, bt2020hlg);
    const SampleAt luma = [](int x, int y) { return 16 + (x * 5 + y * 3) % 220; };
    const SampleAt cb = [](int x, int y) { return 16 + (x + 7 * y) % 225; };
    const SampleAt cr = [](int x, int y) { return 240 - (3 * x + y * y) % 225; };
    const auto sdr709 = makeNV12(width, height, luma, cb, cr, bt709);
    // Untagged at 480 lines: read as BT.601 and converted to BT.709.
    const auto sdr601 = makeNV12(width, height, luma, cb, cr, Tags{"", "", ""});
    struct Case {
        std::string name;
        const media::PixelBuffer* source;
        bool toneMap;
    };
    for (const Case& c : {Case{"hlg", &hdr, true}, Case{"bt709", &sdr709, false}, Case{"bt601", &sdr601, false}}) {
        media::RenderRequest request;
        request.toneMap = c.toneMap;
        request.transfer = c.toneMap ? media::SourceTransfer::hlg : media::SourceTransfer::sdr;
        request.sourceHeadroom = 1000 / 203.0f;
        request.rescale = true;
        request.scale = double(outHeight) / height;
        auto single = engineOn(firstCores(all, 1));
        ASSERT_TRUE(single);
        std::vector<std::vector<uint8_t>> expected;
        // Three pictures, so that the light the tone map follows moves as well.
        for (int picture = 0; picture < 3; ++picture) {
            request.time = picture / 30.0;
            const media::PixelBuffer one = rendered(*single, *c.source, request, outWidth, outHeight);
            ASSERT_TRUE(one.planeCount) << c.name;
            expected.push_back(packedNV12(one));
        }
        for (const int count : {2, 3, cores}) {
            if (count > cores) continue;
            auto many = engineOn(firstCores(all, count));
            ASSERT_TRUE(many);
            for (int picture = 0; picture < 3; ++picture) {
                request.time = picture / 30.0;
                const media::PixelBuffer banded = rendered(*many, *c.source, request, outWidth, outHeight);
                ASSERT_TRUE(banded.planeCount) << c.name;
                EXPECT_TRUE(packedNV12(banded) == expected[static_cast<size_t>(picture)])
                    << c.name << ", picture " << picture << ", " << count << " cores";
            }
        }
    }
}

}  // namespace
