// SDR pictures carried into HLG and PQ the way BT.2408 places SDR in HDR
// (reference white at 75% HLG, 203 cd/m² PQ), by ffmpeg's zscale, and brought back
// by the engine: nothing in them is brighter than reference white, so they must
// come back close to the SDR original, white at white.
//
// zscale converts at 10 bits (named, or ffmpeg hands it 8-bit pictures and widens
// them afterwards) and with BT.2100's HLG system gamma on luminance (agamma=0): by
// default it applies the gamma to each component alone, an approximation that
// makes saturated colours of the HLG file darker than a BT.2100 display shows
// them. The conversion loses what 4:2:0 in PQ or HLG signal cannot hold at sharp
// saturated edges, so zscale's own inverse of the same file is the measure of what
// a reader can get back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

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
    // How far below zscale's inverse the luma may land, in dB; none where the
    // pattern's colours lie beyond what an SDR display shows.
    std::optional<double> slack;
};

// The bars lie within BT.709 but for the ramp above 235, which the engine holds
// to video range (0.2 dB). testsrc2 is mostly saturated colours with components
// up to 1.2 times white (R' above 1): zscale's inverse writes them back as codes
// outside the RGB cube, the engine brings them under white, keeping their hue,
// some 5 codes darker, so only the floor applies.
const Case cases[] = {
    {"bars_hlg", "smptehdbars", SourceTransfer::hlg, 1.5},
    {"bars_pq", "smptehdbars", SourceTransfer::pq, 1.5},
    {"testsrc_hlg", "testsrc2", SourceTransfer::hlg, std::nullopt},
    {"testsrc_pq", "testsrc2", SourceTransfer::pq, std::nullopt},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string hdrTransfer(const Case& c) { return c.transfer == SourceTransfer::pq ? "smpte2084" : "arib-std-b67"; }

std::vector<uint8_t> ffmpegRaw(const std::string& input, const std::string& filters, const std::string& path) {
    const RunResult run = runShell("ffmpeg -nostdin -v error -y " + input + " -frames:v 1 -vf '" + filters +
                                   "' -f rawvideo '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    return readBytes(path);
}

// One picture of the pattern, as the SDR original (NV12, BT.709 video range) or
// in BT.2020 HLG or PQ (P010), both written by ffmpeg.
std::vector<uint8_t> pattern(const std::string& folder, const Case& c, bool hdr) {
    char source[160];
    std::snprintf(source, sizeof source, "-f lavfi -i '%s=size=%dx%d:rate=1,format=yuv420p'", c.pattern, width, height);
    const std::string filters = hdr ? "zscale=tin=709:pin=709:min=709:rin=tv:t=" + hdrTransfer(c) +
                                          ":p=2020:m=2020_ncl:r=tv:npl=203:agamma=0,format=yuv420p10le,format=p010le"
                                    : "format=nv12";
    return ffmpegRaw(source, filters, folder + (hdr ? "/hdr.p010" : "/sdr.nv12"));
}

// zscale's exact inverse of the HDR picture, back to BT.709 NV12.
std::vector<uint8_t> zscaleInverse(const std::string& folder, const Case& c) {
    char input[160];
    std::snprintf(input, sizeof input, "-f rawvideo -pix_fmt p010le -s %dx%d -i '%s/hdr.p010'", width, height,
                  folder.c_str());
    return ffmpegRaw(input,
                     "format=yuv420p10le,zscale=tin=" + hdrTransfer(c) + ":pin=2020:min=2020_ncl:rin=tv:t=709:p=709:m=709:r=tv:"
                     "npl=203:agamma=0,format=yuv420p,format=nv12",
                     folder + "/inverse.nv12");
}

class RoundTrip : public testing::TestWithParam<Case> {};

TEST_P(RoundTrip, ComesBackCloseToTheSDROriginal) {
    const Case& c = GetParam();
    const std::string folder = makeTempDir();
    const std::vector<uint8_t> original = pattern(folder, c, false);
    const size_t lumaCount = size_t{width} * height;
    ASSERT_EQ(original.size(), lumaCount * 3 / 2);
    const PixelBuffer source =
        p010FromRaw(width, height, pattern(folder, c, true), c.transfer == SourceTransfer::pq ? bt2020pq : bt2020hlg);
    const std::vector<uint8_t> inverse = zscaleInverse(folder, c);
    ASSERT_EQ(inverse.size(), original.size());
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const float headroom = c.transfer == SourceTransfer::pq ? 10000 / 203.f : 1000 / 203.f;
    const PixelBuffer picture = rendered(*engine, source, RenderRequest{true, c.transfer, headroom}, width, height);
    ASSERT_EQ(picture.planeCount, 2);
    const std::vector<uint8_t> ours = packedNV12(picture);
    const double lumaPsnr = psnr(original.data(), ours.data(), lumaCount);
    const double chromaPsnr = psnr(original.data() + lumaCount, ours.data() + lumaCount, lumaCount / 2);
    const double inverseLuma = psnr(original.data(), inverse.data(), lumaCount);
    const double inverseChroma = psnr(original.data() + lumaCount, inverse.data() + lumaCount, lumaCount / 2);
    const LumaStatistics luma = lumaStatistics(picture);
    const int originalMaximum = *std::max_element(original.begin(), original.begin() + static_cast<long>(lumaCount));
    std::printf("%s: luma %.2f dB (zscale %.2f), chroma %.2f dB (zscale %.2f), mean %.1f, max %d (original %d)\n",
                c.name, lumaPsnr, inverseLuma, chromaPsnr, inverseChroma, luma.mean, luma.maximum, originalMaximum);
    EXPECT_GE(lumaPsnr, 30);
    if (c.slack) {
        EXPECT_GE(lumaPsnr, inverseLuma - *c.slack) << "further from the original than the exact inverse";
    }
    EXPECT_GE(chromaPsnr, inverseChroma - 1.5) << "colours further from the original than the exact inverse";
    // The brightest luma of the original, white of 235 on the bars, comes back
    // within 7 codes: white stays white.
    EXPECT_GE(luma.maximum, std::min(originalMaximum, 235) - 7) << "white came back grey";
}

INSTANTIATE_TEST_SUITE_P(Patterns, RoundTrip, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
