// What the writer is told per kind: codec, colour tags, compression properties and
// the bit rate.
#include <gtest/gtest.h>

#include "encode/kinds.h"
#include "encode/options.h"
#include "encode/video_settings.h"

namespace {

// Checks how a kind and the parsed options become the settings handed to the writer. bitRate takes
// a request of 1 or more as it is; otherwise it computes width * height * num / den * 0.32,
// truncates it and keeps it between 8,000,000 and 160,000,000. videoSettings uses that figure only
// for rate-controlled kinds, and the options come from the real parser through optionsFor, so
// defaults apply as they do on the command line.
struct RateCase {
    int64_t requested, width, height;
    int32_t num, den;
    int64_t expected;
};

class BitRate : public testing::TestWithParam<RateCase> {};

TEST_P(BitRate, FollowsTheFormulaWithinItsBounds) {
    const auto& c = GetParam();
    EXPECT_EQ(bitRate(c.requested, c.width, c.height, c.num, c.den), c.expected);
}

// The bounds hold for the formula only: a request of 1 stays below the floor and one of
// 500,000,000 above the ceiling.
INSTANTIATE_TEST_SUITE_P(Table, BitRate, testing::Values(
    RateCase{0, 1920, 1080, 30, 1, 19'906'560},          // 1920 * 1080 * 30 * 0.32
    RateCase{0, 320, 240, 25, 1, 8'000'000},             // formula gives 614,400: the floor
    RateCase{0, 3840, 2160, 30000, 1001, 79'546'693},    // 8,294,400 * 29.97... * 0.32, truncated
    RateCase{0, 7680, 4320, 120, 1, 160'000'000},        // the ceiling
    RateCase{0, 1, 1, 2147483647, 1, 160'000'000},       // far beyond the ceiling
    RateCase{0, 4'000'000'000, 2'000'000'000, 1, 1, 160'000'000},  // huge area: no overflow
    RateCase{-5, 320, 240, 25, 1, 8'000'000},            // a negative request means automatic
    RateCase{1, 1920, 1080, 30, 1, 1},                   // any request of 1 or more wins
    RateCase{500'000'000, 1920, 1080, 30, 1, 500'000'000}));

// Size and rate are fixed at 1920x1080 and 30/1, so a bit rate of 0 leads to 19,906,560. Should
// the parser refuse the arguments, std::get throws and the test fails.
EncodeOptions optionsFor(const std::string& kind, int64_t bitrate = 0) {
    auto parsed = parseEncodeOptions({"out.mov", "--kind", kind, "--size", "1920x1080", "--rate", "30/1",
                                      "--bitrate", std::to_string(bitrate)});
    return std::get<EncodeOptions>(parsed);
}

// A bit rate is requested on purpose, to show that it does not bring compression properties into
// being for these kinds.
TEST(VideoSettings, ProResKindsCarryNoCompressionPropertiesWhateverTheBitRate) {
    for (const char* name : {"prores422", "prores422hq", "prores4444"}) {
        const auto options = optionsFor(name, 50'000'000);
        const auto settings = videoSettings(*findKind(name), options, media::transferFunctionSRGB);
        EXPECT_FALSE(settings.compression.has_value()) << name;
        EXPECT_EQ(settings.codec, findKind(name)->codec) << name;
    }
}

TEST(VideoSettings, RateControlledKindsGetRateKeyFrameAndReorderingProperties) {
    struct Case {
        const char* kind;
        media::ProfileLevel profile;
    };
    for (const Case& c : {Case{"h264", media::ProfileLevel::h264HighAuto},
                          Case{"hevc10", media::ProfileLevel::hevcMain10Auto},
                          Case{"hevcAlpha", media::ProfileLevel::none}}) {
        const auto settings = videoSettings(*findKind(c.kind), optionsFor(c.kind), media::transferFunctionSRGB);
        // Stops before the optional is dereferenced on the next line.
        ASSERT_TRUE(settings.compression.has_value()) << c.kind;
        const auto& p = *settings.compression;
        EXPECT_EQ(p.averageBitRate, 19'906'560.0) << c.kind;
        EXPECT_EQ(p.expectedSourceFrameRate, 30.0) << c.kind;
        EXPECT_EQ(p.maxKeyFrameIntervalDuration, 2.0) << c.kind;
        EXPECT_EQ(p.allowFrameReordering, true) << c.kind;
        // Key frames are limited by duration alone, 2.0, so no interval in frames may be set
        // beside it.
        EXPECT_FALSE(p.maxKeyFrameInterval.has_value()) << c.kind;
        EXPECT_EQ(p.profileLevel, c.profile) << c.kind;
    }
}

// 3,000,000 lies under the automatic floor of 8,000,000, so seeing it here proves that the request
// was not raised to it.
TEST(VideoSettings, RequestedBitRateReachesTheEncoder) {
    const auto settings = videoSettings(*findKind("h264"), optionsFor("h264", 3'000'000), media::transferFunctionSRGB);
    EXPECT_EQ(settings.compression->averageBitRate, 3'000'000.0);
}

TEST(VideoSettings, SizeAndColourTags) {
    auto parsed = parseEncodeOptions({"out.mov", "--kind", "hevc10", "--size", "96x64", "--rate", "30000/1001",
                                      "--input", "nv12"});
    // A reference into the variant, so parsed has to outlive its uses.
    const auto& options = std::get<EncodeOptions>(parsed);
    const auto settings = videoSettings(*findKind("hevc10"), options, media::transferFunctionSRGB);
    EXPECT_EQ(settings.width, 96);
    EXPECT_EQ(settings.height, 64);
    ASSERT_TRUE(settings.color.has_value());
    EXPECT_EQ(settings.color->primaries, "ITU_R_709_2");
    EXPECT_EQ(settings.color->yCbCrMatrix, "ITU_R_709_2");
    EXPECT_EQ(settings.color->transferFunction, "IEC_sRGB");
    // 30000 / 1001 has no exact binary value, hence the comparison with a small tolerance.
    EXPECT_DOUBLE_EQ(*settings.compression->expectedSourceFrameRate, 30000.0 / 1001.0);

    // The buffers take their pixel format from the input option and not from the kind: nv12 gives
    // pixelFormat420v even though the kind is hevc10.
    const auto attributes = pixelBufferAttributes(options);
    EXPECT_EQ(attributes.pixelFormat, pixelFormat420v);
    EXPECT_EQ(attributes.width, 96);
    EXPECT_EQ(attributes.height, 64);
}

}  // namespace
