// Tone mapping of a real HDR picture (the iPhone Dolby Vision clip of the corpus,
// HLG base layer, and the same picture carried over to PQ): it must look like an
// SDR picture (no clipped whites, no crushed blacks, whites near white) and come
// close to ffmpeg's own zscale + tonemap rendering of the same picture.
#include <gtest/gtest.h>

#include <cstdio>

#include "image_pictures.h"
#include "support/run.h"

using media::PixelBuffer;
using media::RenderRequest;
using media::SourceTransfer;

namespace {

constexpr int width = 1280, height = 720;
const std::string movie = std::string(CORPUS_DIR) + "/dolbyVision-hdr.MOV";

// The movie's first picture as P010 bytes, decoded by ffmpeg, in the movie's own
// HLG or carried into PQ with the same light levels (its peak near 1000 cd/m²).
std::vector<uint8_t> firstPicture(const std::string& folder, SourceTransfer transfer) {
    const std::string path = folder + (transfer == SourceTransfer::pq ? "/pq.p010" : "/hlg.p010");
    const std::string toPq = transfer == SourceTransfer::pq
                                 ? "-vf zscale=t=smpte2084:npl=203:p=2020:m=2020_ncl:r=tv,format=yuv420p10le "
                                 : "";
    const RunResult run = runShell("ffmpeg -nostdin -v error -y -noautorotate -i '" + movie + "' -frames:v 1 " + toPq +
                                   "-pix_fmt p010le -f rawvideo '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    return readBytes(path);
}

// ffmpeg's rendering of the same picture as NV12: its filters in their usual
// order (linear light, BT.709 primaries, tone curve, then size and BT.709).
std::vector<uint8_t> ffmpegRendering(const std::string& folder, const std::string& source, SourceTransfer transfer,
                                     double headroom, int outWidth, int outHeight) {
    char filters[512];
    std::snprintf(filters, sizeof filters,
                  "zscale=tin=%s:pin=2020:min=2020_ncl:rin=tv:t=linear:npl=203:p=709,format=gbrpf32le,"
                  "tonemap=reinhard:desat=0:peak=%.6f,zscale=w=%d:h=%d:f=lanczos:t=709:m=709:r=tv,format=nv12",
                  transfer == SourceTransfer::pq ? "smpte2084" : "arib-std-b67", headroom, outWidth, outHeight);
    const std::string path = folder + "/reference.nv12";
    const RunResult run = runShell("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt p010le -s " +
                                   std::to_string(width) + "x" + std::to_string(height) + " -i '" + source +
                                   "' -vf '" + filters + "' -f rawvideo '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    return readBytes(path);
}

struct Case {
    const char* name;
    SourceTransfer transfer;
    float headroom;
    int outWidth, outHeight;
    double minimumPsnr;  // dB against ffmpeg's rendering
};

// Measured: 1280 × 720 HLG and PQ at their own size come within rounding of
// ffmpeg's rendering (same filters in the same order); shrunk, the engine
// resamples before the tone curve where ffmpeg's line resamples after it.
const Case cases[] = {
    {"hlg", SourceTransfer::hlg, 1000 / 203.f, 1280, 720, 45},
    {"hlg_shrunk", SourceTransfer::hlg, 1000 / 203.f, 640, 360, 35},
    {"pq_default_headroom", SourceTransfer::pq, 10000 / 203.f, 1280, 720, 45},
    {"pq_stated_headroom_shrunk", SourceTransfer::pq, 1000 / 203.f, 854, 480, 35},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RealPicture : public testing::TestWithParam<Case> {};

TEST_P(RealPicture, LooksLikeAnSDRPictureAndLikeFfmpegsRendering) {
    const Case& c = GetParam();
    const std::string folder = makeTempDir();
    const std::vector<uint8_t> raw = firstPicture(folder, c.transfer);
    const PixelBuffer source = p010FromRaw(width, height, raw, c.transfer == SourceTransfer::pq ? bt2020pq : bt2020hlg);
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    RenderRequest request;
    request.toneMap = true;
    request.transfer = c.transfer;
    request.sourceHeadroom = c.headroom;
    request.rescale = c.outWidth != width;
    request.scale = double(c.outHeight) / height;
    request.aspectRatio = (double(c.outWidth) / width) / request.scale;
    const PixelBuffer picture = rendered(*engine, source, request, c.outWidth, c.outHeight);
    ASSERT_EQ(picture.planeCount, 2);

    const LumaStatistics luma = lumaStatistics(picture);
    EXPECT_LT(luma.atOrAbove235, 0.001) << "clipped whites";
    EXPECT_LT(luma.atOrBelow16, 0.001) << "crushed blacks";
    EXPECT_GT(luma.percentile(0.001), 20) << "crushed blacks";
    EXPECT_GE(luma.percentile(0.99), 200) << "whites left grey";
    EXPECT_GT(luma.mean, 100);
    EXPECT_LT(luma.mean, 200);

    const std::string sourcePath = folder + (c.transfer == SourceTransfer::pq ? "/pq.p010" : "/hlg.p010");
    const std::vector<uint8_t> reference =
        ffmpegRendering(folder, sourcePath, c.transfer, c.headroom, c.outWidth, c.outHeight);
    const std::vector<uint8_t> ours = packedNV12(picture);
    ASSERT_EQ(reference.size(), ours.size());
    const double similarity = psnr(reference.data(), ours.data(), ours.size());
    std::printf("%s: %.2f dB against ffmpeg; luma mean %.1f, 0.1%% %d, 1%% %d, 50%% %d, 99%% %d, max %d\n", c.name,
                similarity, luma.mean, luma.percentile(0.001), luma.percentile(0.01), luma.percentile(0.5),
                luma.percentile(0.99), luma.maximum);
    EXPECT_GE(similarity, c.minimumPsnr);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RealPicture, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(RealPicture, ABiggerHeadroomDarkensThePicture) {
    const std::string folder = makeTempDir();
    const PixelBuffer source = p010FromRaw(width, height, firstPicture(folder, SourceTransfer::pq), bt2020pq);
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    RenderRequest request;
    request.toneMap = true;
    request.transfer = SourceTransfer::pq;
    double previous = 255;
    for (float headroom : {2.5f, 1000 / 203.f, 10000 / 203.f}) {
        request.sourceHeadroom = headroom;
        const LumaStatistics luma = lumaStatistics(rendered(*engine, source, request, width, height));
        EXPECT_LT(luma.mean, previous - 3) << "headroom " << headroom;
        previous = luma.mean;
    }
}

}  // namespace
