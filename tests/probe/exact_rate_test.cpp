// The exact frame rate, the variable-rate flag and the frame count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "probe/exact_rate.h"

namespace {

using media::MediaTime;

struct RateCase {
    float nominal;
    MediaTime minFrame;
    ExactRate rate;
    bool variable;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.nominal << " " << c.minFrame.value << "/" << c.minFrame.timescale << (c.minFrame.valid ? "" : " invalid");
}

class ExactRateTest : public testing::TestWithParam<RateCase> {};

TEST_P(ExactRateTest, SnapsToNTSCOrWholeRatesElseUsesTheFrameDuration) {
    const auto& c = GetParam();
    const auto rate = exactRate(c.minFrame, c.nominal);
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->num, c.rate.num);
    EXPECT_EQ(rate->den, c.rate.den);
    EXPECT_EQ(isVariableRate(c.nominal, *rate), c.variable);
}

const MediaTime invalid = MediaTime::invalid();
MediaTime frame(int64_t value, int32_t timescale) { return MediaTime::make(value, timescale); }

INSTANTIATE_TEST_SUITE_P(Table, ExactRateTest, testing::Values(
    RateCase{23.976f, frame(1001, 24000), {24000, 1001}, false},
    RateCase{23.98f, frame(1, 24), {24000, 1001}, false},
    RateCase{23.97f, invalid, {23970, 1000}, false},
    RateCase{29.97f, frame(1001, 30000), {30000, 1001}, false},
    RateCase{29.98f, frame(1, 30), {30, 1}, false},
    RateCase{29.98f, invalid, {29980, 1000}, false},
    RateCase{59.94f, invalid, {60000, 1001}, false},
    RateCase{119.88f, invalid, {120000, 1001}, false},
    RateCase{25.0f, frame(1, 25), {25, 1}, false},
    RateCase{24.999f, invalid, {25, 1}, false},
    RateCase{12.5f, frame(2, 25), {25, 2}, false},
    RateCase{12.5f, invalid, {12500, 1000}, false},
    RateCase{47.952f, frame(1001, 48000), {48000, 1001}, false},
    RateCase{29.5f, frame(1, 60), {60, 1}, true},
    // Either side of the variable-rate tolerance (0.05) around a 1/30 frame duration.
    RateCase{29.9f, frame(1, 30), {30, 1}, true},
    RateCase{29.94f, frame(1, 30), {30, 1}, true},
    RateCase{29.96f, frame(1, 30), {30, 1}, false},
    RateCase{0.0f, frame(1001, 30000), {30000, 1001}, true},
    RateCase{0.0f, invalid, {0, 1000}, false},
    // A frame duration of 0 counts as absent.
    RateCase{12.5f, frame(0, 25), {12500, 1000}, false},
    // Negative rates skip the whole-number rule; the NTSC windows do not care.
    RateCase{-25.0f, frame(1, 25), {25, 1}, true},
    RateCase{-25.0f, invalid, {-25000, 1000}, false},
    // A rate that is not a number still has the frame duration to go by.
    RateCase{std::numeric_limits<float>::quiet_NaN(), frame(1, 50), {50, 1}, false}));

TEST(ExactRate, NoAnswerWhenAValueCannotBeRepresented) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(exactRate(invalid, nan));            // reaches the thousandths rule
    EXPECT_FALSE(exactRate(invalid, -inf));
    EXPECT_FALSE(exactRate(frame(1, 25), inf));       // the whole-number rule cannot round it
    EXPECT_FALSE(exactRate(frame(1, 25), 1e19f));     // beyond 2^63
    EXPECT_FALSE(exactRate(invalid, -1e17f));         // thousandths beyond -2^63
    EXPECT_TRUE(exactRate(invalid, -9e15f));          // thousandths still fit
}

TEST(FrameCount, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(frameCount(10.0, {25, 1}), 250);
    EXPECT_EQ(frameCount(4.004, {30000, 1001}), 120);  // 119.99999999999999
    EXPECT_EQ(frameCount(1.5, {24000, 1001}), 36);
    EXPECT_EQ(frameCount(0.02, {25, 1}), 1);           // 0.5
    EXPECT_EQ(frameCount(0.1, {25, 1}), 3);            // 2.5
    EXPECT_EQ(frameCount(-0.1, {25, 1}), -3);
    EXPECT_EQ(frameCount(123.0, {0, 1000}), 0);
}

TEST(FrameCount, NoAnswerBeyond64BitsOrForNonFiniteDurations) {
    EXPECT_FALSE(frameCount(std::numeric_limits<double>::quiet_NaN(), {25, 1}));
    EXPECT_FALSE(frameCount(std::numeric_limits<double>::infinity(), {25, 1}));
    EXPECT_FALSE(frameCount(4e17, {30, 1}));  // 1.2e19 frames
    EXPECT_TRUE(frameCount(3e17, {30, 1}));   // 9e18 frames still fit
}

TEST(RoundToInt64, HalvesAwayFromZeroWithinTheSigned64BitRange) {
    EXPECT_EQ(roundToInt64(2.5), 3);
    EXPECT_EQ(roundToInt64(-2.5), -3);
    EXPECT_EQ(roundToInt64(2.4999999999999996), 2);
    EXPECT_EQ(roundToInt64(-9223372036854775808.0), INT64_MIN);
    EXPECT_FALSE(roundToInt64(9223372036854775808.0));  // 2^63
    EXPECT_EQ(roundToInt64(9223372036854774784.0), 9223372036854774784);  // largest double below 2^63
    EXPECT_FALSE(roundToInt64(-9223372036854777856.0));  // next double below -2^63
}

}  // namespace
