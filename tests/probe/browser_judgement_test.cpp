// The browser judgement and the HDR flag, from the judgement table.
#include <gtest/gtest.h>

#include "probe/browser_judgement.h"

namespace {

// The first five fields are the facts judged and the last two the expected results. An empty why
// means no objection from a browser's side; hdr is checked separately and can be true without any
// reason.
struct JudgementCase {
    std::string codec;
    int64_t bitDepth;
    std::string transfer;
    bool dolbyVision;
    bool alpha;
    std::vector<std::string> why;
    bool hdr;
};

// The rows have no name, so the inputs identify a failing one, for example "hevc 10 pq dv".
void PrintTo(const JudgementCase& c, std::ostream* os) {
    *os << c.codec << " " << c.bitDepth << " " << c.transfer << (c.dolbyVision ? " dv" : "") << (c.alpha ? " alpha" : "");
}

class JudgementTest : public testing::TestWithParam<JudgementCase> {};

TEST_P(JudgementTest, GivesTheReasonsInRuleOrderAndTheHDRFlag) {
    const auto& c = GetParam();
    // The first argument is the same in all rows, so the expectations rest on the other five.
    const PictureFacts facts("xxxx", c.codec, c.bitDepth, c.transfer, c.dolbyVision, c.alpha);
    // Comparing whole vectors checks the order and catches a repeated reason too.
    EXPECT_EQ(browserReasons(facts), c.why);
    EXPECT_EQ(isHDR(facts), c.hdr);
}

// Depth above 8 is a reason for h264, av1 and jpeg but not for hevc, and a ProRes row gets neither
// a depth nor a codec reason. Alpha is accepted for hevc only among the rows that have it. Dolby
// Vision sets the HDR flag even with an sdr transfer.
INSTANTIATE_TEST_SUITE_P(Table, JudgementTest, testing::Values(
    JudgementCase{"h264", 8, "sdr", false, false, {}, false},
    JudgementCase{"vp9", 8, "sdr", false, false, {}, false},
    JudgementCase{"hevc", 10, "sdr", false, true, {}, false},
    JudgementCase{"hevc", 10, "pq", false, false, {"HDR (PQ)"}, true},
    JudgementCase{"hevc", 10, "pq", true, false, {"Dolby Vision", "HDR (PQ)"}, true},
    JudgementCase{"h264", 10, "sdr", false, false, {"10 bit"}, false},
    JudgementCase{"h264", 9, "sdr", false, false, {"9 bit"}, false},
    JudgementCase{"av1", 10, "hlg", false, false, {"HDR (HLG)", "10 bit"}, true},
    JudgementCase{"prores-422-hq", 10, "sdr", false, false, {"ProRes"}, false},
    JudgementCase{"prores-4444", 12, "sdr", false, true, {"ProRes", "alpha"}, false},
    JudgementCase{"dolby-vision", 10, "pq", true, false, {"Dolby Vision", "HDR (PQ)", "10 bit"}, true},
    JudgementCase{"h264", 8, "sdr", true, false, {"Dolby Vision"}, true},
    JudgementCase{"mpeg-4-visual", 8, "sdr", false, false, {"mpeg-4-visual is not a browser codec"}, false},
    JudgementCase{"quicktime-animation", 8, "sdr", false, true, {"alpha", "quicktime-animation is not a browser codec"}, false},
    JudgementCase{"jpeg", 12, "sdr", false, false, {"12 bit", "jpeg is not a browser codec"}, false},
    // Letter case matters: H264 is not h264.
    JudgementCase{"H264", 8, "sdr", false, false, {"H264 is not a browser codec"}, false},
    // Every rule at once, in order.
    JudgementCase{"prores-4444-xq", 12, "hlg", true, true, {"ProRes", "Dolby Vision", "HDR (HLG)", "alpha"}, true},
    // A transfer text other than the three still counts as HDR, without a reason.
    JudgementCase{"h264", 8, "linear", false, false, {}, true}));

}  // namespace
