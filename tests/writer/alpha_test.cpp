// ProRes 4444 carries a real alpha plane when the pictures say their alpha is
// straight, and none otherwise; HEVC with alpha carries it as a second layer.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "movie_facts.h"
#include "movie_writing.h"
#include "support/run.h"

using media::VideoCodec;

namespace {

class Alpha : public testing::Test {
protected:
    void SetUp() override { folder = makeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string folder;
};

TEST_F(Alpha, StraightAlphaPicturesGiveProRes4444WithTheAlphaSent) {
    const std::string path = folder + "/alpha.mov";
    const SentPictures sent = makePictures("rgba", 96, 64, 4);
    MovieRequest request;
    request.codec = VideoCodec::proRes4444;
    request.alpha = true;
    const MovieResult result = writeMovie(path, request, sent);
    ASSERT_EQ(result.status, media::WriterStatus::completed) << result.error;

    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].value("codec_tag_string", ""), "ap4h");
    EXPECT_EQ(streams[0].value("pix_fmt", ""), "yuva444p12le");
    EXPECT_EQ(sampleEntryDepth(path, "ap4h"), 32);

    // Compared at the decoder's own depth: ffmpeg's conversion of 12-bit alpha
    // down to 8 bits rounds some values up by one, which says nothing of the movie.
    const auto decoded = decodePictures(path, "yuva444p12le");
    const size_t pixels = static_cast<size_t>(sent.width * sent.height);
    ASSERT_EQ(decoded.size(), pixels * 4 * 2 * sent.frames.size());
    int mismatches = 0;
    for (size_t n = 0; n < sent.frames.size(); ++n) {
        const auto* alpha = reinterpret_cast<const uint16_t*>(decoded.data()) + (n * 4 + 3) * pixels;
        for (size_t i = 0; i < pixels; ++i) {
            // ProRes codes alpha without loss: the decoded level, on the sent
            // scale, is the sent byte.
            const long back = std::lround(alpha[i] * 255.0 / 4095.0);
            if (back != sent.frames[n][i * 4 + 3]) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);

    // The colours stay as sent, not multiplied by alpha.
    const auto rgba = decodePictures(path, "rgba", "scale=in_color_matrix=bt709:in_range=tv:out_range=pc");
    const size_t bytes = sent.frames[0].size();
    ASSERT_EQ(rgba.size(), bytes * sent.frames.size());
    for (size_t n = 0; n < sent.frames.size(); ++n) {
        std::vector<uint8_t> sentRgb, decodedRgb;
        for (size_t i = 0; i < bytes; ++i) {
            if (i % 4 == 3) continue;
            sentRgb.push_back(sent.frames[n][i]);
            decodedRgb.push_back(rgba[n * bytes + i]);
        }
        EXPECT_GE(psnr(sentRgb.data(), decodedRgb.data(), sentRgb.size()), 48) << "picture " << n;
    }
}

TEST_F(Alpha, UntaggedPicturesGiveProRes4444WithoutAlpha) {
    const std::string path = folder + "/opaque.mov";
    MovieRequest request;
    request.codec = VideoCodec::proRes4444;
    const MovieResult result = writeMovie(path, request, makePictures("rgba", 96, 64, 2));
    ASSERT_EQ(result.status, media::WriterStatus::completed) << result.error;
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].value("pix_fmt", ""), "yuv444p12le");
    EXPECT_EQ(sampleEntryDepth(path, "ap4h"), 24);
}

// The writer's HEVC with alpha, read by Debian's FFmpeg 5.1, which decodes layer 0
// alone: an ordinary 8-bit HEVC Main track, with QuickTime's depth of pictures
// without alpha (the parameter sets declare the alpha layer, as x265 4.1's movies
// do). encode's tests read both layers with FFmpeg 8.
TEST_F(Alpha, HevcWithAlphaIsAnHevcMainTrackToDecodersOfOneLayer) {
    const std::string path = folder + "/hevc-alpha.mov";
    MovieRequest request;
    request.codec = VideoCodec::hevcWithAlpha;
    request.alpha = true;
    const MovieResult result = writeMovie(path, request, makePictures("rgba", 96, 64, 6));
    ASSERT_EQ(result.status, media::WriterStatus::completed) << result.error;
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].value("codec_tag_string", ""), "hvc1");
    EXPECT_EQ(streams[0].value("profile", ""), "Main");
    EXPECT_EQ(streams[0].value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(sampleEntryDepth(path, "hvc1"), 24);
    EXPECT_EQ(decodePictures(path, "yuv420p").size(), size_t{96 * 64 * 3 / 2 * 6});
}

}  // namespace
