// Where edit's key pictures go, read back with ffprobe: every K pictures on a
// constant rate, K the tighter of the key-frame interval (half a second's
// pictures less one) and the interval duration (0.49 s), and nowhere else; on a
// variable rate no gap longer than the duration, and never two in a row.
#include <gtest/gtest.h>

#include <ostream>

#include "edit/editing.h"
#include "support/key_pictures.h"

namespace {

struct RateCase {
    const char* name;
    const char* rate;  // the source's, as ffmpeg takes it
    int interval;      // floor(0.5 × rate) − 1
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class EditKeyFrames : public testing::TestWithParam<RateCase> {};

TEST_P(EditKeyFrames, ComeEveryIntervalAndNowhereElse) {
    const RateCase& c = GetParam();
    const std::string dir = makeTempDir();
    const std::string source = dir + "/source.mp4";
    const std::string output = dir + "/out.mp4";
    // One key picture in the source: where the output's go is edit's doing alone.
    ASSERT_EQ(runShell(std::string("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=") + c.rate +
                       ":duration=2 -c:v libx264 -preset ultrafast -g 1000 '" + source + "'")
                  .status,
              0);
    ASSERT_EQ(edit({source, output}).run.status, 0);
    const int pictures = picturesIn(output);
    ASSERT_GT(pictures, 3 * c.interval);
    EXPECT_EQ(keyPictures(output), cadence(c.interval, pictures));
}

INSTANTIATE_TEST_SUITE_P(Rates, EditKeyFrames,
                         testing::Values(RateCase{"fps23_976", "24000/1001", 10}, RateCase{"fps24", "24", 11},
                                         RateCase{"fps25", "25", 11}, RateCase{"fps29_97", "30000/1001", 13},
                                         RateCase{"fps30", "30", 14}, RateCase{"fps50", "50", 24},
                                         RateCase{"fps59_94", "60000/1001", 28}, RateCase{"fps60", "60", 29}),
                         [](const testing::TestParamInfo<RateCase>& row) { return std::string(row.param.name); });

}  // namespace
