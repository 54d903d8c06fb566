// The RGB to YCbCr converter against BT.709 worked out in double precision
// straight from its definition, for every layout it writes, in both byte orders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <hwy/targets.h>

#include "media/av/convert/rgb_to_yuv.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

using media::av::ByteOrder;
using media::av::rgbToYuv;

namespace {

struct Picture {
    int width, height;
    std::vector<uint8_t> rgba;  // R G B A, rows packed tight
    uint8_t at(int x, int y, int channel) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return rgba[(static_cast<size_t>(y) * width + x) * 4 + channel];
    }
};

// Noise over a ramp, with grey, black, white and saturated primaries in the
// first row, so both the extremes and every rounding case come up.
Picture testPicture(int width, int height, unsigned seed) {
    Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    std::mt19937 random(seed);
    for (size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = static_cast<uint8_t>(random());
    const uint8_t fixedPixels[][4] = {{255, 255, 255, 255}, {0, 0, 0, 0},     {255, 0, 0, 128},
                                      {0, 255, 0, 64},      {0, 0, 255, 192}, {128, 128, 128, 255}};
    for (int x = 0; x < std::min(width, 6); ++x) std::memcpy(&p.rgba[static_cast<size_t>(x) * 4], fixedPixels[x], 4);
    return p;
}

struct Reference {
    double y, cb, cr;  // Y' in 0..1, colour differences in -0.5..0.5
};

Reference bt709(const Picture& p, int x, int y) {
    const double r = p.at(x, y, 0) / 255.0, g = p.at(x, y, 1) / 255.0, b = p.at(x, y, 2) / 255.0;
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {luma, (b - luma) / 1.8556, (r - luma) / 1.5748};
}

// Keys' cubic with a = -0.6, the scaler's bicubic.
double cubic(double x) {
    x = std::abs(x);
    const double a = -0.6;
    if (x < 1) return (a + 2) * x * x * x - (a + 3) * x * x + 1;
    if (x < 2) return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
    return 0;
}

// Halving sites each value between source values 2i and 2i + 1, weighing the
// eight around it by the cubic stretched to twice its width.
double halvingWeight(int d) { return cubic((d - 0.5) / 2) / 2; }

// Chroma of the sample at chroma position (cx, cy). 4:2:2 halves across; 4:2:0
// takes the mean of each pair across and halves down. Edges repeat (at() clamps).
Reference chromaAt(const Picture& p, int cx, int cy, bool halfWidth, bool halfHeight) {
    std::vector<std::pair<int, double>> across{{0, 1.0}}, down{{0, 1.0}};
    if (halfHeight) {
        across = {{0, 0.5}, {1, 0.5}};
        down.clear();
        for (int d = -3; d <= 4; ++d) down.emplace_back(d, halvingWeight(d));
    } else if (halfWidth) {
        across.clear();
        for (int d = -3; d <= 4; ++d) across.emplace_back(d, halvingWeight(d));
    }
    Reference sum{0, 0, 0};
    for (const auto& [dy, wy] : down)
        for (const auto& [dx, wx] : across) {
            const int y = std::clamp((halfHeight ? 2 * cy : cy) + dy, 0, p.height - 1);
            const Reference r = bt709(p, (halfWidth ? 2 * cx : cx) + dx, y);
            sum.cb += wx * wy * r.cb;
            sum.cr += wx * wy * r.cr;
        }
    return sum;
}

struct Frame {
    AVFrame frame{};
    std::vector<uint8_t> memory;
    Frame(AVPixelFormat format, int width, int height) {
        frame.format = format;
        frame.width = width;
        frame.height = height;
        memory.resize(static_cast<size_t>(av_image_get_buffer_size(format, width, height, 64)));
        av_image_fill_arrays(frame.data, frame.linesize, memory.data(), format, width, height, 64);
    }
    int sample(int plane, int x, int y, int depth) const {
        const uint8_t* row = frame.data[plane] + static_cast<int64_t>(y) * frame.linesize[plane];
        if (depth == 8) return row[x];
        uint16_t value;
        std::memcpy(&value, row + 2 * x, 2);
        return value;
    }
};

// The source in the given byte order, rows stride bytes apart with junk between.
std::vector<uint8_t> sourceBytes(const Picture& p, ByteOrder order, int64_t stride) {
    std::vector<uint8_t> bytes(static_cast<size_t>(stride * p.height), 0xA5);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            uint8_t* out = &bytes[static_cast<size_t>(y * stride + x * 4)];
            out[0] = p.at(x, y, order == ByteOrder::rgba ? 0 : 2);
            out[1] = p.at(x, y, 1);
            out[2] = p.at(x, y, order == ByteOrder::rgba ? 2 : 0);
            out[3] = p.at(x, y, 3);
        }
    return bytes;
}

