// The light measurement's vector body against SourceLight::light: on every luma
// code with chroma from one end to the other, for HLG and PQ, video and full
// range and primaries that need a conversion, the brightest component of each
// sample is the plain arithmetic's to the bit, on every instruction set compiled
// in that the processor has. On x86-64 the vectors take every whole vector of a row.
#include <gtest/gtest.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/av/image/light_peak_vector.h"
#include "media/av/image/source_light.h"
#include "only_target.h"

namespace {

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct Source {
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
    AVColorRange range;
};

const Source sources[] = {
    {AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, AVCOL_RANGE_MPEG},
    {AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_RANGE_MPEG},
    {AVCOL_PRI_SMPTE432, AVCOL_TRC_ARIB_STD_B67, AVCOL_RANGE_JPEG},
    {AVCOL_PRI_BT709, AVCOL_TRC_SMPTE2084, AVCOL_RANGE_JPEG},
};

TEST(LightPeakVector, EverySamplesBrightestLightIsThePlainArithmetics) {
    // Every luma code, each with chroma codes that walk both planes across their
    // whole range at different paces (to the clipped colours of each corner); the
    // count is no whole number of vectors.
    std::vector<float> y, blueCodes, redCodes;
    for (int code = 0; code < 65536; ++code)
        for (int step = 0; step < 5; ++step) {
            y.push_back(static_cast<float>(code));
            blueCodes.push_back(static_cast<float>((code * 7 + step * 13109) % 65536));
            redCodes.push_back(static_cast<float>((code * 3 + step * 26214 + 11) % 65536));
        }
    y.push_back(65535);
    blueCodes.push_back(0);
    redCodes.push_back(65535);
    const int count = static_cast<int>(y.size());
    for (const Source& source : sources) {
        const media::av::SourceLight light =
            media::av::sourceLight({source.primaries, source.transfer, AVCOL_SPC_BT2020_NCL}, source.range);
        std::vector<float> blue(y.size()), red(y.size()), plain(y.size());
        for (size_t i = 0; i < y.size(); ++i) {
            blue[i] = (blueCodes[i] - 32768.0f) * light.chromaScale;
            red[i] = (redCodes[i] - 32768.0f) * light.chromaScale;
            const auto rgb = light.light(y[i], blue[i], red[i]);
            plain[i] = std::max({rgb[0], rgb[1], rgb[2]});
        }
        for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
            const OnlyTarget only(target);
            ASSERT_EQ(media::av::brightestLightTarget(), target) << hwy::TargetName(target);
            std::vector<float> vector(y.size(), -1);
            const int done = media::av::brightestLightVector(light, y.data(), blue.data(), red.data(), count, vector.data());
#if defined(__x86_64__)
            if (target != HWY_SCALAR) {
                EXPECT_GT(done, count - 64) << hwy::TargetName(target);
            }
#endif
            int differing = 0;
            for (int i = 0; i < done; ++i) {
                if (bitsOf(vector[static_cast<size_t>(i)]) == bitsOf(plain[static_cast<size_t>(i)])) continue;
                if (differing++ < 5)
                    ADD_FAILURE() << hwy::TargetName(target) << ", transfer " << source.transfer << ": sample " << i
                                  << " (Y " << y[static_cast<size_t>(i)] << ") has " << vector[static_cast<size_t>(i)]
                                  << " where the plain arithmetic has " << plain[static_cast<size_t>(i)];
            }
            EXPECT_EQ(differing, 0) << hwy::TargetName(target);
        }
    }
}

}  // namespace
