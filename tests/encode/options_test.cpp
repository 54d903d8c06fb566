// encode's command line: every check in its order, with its exact message.
#include <gtest/gtest.h>

#include "encode/kinds.h"
#include "encode/options.h"
#include "support/run.h"

namespace {

using Args = std::vector<std::string>;

// Hands argument lists to parseEncodeOptions, which answers with a variant holding either the
// parsed EncodeOptions or an error text. messageOf turns a successful parse into an empty string,
// so a table row with an empty message is one that must be accepted, while optionsOf unpacks a
// parse that has to succeed. The table fixes which check answers first when several would fail,
// and the tests after it cover lookup, number parsing and defaults. The last tests look at the
// frame layouts and the kind table behind the options, then run the built tool once to see the
// same text come out.
std::string messageOf(const Args& args) {
    auto parsed = parseEncodeOptions(args);
    if (auto* message = std::get_if<std::string>(&parsed)) return *message;
    return "";
}

// EXPECT_TRUE records the failure together with the parser's message but does not stop; std::get
// then throws on the wrong alternative, which ends the calling test before it can compare made-up
// values.
EncodeOptions optionsOf(const Args& args) {
    auto parsed = parseEncodeOptions(args);
    EXPECT_TRUE(std::holds_alternative<EncodeOptions>(parsed)) << messageOf(args);
    return std::get<EncodeOptions>(parsed);
}

// args start at the output path: the word encode is left out here, unlike in the runTool call at
// the end.
struct CheckCase {
    Args args;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CheckCase. The brackets make empty arguments and stray blanks visible, as in [ 8x8].
void PrintTo(const CheckCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << '[' << a << ']';
}

class EncodeChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(EncodeChecks, FailWithTheirMessage) {
    EXPECT_EQ(messageOf(GetParam().args), GetParam().message);
}

// Expected when the first argument is missing or begins with two dashes; a path given later in the
// list does not count as the output.
const std::string usage = "usage: kestrum-media encode <out.mov> --kind <kind> --size WxH --rate num/den";
// One text covers a missing, malformed or out-of-range size or rate. A numerator of 3000000000
// falls here because it is above 2147483647, the largest 32-bit signed value.
const std::string sizeRate = "a size WxH and a rate num/den are needed";

// Rows that break two rules pin the order: v210's width comes before alpha, and alpha before even
// sizes. 2vuy needs only an even width, so 1920x1081 passes, while nv12 needs both even. The large
// sizes sit at the edge of int64: 3037000500 squared is just over it, and 2305843009213693952 * 4
// bytes is exactly 2^63, one too many. The last width is a multiple of six whose row, W / 6 * 16 =
// 3074457345618258608 bytes, still fits although W * 16 would not.
INSTANTIATE_TEST_SUITE_P(Table, EncodeChecks, testing::Values(
    CheckCase{{}, usage},
    CheckCase{{"--size", "8x8", "out.mov"}, usage},
    CheckCase{{"--out.mov", "--size", "8x8"}, usage},
    CheckCase{{"out.mov"}, sizeRate},
    CheckCase{{"out.mov", "--size", "1920x1080x2"}, sizeRate},
    CheckCase{{"out.mov", "--size", "1920X1080"}, sizeRate},
    CheckCase{{"out.mov", "--size", "0x1080"}, sizeRate},
    CheckCase{{"out.mov", "--size", "-4x8"}, sizeRate},
    CheckCase{{"out.mov", "--size", "8x8", "--rate", "30"}, sizeRate},
    CheckCase{{"out.mov", "--size", "8x8", "--rate", "30/0"}, sizeRate},
    CheckCase{{"out.mov", "--size", "8x8", "--rate", "3000000000/1"}, sizeRate},
    CheckCase{{"out.mov", "--size", " 8x8"}, sizeRate},
    CheckCase{{"out.mov", "--size"}, sizeRate},
    // The size check comes before the input check.
    CheckCase{{"out.mov", "--input", "yuv"}, sizeRate},
    CheckCase{{"out.mov", "--size", "8x8", "--input", "yuv"}, "no such input: yuv"},
    CheckCase{{"out.mov", "--size", "8x8", "--input", "RGBA"}, "no such input: RGBA"},
    CheckCase{{"out.mov", "--size", "1000x500", "--input", "v210"}, "v210 needs a width of six, not 1000"},
    CheckCase{{"out.mov", "--size", "1001x500", "--input", "v210", "--kind", "prores4444", "--alpha"},
              "v210 needs a width of six, not 1001"},
    CheckCase{{"out.mov", "--size", "1920x1080", "--input", "nv12", "--kind", "prores4444", "--alpha"},
              "nv12 has no alpha: send rgba"},
    CheckCase{{"out.mov", "--size", "1921x1080", "--input", "2vuy", "--kind", "hevcAlpha", "--alpha"},
              "2vuy has no alpha: send rgba"},
    // --alpha means nothing for h264, so only the 2vuy rule applies.
    CheckCase{{"out.mov", "--size", "1921x1080", "--input", "2vuy", "--kind", "h264", "--alpha"},
              "2vuy needs an even size, not 1921 x 1080"},
    CheckCase{{"out.mov", "--size", "1920x1081", "--input", "nv12"}, "nv12 needs an even size, not 1920 x 1081"},
    CheckCase{{"out.mov", "--size", "1921x1080", "--input", "nv12"}, "nv12 needs an even size, not 1921 x 1080"},
    CheckCase{{"out.mov", "--size", "1920x1081", "--input", "2vuy"}, ""},
    CheckCase{{"out.mov", "--size", "3037000500x3037000500"}, "the size 3037000500 x 3037000500 is too large"},
    CheckCase{{"out.mov", "--size", "9223372036854775807x1"}, "the size 9223372036854775807 x 1 is too large"},
    CheckCase{{"out.mov", "--size", "2305843009213693952x1"}, "the size 2305843009213693952 x 1 is too large"},
    CheckCase{{"out.mov", "--size", "1152921504606846978x1", "--input", "v210"}, ""}));

// Pieces are split at the separator, unusable ones dropped, and exactly two numbers must remain.
// "x+640xx480x" leaves 640 and 480, and "/25//x/1" leaves 25 and 1, whereas 1920x1080x2 in the
// table above leaves three and is refused.
TEST(EncodeOptions, SizeAndRatePiecesThatDoNotParseAreDropped) {
    const auto o = optionsOf({"out.mov", "--size", "1920xabcx1080", "--rate", "30000/1001"});
    EXPECT_EQ(o.width, 1920);
    EXPECT_EQ(o.height, 1080);
    EXPECT_EQ(o.num, 30000);
    EXPECT_EQ(o.den, 1001);
    const auto p = optionsOf({"out.mov", "--size", "x+640xx480x", "--rate", "/25//x/1"});
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 480);
    EXPECT_EQ(p.num, 25);
    EXPECT_EQ(p.den, 1);
}

TEST(EncodeOptions, Defaults) {
    // The trailing --kind has no value after it, so it counts as absent and the default kind is
    // expected.
    const auto o = optionsOf({"out.mov", "--size", "8x8", "--kind"});
    EXPECT_EQ(o.output, "out.mov");
    EXPECT_EQ(o.kind, "prores422hq");
    EXPECT_EQ(o.num, 30);
    EXPECT_EQ(o.den, 1);
    EXPECT_EQ(o.input.name, "rgba");
    EXPECT_FALSE(o.alpha);
    // Zero is not a rate of its own: bitRate reads it as a request for the automatic rate.
    EXPECT_EQ(o.bitrate, 0);
    EXPECT_FALSE(o.sound);
    EXPECT_EQ(o.soundRate, 48000);
    EXPECT_FALSE(o.ring);
    EXPECT_EQ(o.synthetic, 0);
}

// The value is whatever argument follows the first occurrence of the name. The first --ring here
// is itself the value of --kind, so the ring becomes the next argument, the second --kind; h264
// and r are never reached.
TEST(EncodeOptions, FirstOccurrenceWinsAndValuesMayLookLikeOptions) {
    const auto o = optionsOf({"out.mov", "--size", "8x8", "--kind", "--ring", "--kind", "h264", "--ring", "r"});
    EXPECT_EQ(o.kind, "--ring");
    EXPECT_EQ(*o.ring, "--kind");
    // An option that is the last argument counts as absent; the earlier value of
    // another option is not consulted.
    const auto p = optionsOf({"out.mov", "--size", "8x8", "--sound"});
    EXPECT_FALSE(p.sound);
}

// A number must use up its whole text: a leading blank, a trailing blank or a unit gives the
// default, as does a value too large for the type. A plus sign is accepted and negative values are
// kept as they are. The sound rate is read as floating point, so 0x1p4 gives 16, but 5e6 is no
// integer and the bit rate stays 0.
TEST(EncodeOptions, NumbersFallBackToDefaultsWhenTheyDoNotParse) {
    struct Case { std::string bitrate, synthetic, soundRate; int64_t wantBitrate, wantSynthetic; double wantRate; };
    for (const Case& c : std::vector<Case>{
             {"5000000", "+12", "44100.7", 5000000, 12, 44100.7},
             {"5e6", "12 ", " 44100", 0, 0, 48000},
             {"-3", "-1", "0x1p4", -3, -1, 16},
             {"99999999999999999999", "", "1e999", 0, 0, 48000},
             {"+", "+-3", "44100hz", 0, 0, 48000}}) {
        const auto o = optionsOf({"out.mov", "--size", "8x8", "--bitrate", c.bitrate, "--synthetic", c.synthetic,
                                  "--sound-rate", c.soundRate});
        EXPECT_EQ(o.bitrate, c.wantBitrate) << c.bitrate;
        EXPECT_EQ(o.synthetic, c.wantSynthetic) << c.synthetic;
        EXPECT_EQ(o.soundRate, c.wantRate) << c.soundRate;
    }
}

// The option and the kind must both agree. Kind names are compared with their case, and an unknown
// kind such as "nothing" still parses; it merely honours no alpha.
TEST(EncodeOptions, AlphaIsInEffectOnlyForKindsThatHonourIt) {
    for (auto [kind, want] : std::vector<std::pair<std::string, bool>>{
             {"prores4444", true}, {"hevcAlpha", true}, {"h264", false}, {"prores422hq", false},
             {"ProRes4444", false}, {"nothing", false}})
        EXPECT_EQ(optionsOf({"out.mov", "--size", "8x8", "--kind", kind, "--alpha"}).alpha, want) << kind;
    EXPECT_FALSE(optionsOf({"out.mov", "--size", "8x8", "--kind", "prores4444"}).alpha);
}

// Row bytes follow from the width: rgba has 4 bytes a pixel, 2vuy has 2, and v210 packs six pixels
// into 16 bytes, so 1920 / 6 * 16 = 5120. nv12 adds a second plane with rows as long as the first
// and half as many, giving 1920 * (1080 + 540) = 3110400 bytes.
TEST(EncodeOptions, InputTableGivesPlanesAndFrameBytes) {
    struct Case { std::string input; int64_t w, h; uint32_t format; std::vector<Plane> planes; int64_t bytes; };
    for (const Case& c : std::vector<Case>{
             {"rgba", 1920, 1080, pixelFormatRGBA, {{7680, 1080}}, 8294400},
             {"2vuy", 1920, 1080, pixelFormat2vuy, {{3840, 1080}}, 4147200},
             {"nv12", 1920, 1080, pixelFormat420v, {{1920, 1080}, {1920, 540}}, 3110400},
             {"v210", 1920, 1080, pixelFormatV210, {{5120, 1080}}, 5529600},
             {"v210", 12, 2, pixelFormatV210, {{32, 2}}, 64}}) {
        const auto f = inputFormat(c.input, c.w, c.h);
        ASSERT_TRUE(f) << c.input;
        EXPECT_EQ(f->pixelFormat, c.format);
        // Must stop the test on a mismatch, since the loop indexes both lists by the expected
        // count.
        ASSERT_EQ(f->planes.size(), c.planes.size());
        for (size_t i = 0; i < c.planes.size(); ++i) {
            EXPECT_EQ(f->planes[i].rowBytes, c.planes[i].rowBytes);
            EXPECT_EQ(f->planes[i].rows, c.planes[i].rows);
        }
        EXPECT_EQ(f->frameBytes, c.bytes) << c.input;
    }
}

// findKind returns a pointer, null for a name not in the table. A change of case or one trailing
// blank is enough to miss.
TEST(EncodeKinds, TableMatchesNamesExactly) {
    ASSERT_TRUE(findKind("hevcAlpha"));
    EXPECT_TRUE(findKind("hevcAlpha")->alphaHonoured);
    EXPECT_EQ(findKind("h264")->profileLevel, ProfileLevel::h264HighAuto);
    EXPECT_EQ(findKind("hevc10")->profileLevel, ProfileLevel::hevcMain10Auto);
    EXPECT_FALSE(findKind("prores4444")->rateControlled);
    EXPECT_EQ(findKind("hevcalpha"), nullptr);
    EXPECT_EQ(findKind("prores422 "), nullptr);
    EXPECT_TRUE(soundIsLinearPCM("prores422"));
    EXPECT_FALSE(soundIsLinearPCM("h264"));
}

// The binary prints the same messages, one line, exit status 1.
TEST(EncodeCommand, FailsThroughOneErrorLine) {
    // The tool puts "error " before the parser's text and prints it on standard output, so
    // standard error has to stay empty.
    const RunResult r = runTool({"encode", "out.mov", "--size", "1920x1081", "--input", "nv12"});
    EXPECT_EQ(r.out, "error nv12 needs an even size, not 1920 x 1081\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

}  // namespace