struct Case {
    AVPixelFormat format;
    ByteOrder order;
    int width, height;
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    return std::string(av_get_pix_fmt_name(c.format)) + (c.order == ByteOrder::rgba ? "_rgba_" : "_bgra_") +
           std::to_string(c.width) + "x" + std::to_string(c.height);
}

class RgbToYuv : public testing::TestWithParam<Case> {};

// Within one code value of the exact result everywhere (the converter rounds
// fixed-point sums, the reference exact ones), grey exactly neutral, alpha
// exactly its top bits repeated.
TEST_P(RgbToYuv, MatchesBt709VideoRange) {
    const Case& c = GetParam();
    const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(c.format);
    const int depth = described->comp[0].depth;
    const bool halfWidth = described->log2_chroma_w > 0, halfHeight = described->log2_chroma_h > 0;
    const double scale = std::ldexp(1.0, depth - 8);
    const Picture p = testPicture(c.width, c.height, static_cast<unsigned>(c.width * 31 + c.height));
    const int64_t stride = c.width * 4 + 12;
    const auto bytes = sourceBytes(p, c.order, stride);
    Frame out(c.format, c.width, c.height);
    ASSERT_TRUE(media::av::rgbToYuvWrites(c.format));
    rgbToYuv(bytes.data(), stride, c.order, out.frame, 0, c.height);

    double worst = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const double expected = (16 + 219 * bt709(p, x, y).y) * scale;
            worst = std::max(worst, std::abs(out.sample(0, x, y, depth) - expected));
            if (described->flags & AV_PIX_FMT_FLAG_ALPHA) {
                const int a = p.at(x, y, 3);
                ASSERT_EQ(out.sample(3, x, y, depth), a << 2 | a >> 6) << x << "," << y;
            }
        }
    const int chromaWidth = halfWidth ? (c.width + 1) / 2 : c.width;
    const int chromaHeight = halfHeight ? (c.height + 1) / 2 : c.height;
    for (int y = 0; y < chromaHeight; ++y)
        for (int x = 0; x < chromaWidth; ++x) {
            const Reference r = chromaAt(p, x, y, halfWidth, halfHeight);
            worst = std::max(worst, std::abs(out.sample(1, x, y, depth) - (128 + 224 * r.cb) * scale));
            worst = std::max(worst, std::abs(out.sample(2, x, y, depth) - (128 + 224 * r.cr) * scale));
        }
    EXPECT_LT(worst, 1.0);

    // The first pixel is white: exactly the top of the luma range. In 4:4:4 it
    // and the grey sixth have exactly no colour.
    EXPECT_EQ(out.sample(0, 0, 0, depth), 235 * scale);
    if (!halfWidth && !halfHeight && c.width >= 6) {
        EXPECT_EQ(out.sample(1, 0, 0, depth), 128 * scale);
        EXPECT_EQ(out.sample(2, 5, 0, depth), 128 * scale);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RgbToYuv,
                         testing::Values(Case{AV_PIX_FMT_YUV422P10LE, ByteOrder::rgba, 37, 9},
                                         Case{AV_PIX_FMT_YUV422P10LE, ByteOrder::bgra, 40, 3},
                                         Case{AV_PIX_FMT_YUV444P10LE, ByteOrder::rgba, 33, 4},
                                         Case{AV_PIX_FMT_YUVA444P10LE, ByteOrder::bgra, 21, 5},
                                         Case{AV_PIX_FMT_YUVA444P10LE, ByteOrder::rgba, 64, 2},
                                         Case{AV_PIX_FMT_YUV420P10LE, ByteOrder::rgba, 35, 7},
                                         Case{AV_PIX_FMT_YUV420P10LE, ByteOrder::bgra, 1, 1},
                                         Case{AV_PIX_FMT_YUV420P10LE, ByteOrder::rgba, 19, 22},
                                         Case{AV_PIX_FMT_YUV420P, ByteOrder::rgba, 50, 6},
                                         Case{AV_PIX_FMT_YUV420P, ByteOrder::bgra, 3, 5},
                                         // Rows of many vectors, and a pair left over for the plain loop.
                                         Case{AV_PIX_FMT_YUV420P, ByteOrder::bgra, 258, 4},
                                         Case{AV_PIX_FMT_YUV420P, ByteOrder::rgba, 1922, 3}),
                         caseName);

// A flat colour's codes exactly, so that rounding to nearest is told apart from
// truncation, which the one-code tolerance above lets through. Flat blue in
// BT.709 video range is Y' 31.81, Cb 240 and Cr 117.73 in 8 bits (127.25, 960 and
// 470.92 in 10); truncated, its chroma would read 239 and 117 (959 and 470).
struct FlatCase {
    AVPixelFormat format;
    int y, cb, cr;
};

void PrintTo(const FlatCase& c, std::ostream* os) { *os << av_get_pix_fmt_name(c.format); }

