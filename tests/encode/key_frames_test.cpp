// Where encode's rate-controlled kinds put their key pictures, read back with
// ffprobe: every picture that lies two seconds after the last key picture's
// start, at any rate, and nowhere else.
#include <gtest/gtest.h>

#include <ostream>

#include "support/key_pictures.h"
#include "support/run.h"

namespace {

struct KindRateCase {
    const char* name;
    const char* kind;
    const char* rate;
    int interval;  // floor(2 × rate): the most pictures whose gap is within 2 s
};

void PrintTo(const KindRateCase& c, std::ostream* os) { *os << c.name; }

class EncodeKeyFrames : public testing::TestWithParam<KindRateCase> {};

TEST_P(EncodeKeyFrames, ComeEveryTwoSecondsAndNowhereElse) {
    const KindRateCase& c = GetParam();
    const std::string movie = makeTempDir() + "/keys.mov";
    const int pictures = 2 * c.interval + c.interval / 2;
    const RunResult r = runTool({"encode", movie, "--kind", c.kind, "--size", "128x72", "--rate", c.rate,
                                 "--synthetic", std::to_string(pictures)});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(picturesIn(movie), pictures);
    EXPECT_EQ(keyPictures(movie), cadence(c.interval, pictures));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, EncodeKeyFrames,
    testing::Values(KindRateCase{"h264_23_976", "h264", "24000/1001", 47}, KindRateCase{"h264_24", "h264", "24/1", 48},
                    KindRateCase{"h264_25", "h264", "25/1", 50}, KindRateCase{"h264_29_97", "h264", "30000/1001", 59},
                    KindRateCase{"h264_30", "h264", "30/1", 60}, KindRateCase{"h264_50", "h264", "50/1", 100},
                    KindRateCase{"h264_59_94", "h264", "60000/1001", 119}, KindRateCase{"h264_60", "h264", "60/1", 120},
                    KindRateCase{"hevc10_23_976", "hevc10", "24000/1001", 47},
                    KindRateCase{"hevc10_29_97", "hevc10", "30000/1001", 59},
                    KindRateCase{"hevc10_60", "hevc10", "60/1", 120}),
    [](const testing::TestParamInfo<KindRateCase>& row) { return std::string(row.param.name); });

}  // namespace
