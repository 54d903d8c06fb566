// A picture that names no matrix is read with the one its size suggests:
// standard definition, up to the 576 lines of PAL, was made with BT.601; anything
// taller with BT.709. Read with the wrong one, saturated colours shift hue.
#include <gtest/gtest.h>

#include "image_pictures.h"

using media::PixelBuffer;
using media::RenderRequest;

namespace {

SampleAt flat(int value) {
    return [value](int, int) { return value; };
}

struct MatrixCase {
    int width, height;
    bool bt601;
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class UntaggedMatrix : public testing::TestWithParam<MatrixCase> {};

// Saturated red as BT.601 codes it is Y 81, Cb 90, Cr 240; the same red in
// BT.709 is Y 63, Cb 102, Cr 240. Read as BT.709, the BT.601 codes stay as they
// are on their way to a BT.709 output.
TEST_P(UntaggedMatrix, IsBT601UpTo576Lines) {
    const MatrixCase& c = GetParam();
    auto engine = newEngine();
    ASSERT_TRUE(engine);
    const PixelBuffer source = makeNV12(c.width, c.height, flat(81), flat(90), flat(240), Tags{"", "", ""});
    const PixelBuffer picture = rendered(*engine, source, RenderRequest{}, c.width, c.height);
    ASSERT_EQ(picture.planeCount, 2);
    const int x = c.width / 2, y = c.height / 2;
    const uint8_t* pair = picture.planeAddress[1] + (y / 2) * picture.bytesPerRow[1] + 2 * (x / 2);
    EXPECT_NEAR(lumaAt(picture, x, y), c.bt601 ? 63 : 81, 2);
    EXPECT_NEAR(pair[0], c.bt601 ? 102 : 90, 2);
    EXPECT_NEAR(pair[1], 240, 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UntaggedMatrix,
                         testing::Values(MatrixCase{720, 480, true}, MatrixCase{720, 576, true},
                                         MatrixCase{720, 578, false}, MatrixCase{1280, 720, false}),
                         [](const testing::TestParamInfo<MatrixCase>& row) {
                             return std::to_string(row.param.width) + "x" + std::to_string(row.param.height);
                         });

}  // namespace
