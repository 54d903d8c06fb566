// The tone mapper's vector loops against its plain loop: on every pixel of
// pictures that reach every part of the map (black, the HLG and PQ curves' whole
// range, light above the knee and above the peak, colours far outside BT.709),
// the vector loops of each instruction set compiled in that the processor has
// write what the plain loop writes, to a code. And the instruction set the loops
// run on unasked is the widest the processor has.
#include <gtest/gtest.h>
#include <hwy/highway.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image_pictures.h"
#include "media/av/base/band_pool.h"
#include "media/av/image/source_light.h"
#include "media/av/image/tone_mapper.h"
#include "media/av/image/tone_rows.h"
#include "media/av/image/tone_rows_vector.h"
#include "only_target.h"
#include "ramps_and_noise.h"

#if defined(__aarch64__)
#include <sys/auxv.h>
#include <sys/prctl.h>
#endif

namespace {

using media::av::RowLoops;

struct LoopsCase {
    std::string name;
    AVColorTransferCharacteristic transfer;
    double peak;
    double highlightShare;
};

void PrintTo(const LoopsCase& c, std::ostream* os) { *os << c.name; }

class RowLoopsAgree : public testing::TestWithParam<LoopsCase> {};

TEST_P(RowLoopsAgree, EveryTargetWritesWhatThePlainLoopWrites) {
    const auto& c = GetParam();
    // An odd width and height leave every loop a tail for the plain one.
    constexpr int width = 301, height = 67;
    const Picture picture = rampsAndNoise(width, height);
    ASSERT_TRUE(picture);
    const auto light = media::av::sourceLight({AVCOL_PRI_BT2020, c.transfer, AVCOL_SPC_BT2020_NCL}, AVCOL_RANGE_MPEG);
    media::av::BandPool oneBand(1);
    media::PixelBuffer plainTarget = makeTarget(width, height);
    media::av::ToneMapper().render(*picture, light, {c.peak, c.highlightShare}, plainTarget, oneBand, RowLoops::plain);
    const std::vector<uint8_t> plain = packedNV12(plainTarget);
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        const OnlyTarget only(target);
        ASSERT_EQ(media::av::rowVectorTarget(), target) << hwy::TargetName(target);
        media::PixelBuffer vectorTarget = makeTarget(width, height);
        media::av::ToneMapper().render(*picture, light, {c.peak, c.highlightShare}, vectorTarget, oneBand,
                                       RowLoops::vector);
        const std::vector<uint8_t> vector = packedNV12(vectorTarget);
        int worst = 0, differing = 0;
        for (size_t at = 0; at < plain.size(); ++at) {
            const int difference = std::abs(plain[at] - vector[at]);
            worst = std::max(worst, difference);
            differing += difference != 0;
        }
        EXPECT_LE(worst, 1) << hwy::TargetName(target);
        // The plain loop's tables are exact to a tenth of a code, so codes near a
        // rounding edge may differ (some 4 % of them); a loop computing something
        // else differs almost everywhere.
        EXPECT_LT(differing, static_cast<int>(plain.size()) / 10) << hwy::TargetName(target);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RowLoopsAgree, testing::Values(
    LoopsCase{"hlg_no_headroom", AVCOL_TRC_ARIB_STD_B67, 1, 0},
    LoopsCase{"hlg_chroma_overshoot", AVCOL_TRC_ARIB_STD_B67, 1.3, 0},
    LoopsCase{"hlg_default_headroom", AVCOL_TRC_ARIB_STD_B67, 1000 / 203.0, 0},
    LoopsCase{"hlg_sky", AVCOL_TRC_ARIB_STD_B67, 1000 / 203.0, 0.5},
    LoopsCase{"pq_1000", AVCOL_TRC_SMPTE2084, 1000 / 203.0, 0},
    LoopsCase{"pq_whole_range", AVCOL_TRC_SMPTE2084, 10000 / 203.0, 0}),
    [](const auto& row) { return row.param.name; });

// The widest of the instruction sets compiled in that the processor reports, by
// the processor's own feature flags rather than Highway's detection.
int64_t widestTargetOfProcessor() {
    auto compiled = [](int64_t target) { return (HWY_TARGETS & target) != 0; };
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    const bool avx512dl = avx512 && __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vbmi2") &&
                          __builtin_cpu_supports("avx512bitalg") && __builtin_cpu_supports("vpclmulqdq");
    if (avx512dl && compiled(HWY_AVX3_DL)) return HWY_AVX3_DL;
    if (avx512 && compiled(HWY_AVX3)) return HWY_AVX3;
    if (avx2 && compiled(HWY_AVX2)) return HWY_AVX2;
    if (__builtin_cpu_supports("sse4.2") && compiled(HWY_SSE4)) return HWY_SSE4;
    if (__builtin_cpu_supports("ssse3") && compiled(HWY_SSSE3)) return HWY_SSSE3;
#elif defined(__aarch64__)
    // Highway's SVE_256 and SVE2_128 are SVE and SVE2 at those vector lengths.
    const unsigned long features = getauxval(AT_HWCAP), features2 = getauxval(AT_HWCAP2);
    const bool sve = (features & HWCAP_SVE) != 0, sve2 = sve && (features2 & HWCAP2_SVE2) != 0;
    const int vectorBytes = sve ? prctl(PR_SVE_GET_VL) & PR_SVE_VL_LEN_MASK : 0;
    if (sve2 && vectorBytes == 16 && compiled(HWY_SVE2_128)) return HWY_SVE2_128;
    if (sve && vectorBytes == 32 && compiled(HWY_SVE_256)) return HWY_SVE_256;
    if (sve2 && compiled(HWY_SVE2)) return HWY_SVE2;
    if (sve && compiled(HWY_SVE)) return HWY_SVE;
    // Highway's NEON target takes the AES instructions too.
    if ((features & HWCAP_ASIMD) && (features & HWCAP_AES) && compiled(HWY_NEON)) return HWY_NEON;
#endif
    return HWY_STATIC_TARGET;
}

TEST(RowVectorTarget, IsTheWidestTheProcessorHas) {
    const int64_t widest = widestTargetOfProcessor();
    EXPECT_EQ(media::av::rowVectorTarget(), widest)
        << "the loops run " << hwy::TargetName(media::av::rowVectorTarget()) << " on a processor with "
        << hwy::TargetName(widest);
}

}  // namespace
