// Tone mapping of a real HDR picture (the iPhone Dolby Vision clip of the corpus,
// HLG base layer, and the same picture carried over to PQ): it must look like an
// SDR picture (no clipped whites, no crushed blacks, whites near white), and
// where its light lies below the tone curve's knee it must be what ffmpeg's own
// zscale makes of the same picture converted straight to SDR.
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

// ffmpeg's straight conversion of the same picture to SDR as NV12: reference white
// at SDR white, everything brighter clipped, at the output size.
std::vector<uint8_t> ffmpegRendering(const std::string& folder, const std::string& source, SourceTransfer transfer,
                                     int outWidth, int outHeight) {
    char filters[512];
    std::snprintf(filters, sizeof filters,
                  "zscale=tin=%s:pin=2020:min=2020_ncl:rin=tv:npl=203:t=709:p=709:m=709:r=tv:w=%d:h=%d:f=lanczos,"
                  "format=nv12",
                  transfer == SourceTransfer::pq ? "smpte2084" : "arib-std-b67", outWidth, outHeight);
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
    double minimumPsnr;  // dB against ffmpeg's rendering, luma below the knee
};

// Luma of ffmpeg's rendering up to this lies below the knee of the tone curve
// for peaks up to the PQ default (the knee is lowest there, at 72 cd/m²).
constexpr int kneeLuma = 175;

// PSNR of the luma samples whose reference lies below the knee.
double psnrBelowKnee(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& ours, size_t lumaCount) {
    std::vector<uint8_t> a, b;
    for (size_t i = 0; i < lumaCount; ++i)
        if (reference[i] <= kneeLuma) a.push_back(reference[i]), b.push_back(ours[i]);
    EXPECT_GT(a.size(), lumaCount / 4) << "too little of the picture below the knee to compare";
    return psnr(a.data(), b.data(), a.size());
}

// Measured: 54 dB at every size (both read the signal the same way and keep what
// lies below the knee; the engine resamples the signal where ffmpeg resamples
// light, which costs little at a 2:1 shrink). A wrong matrix, primaries or
// transfer costs far more than the margin left.
const Case cases[] = {
    {"hlg", SourceTransfer::hlg, 1000 / 203.f, 1280, 720, 45},
    {"hlg_shrunk", SourceTransfer::hlg, 1000 / 203.f, 640, 360, 45},
    {"pq_default_headroom", SourceTransfer::pq, 10000 / 203.f, 1280, 720, 45},
    {"pq_stated_headroom_shrunk", SourceTransfer::pq, 1000 / 203.f, 854, 480, 45},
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
    const std::vector<uint8_t> reference = ffmpegRendering(folder, sourcePath, c.transfer, c.outWidth, c.outHeight);
    const std::vector<uint8_t> ours = packedNV12(picture);
    ASSERT_EQ(reference.size(), ours.size());
    const double similarity = psnrBelowKnee(reference, ours, static_cast<size_t>(c.outWidth) * c.outHeight);
    std::printf("%s: %.2f dB against ffmpeg below the knee; luma mean %.1f, 0.1%% %d, 1%% %d, 50%% %d, 99%% %d, max %d\n", c.name,
                similarity, luma.mean, luma.percentile(0.001), luma.percentile(0.01), luma.percentile(0.5),
                luma.percentile(0.99), luma.maximum);
    EXPECT_GE(similarity, c.minimumPsnr);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RealPicture, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(RealPicture, IsMappedFromItsOwnPeakUnderTheHeadroom) {
    // The picture's light reaches about 1,000 cd/m²: a headroom above that (the PQ
    // default) maps it as its own does; a headroom below it brightens it.
    const std::string folder = makeTempDir();
    const PixelBuffer source = p010FromRaw(width, height, firstPicture(folder, SourceTransfer::pq), bt2020pq);
    RenderRequest request;
    request.toneMap = true;
    request.transfer = SourceTransfer::pq;
    std::vector<double> means;
    for (float headroom : {2.5f, 1000 / 203.f, 10000 / 203.f}) {
        request.sourceHeadroom = headroom;
        means.push_back(lumaStatistics(rendered(*newEngine(), source, request, width, height)).mean);
    }
    EXPECT_GT(means[0], means[1] + 2) << "a headroom below the picture's peak";
    EXPECT_NEAR(means[2], means[1], 1) << "a headroom above the picture's peak";
}

}  // namespace
