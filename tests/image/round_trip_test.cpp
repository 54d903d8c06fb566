// SDR pictures carried into HLG and PQ the way BT.2408 places SDR in HDR
// (reference white at 75% HLG, 203 cd/m² PQ), by ffmpeg's zscale, and brought back
// by the engine: nothing in them is brighter than reference white, so they must
// come back close to the SDR original, white at white.
#include <gtest/gtest.h>

#include <cstdio>

#include "image_pictures.h"
#include "support/run.h"

using media::PixelBuffer;
using media::RenderRequest;
using media::SourceTransfer;

namespace {

constexpr int width = 1280, height = 720;

struct Case {
    const char* name;
    const char* pattern;  // an ffmpeg test source
    SourceTransfer transfer;
};

const Case cases[] = {
    {"bars_hlg", "smptehdbars", SourceTransfer::hlg},
    {"bars_pq", "smptehdbars", SourceTransfer::pq},
    {"testsrc_hlg", "testsrc2", SourceTransfer::hlg},
    {"testsrc_pq", "testsrc2", SourceTransfer::pq},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// One picture of the pattern, as the SDR original (NV12, BT.709 video range) and
// in BT.2020 HLG or PQ (P010), both written by ffmpeg.
std::vector<uint8_t> pattern(const std::string& folder, const Case& c, bool hdr) {
    const std::string path = folder + (hdr ? "/hdr.p010" : "/sdr.nv12");
    const std::string toHdr = c.transfer == SourceTransfer::pq ? "smpte2084" : "arib-std-b67";
    const std::string filters = hdr ? "zscale=tin=709:pin=709:min=709:rin=tv:t=" + toHdr +
                                          ":p=2020:m=2020_ncl:r=tv:npl=203,format=p010le"
                                    : "format=nv12";
    char source[128];
    std::snprintf(source, sizeof source, "%s=size=%dx%d:rate=1,format=yuv420p", c.pattern, width, height);
    const RunResult run = runShell("ffmpeg -nostdin -v error -y -f lavfi -i '" + std::string(source) +
                                   ",setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv' "
                                   "-frames:v 1 -vf '" + filters + "' -f rawvideo '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    return readBytes(path);
}

class RoundTrip : public testing::TestWithParam<Case> {};

TEST_P(RoundTrip, ComesBackCloseToTheSDROriginal) {
    const Case& c = GetParam();
    const std::string folder = makeTempDir();
    const std::vector<uint8_t> original = pattern(folder, c, false);
    ASSERT_EQ(original.size(), size_t{width} * height * 3 / 2);
    const PixelBuffer source =
        p010FromRaw(width, height, pattern(folder, c, true), c.transfer == SourceTransfer::pq ? bt2020pq : bt2020hlg);
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const float headroom = c.transfer == SourceTransfer::pq ? 10000 / 203.f : 1000 / 203.f;
    const PixelBuffer picture = rendered(*engine, source, RenderRequest{true, c.transfer, headroom}, width, height);
    ASSERT_EQ(picture.planeCount, 2);
    const std::vector<uint8_t> ours = packedNV12(picture);
    const size_t lumaCount = size_t{width} * height;
    const double lumaPsnr = psnr(original.data(), ours.data(), lumaCount);
    const double chromaPsnr = psnr(original.data() + lumaCount, ours.data() + lumaCount, lumaCount / 2);
    const LumaStatistics luma = lumaStatistics(picture);
    std::printf("%s: luma %.2f dB, chroma %.2f dB, mean %.1f, max %d\n", c.name, lumaPsnr, chromaPsnr, luma.mean,
                luma.maximum);
    // zscale's own exact inverse reaches 37.4 dB on the bars.
    EXPECT_GE(lumaPsnr, 30);
    EXPECT_GE(chromaPsnr, 30);
    EXPECT_GE(luma.maximum, 228) << "white came back grey";
}

INSTANTIATE_TEST_SUITE_P(Patterns, RoundTrip, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
