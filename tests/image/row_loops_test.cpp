// The tone mapper's vector loops against its plain loop: on every pixel of
// pictures that reach every part of the map (black, the HLG and PQ curves' whole
// range, light above the knee and above the peak, colours far outside BT.709),
// each loop the processor has writes what the plain loop writes, to a code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image_pictures.h"
#include "media/av/image/source_light.h"
#include "media/av/image/tone_mapper.h"
#include "media/av/image/tone_rows.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using media::av::RowLoops;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Picture = std::unique_ptr<AVFrame, FrameFree>;

// A yuv420p16 picture: ramps of luma under each chroma pair along the rows, and
// below them noise over the whole code range, in every 16-bit code's place.
Picture testPicture(int width, int height) {
    Picture picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P16;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture.get(), 64) < 0) return nullptr;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> code(0, 65535);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? height : (height + 1) / 2, columns = plane == 0 ? width : (width + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            auto* line = reinterpret_cast<uint16_t*>(picture->data[plane] + row * picture->linesize[plane]);
            for (int column = 0; column < columns; ++column) {
                const bool ramp = row < rows / 2;
                if (plane == 0) line[column] = static_cast<uint16_t>(ramp ? column * 65535 / (columns - 1) : code(random));
                else line[column] = static_cast<uint16_t>(ramp ? 32768 + (row * 7919 + plane * 104729) % 36000 - 18000 : code(random));
            }
        }
    }
    return picture;
}

struct LoopsCase {
    std::string name;
    AVColorTransferCharacteristic transfer;
    double peak;
    double highlightShare;
};

void PrintTo(const LoopsCase& c, std::ostream* os) { *os << c.name; }

class RowLoopsAgree : public testing::TestWithParam<LoopsCase> {};

TEST_P(RowLoopsAgree, EveryLoopWritesWhatThePlainLoopWrites) {
    const auto& c = GetParam();
    // An odd width and height leave every loop a tail for the plain one.
    constexpr int width = 301, height = 67;
    const Picture picture = testPicture(width, height);
    ASSERT_TRUE(picture);
    const auto light = media::av::sourceLight({AVCOL_PRI_BT2020, c.transfer, AVCOL_SPC_BT2020_NCL}, AVCOL_RANGE_MPEG);
    media::PixelBuffer plainTarget = makeTarget(width, height);
    media::av::ToneMapper().render(*picture, light, {c.peak, c.highlightShare}, plainTarget, RowLoops::plain);
    const std::vector<uint8_t> plain = packedNV12(plainTarget);
    int compared = 0;
    for (const RowLoops loops : {RowLoops::avx2, RowLoops::avx512}) {
        if (loops > media::av::fastestRowLoops()) continue;
        ++compared;
        media::PixelBuffer fastTarget = makeTarget(width, height);
        media::av::ToneMapper().render(*picture, light, {c.peak, c.highlightShare}, fastTarget, loops);
        const std::vector<uint8_t> fast = packedNV12(fastTarget);
        int worst = 0, differing = 0;
        for (size_t at = 0; at < plain.size(); ++at) {
            const int difference = std::abs(plain[at] - fast[at]);
            worst = std::max(worst, difference);
            differing += difference != 0;
        }
        EXPECT_LE(worst, 1) << "loops " << static_cast<int>(loops);
        // The plain loop's tables are exact to a tenth of a code, so codes near a
        // rounding edge may differ (some 4 % of them); a loop computing something
        // else differs almost everywhere.
        EXPECT_LT(differing, static_cast<int>(plain.size()) / 10) << "loops " << static_cast<int>(loops);
    }
    if (compared == 0) GTEST_SKIP() << "this processor has only the plain loop";
}

INSTANTIATE_TEST_SUITE_P(Table, RowLoopsAgree, testing::Values(
    LoopsCase{"hlg_no_headroom", AVCOL_TRC_ARIB_STD_B67, 1, 0},
    LoopsCase{"hlg_chroma_overshoot", AVCOL_TRC_ARIB_STD_B67, 1.3, 0},
    LoopsCase{"hlg_default_headroom", AVCOL_TRC_ARIB_STD_B67, 1000 / 203.0, 0},
    LoopsCase{"hlg_sky", AVCOL_TRC_ARIB_STD_B67, 1000 / 203.0, 0.5},
    LoopsCase{"pq_1000", AVCOL_TRC_SMPTE2084, 1000 / 203.0, 0},
    LoopsCase{"pq_whole_range", AVCOL_TRC_SMPTE2084, 10000 / 203.0, 0}),
    [](const auto& row) { return row.param.name; });

}  // namespace
