// Every kind from every input layout: what ffprobe reads in the movie (sample
// entry, size, pixel format, colour tags, timescale, picture times) and how close
// ffmpeg's decoding comes to the pictures sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "movie_facts.h"
#include "movie_writing.h"
#include "pictures.h"
#include "support/run.h"

using media::VideoCodec;

namespace {

struct KindCase {
    const char* name;
    VideoCodec codec;
    const char* sampleEntry;
    const char* pixelFormat;  // as ffmpeg decodes it
    const char* profile;
    double minimumPsnr;       // dB, the worst picture of the movie
};

// Thresholds: the pattern is smooth and colourful. Measured worst pictures: ProRes
// 52.6 to 62 dB, HEVC 51.6 to 56.8 dB, H.264 49.8 to 59 dB (8 Mb/s is generous for
// so small a picture). The faults these catch cost far more: a BT.601 matrix for
// BT.709 or full range for video range 20 to 30 dB, swapped chroma more, and even
// chroma placed half a pixel off about 39 dB.
const KindCase kinds[] = {
    {"prores422", VideoCodec::proRes422, "apcn", "yuv422p10le", "Standard", 48},
    {"prores422hq", VideoCodec::proRes422HQ, "apch", "yuv422p10le", "HQ", 48},
    {"prores4444", VideoCodec::proRes4444, "ap4h", "yuv444p12le", "4444", 48},
    {"hevc10", VideoCodec::hevc, "hvc1", "yuv420p10le", "Main 10", 45},
    {"h264", VideoCodec::h264, "avc1", "yuv420p", "High", 45},
};
const char* inputs[] = {"rgba", "2vuy", "nv12", "v210"};

struct Case {
    KindCase kind;
    std::string input;
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.kind.name) + "_" + info.param.input;
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const auto& kind : kinds) {
        for (const char* input : inputs) cases.push_back({kind, input});
    }
    return cases;
}

// Width a multiple of 6 (v210) and even sizes (2vuy, nv12); 150 × 4 bytes is no
// multiple of 64, so the pool's strides are wider than the rows.
constexpr int64_t width = 150, height = 86;
constexpr int frames = 8;

class Pictures : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { folder = makeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string folder;
};

TEST_P(Pictures, MovieHasTheTagsTimesAndPicturesSent) {
    const Case& c = GetParam();
    const std::string path = folder + "/movie.mov";
    const SentPictures sent = makePictures(c.input, width, height, frames);
    MovieRequest request;
    request.codec = c.kind.codec;
    request.num = 30000;
    request.den = 1001;
    const MovieResult result = writeMovie(path, request, sent);
    ASSERT_EQ(result.status, media::WriterStatus::completed) << result.error;

    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    const auto& stream = streams[0];
    EXPECT_EQ(stream.value("codec_tag_string", ""), c.kind.sampleEntry);
    EXPECT_EQ(stream.value("width", 0), width);
    EXPECT_EQ(stream.value("height", 0), height);
    EXPECT_EQ(stream.value("pix_fmt", ""), c.kind.pixelFormat);
    EXPECT_EQ(stream.value("profile", ""), c.kind.profile);
    EXPECT_EQ(stream.value("time_base", ""), "1/30000");
    EXPECT_EQ(stream.value("nb_frames", ""), std::to_string(frames));
    EXPECT_EQ(stream.value("color_range", ""), "tv");
    EXPECT_EQ(stream.value("color_space", ""), "bt709");
    EXPECT_EQ(stream.value("color_primaries", ""), "bt709");
    // ProRes pictures cannot name sRGB in their own headers, so ffprobe shows the
    // headers' "unknown" for them; the movie's colour box carries it for every kind.
    if (c.kind.codec == VideoCodec::hevc || c.kind.codec == VideoCodec::h264) {
        EXPECT_EQ(stream.value("color_transfer", ""), "iec61966-2-1");
    }
    const auto colour = colourBox(path);
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->primaries, 1);
    EXPECT_EQ(colour->transfer, 13);
    EXPECT_EQ(colour->matrix, 1);

    auto packets = probePackets(path, 0);
    ASSERT_EQ(packets.size(), static_cast<size_t>(frames));
    std::vector<int64_t> times;
    for (size_t i = 0; i < packets.size(); ++i) {
        times.push_back(packets[i].pts);
        if (i > 0) {
            EXPECT_LT(packets[i - 1].dts, packets[i].dts);
        }
    }
    std::sort(times.begin(), times.end());
    for (int n = 0; n < frames; ++n) EXPECT_EQ(times[n], n * 1001) << "picture " << n;
    EXPECT_TRUE(packets[0].key);

    double worst = 1000;
    if (c.input == "v210") {
        const auto decoded = decodePictures(path, "yuv422p10le");
        const size_t samples = static_cast<size_t>(width * height * 2);
        ASSERT_EQ(decoded.size(), samples * 2 * frames);
        for (int n = 0; n < frames; ++n)
            worst = std::min(worst, psnr10(sent.planes10[n].data(),
                                           reinterpret_cast<const uint16_t*>(decoded.data()) + n * samples, samples));
    } else {
        const bool rgb = c.input == "rgba";
        const std::string format = rgb ? "rgba" : c.input == "2vuy" ? "uyvy422" : "nv12";
        const auto decoded =
            decodePictures(path, format, rgb ? "scale=in_color_matrix=bt709:in_range=tv:out_range=pc:flags=bicubic+full_chroma_int+accurate_rnd" : "");
        const size_t bytes = sent.frames[0].size();
        ASSERT_EQ(decoded.size(), bytes * frames);
        for (int n = 0; n < frames; ++n) {
            if (!rgb) {
                worst = std::min(worst, psnr(sent.frames[n].data(), decoded.data() + n * bytes, bytes));
                continue;
            }
            // Colour only: without the alpha tag the movie has no alpha to compare.
            std::vector<uint8_t> sentRgb, decodedRgb;
            for (size_t i = 0; i < bytes; ++i) {
                if (i % 4 == 3) continue;
                sentRgb.push_back(sent.frames[n][i]);
                decodedRgb.push_back(decoded[n * bytes + i]);
            }
            worst = std::min(worst, psnr(sentRgb.data(), decodedRgb.data(), sentRgb.size()));
        }
    }
    RecordProperty("worst_psnr", std::to_string(worst));
    std::printf("%s %s worst PSNR %.2f dB\n", c.kind.name, c.input.c_str(), worst);
    EXPECT_GE(worst, c.kind.minimumPsnr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Pictures, testing::ValuesIn(allCases()), caseName);

}  // namespace