std::string flatCaseName(const testing::TestParamInfo<FlatCase>& info) {
    return av_get_pix_fmt_name(info.param.format);
}

class RgbToYuvFlatBlue : public testing::TestWithParam<FlatCase> {};

TEST_P(RgbToYuvFlatBlue, IsRoundedToTheNearestCode) {
    const FlatCase& c = GetParam();
    const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(c.format);
    const int depth = described->comp[0].depth;
    const int width = 18, height = 10;
    Picture blue{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (size_t i = 0; i < blue.rgba.size(); i += 4) {
        blue.rgba[i + 2] = 255;
        blue.rgba[i + 3] = 255;
    }
    const auto bytes = sourceBytes(blue, ByteOrder::rgba, width * 4);
    Frame out(c.format, width, height);
    rgbToYuv(bytes.data(), width * 4, ByteOrder::rgba, out.frame, 0, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) ASSERT_EQ(out.sample(0, x, y, depth), c.y) << x << "," << y;
    const int chromaWidth = width >> described->log2_chroma_w, chromaHeight = height >> described->log2_chroma_h;
    for (int y = 0; y < chromaHeight; ++y)
        for (int x = 0; x < chromaWidth; ++x) {
            ASSERT_EQ(out.sample(1, x, y, depth), c.cb) << x << "," << y;
            ASSERT_EQ(out.sample(2, x, y, depth), c.cr) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RgbToYuvFlatBlue,
                         testing::Values(FlatCase{AV_PIX_FMT_YUV420P, 32, 240, 118},
                                         FlatCase{AV_PIX_FMT_YUV420P10LE, 127, 960, 471},
                                         FlatCase{AV_PIX_FMT_YUV422P10LE, 127, 960, 471},
                                         FlatCase{AV_PIX_FMT_YUV444P10LE, 127, 960, 471},
                                         FlatCase{AV_PIX_FMT_YUVA444P10LE, 127, 960, 471}),
                         flatCaseName);

// Bands converted one after another write exactly what one call does, so the
// picture can be shared out between threads.
TEST(RgbToYuvBands, AddUpToTheWholePicture) {
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUVA444P10LE}) {
        // 4:2:0 chroma rows near the bands' edge read rows of the other band.
        const Picture p = testPicture(29, 23, 5);
        const auto bytes = sourceBytes(p, ByteOrder::rgba, 29 * 4);
        Frame whole(format, 29, 23), banded(format, 29, 23);
        rgbToYuv(bytes.data(), 29 * 4, ByteOrder::rgba, whole.frame, 0, 23);
        rgbToYuv(bytes.data(), 29 * 4, ByteOrder::rgba, banded.frame, 10, 23);
        rgbToYuv(bytes.data(), 29 * 4, ByteOrder::rgba, banded.frame, 0, 10);
        EXPECT_EQ(whole.memory, banded.memory) << av_get_pix_fmt_name(format);
    }
}

// The 8-bit 4:2:0 rows, the 10-bit rows of 4:2:2 and 4:4:4 and the 4:2:2 chroma
// have vector bodies compiled for each instruction set the processor may have
// (SSSE3 to AVX-512, NEON, SVE): each writes the same bytes. Highway's one-lane target, built beside them, leaves the
// whole row to the plain loops, so the bytes are compared with theirs too. The
// odd width leaves a pair for the plain loops after the vectors.
TEST(RgbToYuvTargets, EveryInstructionSetWritesTheSameBytes) {
    const int width = 1923, height = 6;
    const Picture p = testPicture(width, height, 11);
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUVA444P10LE}) {
        std::vector<std::vector<uint8_t>> written;
        for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
            hwy::SetSupportedTargetsForTest(target);
            for (const ByteOrder order : {ByteOrder::rgba, ByteOrder::bgra}) {
                const auto bytes = sourceBytes(p, order, width * 4);
                Frame out(format, width, height);
                rgbToYuv(bytes.data(), width * 4, order, out.frame, 0, height);
                written.push_back(out.memory);
            }
        }
        hwy::SetSupportedTargetsForTest(0);
        ASSERT_GE(written.size(), 2u);
        for (size_t i = 2; i < written.size(); ++i)
            EXPECT_EQ(written[i], written[i % 2]) << av_get_pix_fmt_name(format) << ", target " << i / 2;
    }
}

TEST(RgbToYuvLayouts, OnlyThePlanarEncoderLayouts) {
    EXPECT_FALSE(media::av::rgbToYuvWrites(AV_PIX_FMT_NV12));
    EXPECT_FALSE(media::av::rgbToYuvWrites(AV_PIX_FMT_YUV422P));
    EXPECT_FALSE(media::av::rgbToYuvWrites(AV_PIX_FMT_YUV420P12LE));
}

}  // namespace
