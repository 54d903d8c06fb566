// The report built from loaded values: its keys, its JSON text, the sound kinds, the
// rotation, and the values it refuses to write.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "probe/report.h"

namespace {

using media::MediaTime;

// Packs the characters with the first in the top byte, so "aac " becomes 0x61616320. The parameter
// is an array of five chars, four plus the terminating null, so a literal of another length does
// not compile. The casts to uint8_t stop a char of 0x80 or above from sign-extending over the
// higher bytes.
constexpr uint32_t fourCC(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

// The example movie: 10 s of 640 x 480 H.264 at 25 fps with AAC sound.
ProbeLoads example() {
    // The baseline the report tests start from, changing just the fields under test. Its values
    // agree with each other: 10000/1000 and 250/25 are both 10 s, and 10 s at 25 fps is 250
    // frames.
    ProbeLoads loads;
    loads.duration = MediaTime::make(10000, 1000);
    loads.soundSubtype = fourCC("aac ");
    loads.facts = PictureFacts("avc1", "h264", 8, "sdr", false, false);
    loads.naturalSize = {640, 480};
    loads.nominalRate = 25.0f;
    loads.minFrameDuration = MediaTime::make(1, 25);
    loads.pictureDuration = MediaTime::make(250, 25);
    return loads;
}

TEST(Report, ExampleMovieGivesTheDocumentedLine) {
    const auto report = probeReport(example());
    // An assertion rather than an expectation, because the next line dereferences the report.
    ASSERT_TRUE(report.report) << report.error;
    const auto line = reportLine(*report.report);
    ASSERT_TRUE(line);
    // Integral doubles are written with ".0"; a JSON reader gets the same values.
    EXPECT_EQ(*line,
              R"({"alpha":false,"bitDepth":8,"browserPlays":true,"by":"AVFoundation","codec":"h264","dolbyVision":false,)"
              R"("duration":10.0,"fourcc":"avc1","fps":25.0,"frames":250,"hdr":false,"height":480,"pictureDuration":10.0,)"
              R"("rate":{"den":1,"num":25},"rotation":0,"sound":"aac","transfer":"sdr","variable":false,"why":"","width":640})");
    // Numbers compare by value across integer and floating types in this JSON library, so 10 here
    // equals the 10.0 in the written line. Key order does not matter in this comparison, while the
    // text comparison above also pins the sorted keys.
    const auto documented = nlohmann::json::parse(
        R"({"alpha":false,"bitDepth":8,"browserPlays":true,"by":"AVFoundation","codec":"h264","dolbyVision":false,"duration":10,"fourcc":"avc1","fps":25,"frames":250,"hdr":false,"height":480,"pictureDuration":10,"rate":{"den":1,"num":25},"rotation":0,"sound":"aac","transfer":"sdr","variable":false,"why":"","width":640})");
    EXPECT_EQ(nlohmann::json::parse(*line), documented);
}

TEST(Report, DoublesReadBackToTheSameValue) {
    ProbeLoads loads = example();
    loads.nominalRate = 29.97f;
    loads.minFrameDuration = MediaTime::make(1001, 30000);
    loads.duration = MediaTime::make(1, 3);
    // The timescale is 210000, which gives a duration with no short decimal form, so a writer that
    // dropped digits would fail the exact comparison below.
    loads.pictureDuration = MediaTime::make(1001, 30000 * 7);
    const auto line = reportLine(*probeReport(loads).report);
    ASSERT_TRUE(line);
    const auto back = nlohmann::json::parse(*line);
    EXPECT_EQ(back["fps"].get<double>(), 29.969999313354492);  // the float widened, not rounded
    EXPECT_EQ(back["duration"].get<double>(), 1.0 / 3.0);
    EXPECT_EQ(back["pictureDuration"].get<double>(), 1001.0 / 210000.0);
    EXPECT_EQ(back["rate"], nlohmann::json::parse(R"({"den":1001,"num":30000})"));
    // Holds because "why" is empty for the example's facts. Joined reasons contain spaces of their
    // own, as in "HDR (PQ), 10 bit".
    EXPECT_EQ(line->find(' '), std::string::npos);
    EXPECT_EQ(line->find('\n'), std::string::npos);
}

TEST(Report, WidthAndHeightAreAbsoluteAndTruncatedAndNotSwappedForRotation) {
    ProbeLoads loads = example();
    // Rounding would give 1138 and 641, and swapping for the quarter turn would give a width of
    // 640.
    loads.naturalSize = {-1137.78, 640.99};
    loads.transform = {0, 1, -1, 0, 640, 0};
    const auto report = *probeReport(loads).report;
    EXPECT_EQ(report["width"], 1137);
    EXPECT_EQ(report["height"], 640);
    EXPECT_EQ(report["rotation"], 90);
}

TEST(Report, PictureDurationFallsBackToTheMovieDuration) {
    ProbeLoads loads = example();
    loads.duration = MediaTime::make(4004, 1000);
    loads.pictureDuration.reset();
    // The frame duration is still 1/25, but the nominal rate decides and snaps to 30000/1001:
    // 4.004 s gives 120 frames. At 25 fps it would be 100.
    loads.nominalRate = 29.97f;
    const auto report = *probeReport(loads).report;
    EXPECT_EQ(report["pictureDuration"], report["duration"]);
    EXPECT_EQ(report["frames"], 120);
}

TEST(Report, SoundIsNullWithoutASoundDescription) {
    ProbeLoads loads = example();
    loads.soundSubtype.reset();
    // The key stays present with a null value; at() throws if it is absent.
    EXPECT_TRUE(probeReport(loads).report->at("sound").is_null());
}

TEST(Report, ReasonsAreJoinedAndDecideBrowserPlays) {
    ProbeLoads loads = example();
    loads.facts = PictureFacts("dvh1", "dolby-vision", 10, "pq", true, false);
    const auto report = *probeReport(loads).report;
    // The reasons keep a fixed order, and a depth of 10 bits is a reason of its own beside HDR.
    // The 8 bit SDR example yields none, which leaves "why" empty and browserPlays true.
    EXPECT_EQ(report["why"], "Dolby Vision, HDR (PQ), 10 bit");
    EXPECT_EQ(report["browserPlays"], false);
    EXPECT_EQ(report["hdr"], true);
    EXPECT_EQ(report["dolbyVision"], true);
    EXPECT_EQ(report["bitDepth"], 10);
    EXPECT_EQ(report["codec"], "dolby-vision");
    EXPECT_EQ(report["fourcc"], "dvh1");
    EXPECT_EQ(report["transfer"], "pq");
    EXPECT_EQ(report.size(), 20u);
}

struct RefusalCase {
    const char* name;
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    void (*change)(ProbeLoads&);
    std::string error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, ValuesThatCannotBeWrittenEndWithOneReason) {
    ProbeLoads loads = example();
    GetParam().change(loads);
    const auto report = probeReport(loads);
    EXPECT_FALSE(report.report);
    EXPECT_EQ(report.error, GetParam().error);
}

// Cases alter one field, so the error must name that field. In nanRate the frame duration of 1/25
// would still yield an exact rate, yet the report is refused because fps itself cannot be written.
// In framesBeyond64Bits the duration is finite, but 25 times INT64_MAX overflows the count. The
// names become test name suffixes, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Values, RefusalTest, testing::Values(
    RefusalCase{"invalidDuration", [](ProbeLoads& l) { l.duration = MediaTime::invalid(); },
                "the movie's duration is not a finite number"},
    RefusalCase{"nanRate", [](ProbeLoads& l) { l.nominalRate = std::numeric_limits<float>::quiet_NaN(); },
                "the picture's frame rate is out of range"},
    RefusalCase{"infiniteRate", [](ProbeLoads& l) { l.nominalRate = std::numeric_limits<float>::infinity(); },
                "the picture's frame rate is out of range"},
    RefusalCase{"hugeRate", [](ProbeLoads& l) { l.nominalRate = 3e19f; }, "the picture's frame rate is out of range"},
    RefusalCase{"hugeWidth", [](ProbeLoads& l) { l.naturalSize.width = 1e300; }, "the picture's size is out of range"},
    RefusalCase{"nanHeight", [](ProbeLoads& l) { l.naturalSize.height = std::nan(""); }, "the picture's size is out of range"},
    RefusalCase{"nanTransform", [](ProbeLoads& l) { l.transform.a = std::nan(""); }, "the picture's rotation is not a number"},
    RefusalCase{"invalidPictureDuration", [](ProbeLoads& l) { l.pictureDuration = MediaTime::invalid(); },
                "the picture's duration is not a finite number"},
    RefusalCase{"framesBeyond64Bits", [](ProbeLoads& l) { l.pictureDuration = MediaTime::make(INT64_MAX, 1); },
                "the picture's frame count is out of range"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ReportLine, RefusesTextThatIsNotUTF8) {
    EXPECT_FALSE(reportLine(nlohmann::json{{"codec", "\xff\xfe"}}));
    // The replacement character is itself valid UTF-8, so it is written unescaped and not mistaken
    // for a decoding failure.
    EXPECT_EQ(reportLine(nlohmann::json{{"codec", "\xef\xbf\xbd"}}), "{\"codec\":\"\xef\xbf\xbd\"}");
}

struct SoundCase {
    std::array<uint8_t, 4> bytes;
    // A std::string rather than a C string, since one expected kind contains a null byte.
    std::string kind;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << "[" << c.kind << "]"; }

class SoundKindTest : public testing::TestWithParam<SoundCase> {};

TEST_P(SoundKindTest, NamesTheFirstSoundDescription) {
    const auto& b = GetParam().bytes;
    const uint32_t code = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    EXPECT_EQ(soundKind(code), GetParam().kind);
}

// Blanks are trimmed at both ends, including tab and the two-byte no-break space, but newline and
// null stay. The explicit length 4 keeps the null in the expected string. A stray 0x80 becomes the
// replacement character, which reportLine can write. That literal is split because a, b and c
// would otherwise be read as further hex digits of the escape.
INSTANTIATE_TEST_SUITE_P(Table, SoundKindTest, testing::Values(
    SoundCase{{'a', 'a', 'c', ' '}, "aac"},
    SoundCase{{'a', 'l', 'a', 'c'}, "alac"},
    SoundCase{{'l', 'p', 'c', 'm'}, "pcm"},
    SoundCase{{'a', 'c', '-', '3'}, "ac-3"},
    SoundCase{{'o', 'p', 'u', 's'}, "opus"},
    SoundCase{{'.', 'm', 'p', '3'}, ".mp3"},
    SoundCase{{'s', 'a', 'm', ' '}, "sam"},
    SoundCase{{' ', 'x', '\t', ' '}, "x"},
    SoundCase{{0xC2, 0xA0, 'a', 'b'}, "ab"},          // a leading no-break space
    SoundCase{{'a', 'b', 0xC2, 0xA0}, "ab"},
    SoundCase{{'a', '\n', 'b', 0}, std::string("a\nb\0", 4)},  // only blanks are trimmed
    SoundCase{{' ', ' ', ' ', ' '}, ""},
    SoundCase{{0x80, 'a', 'b', 'c'}, "\xef\xbf\xbd" "abc"}));

struct RotationCase {
    double a, b;
    // Expected in the range 0 to 359, so negative angles wrap: a quarter turn backwards is 270.
    int64_t degrees;
};

void PrintTo(const RotationCase& c, std::ostream* os) { *os << "a=" << c.a << " b=" << c.b; }

class RotationTest : public testing::TestWithParam<RotationCase> {};

TEST_P(RotationTest, IsTheAngleOfTheFirstColumnInWholeDegrees) {
    EXPECT_EQ(rotation({GetParam().a, GetParam().b, 0, 0, 0, 0}), GetParam().degrees);
}

// An angle of -0.6 degrees equals 359.4 and gives 359, whereas cutting it to zero before wrapping
// would give 0. The all-zero column has no direction, and atan2(0, 0) makes it 0.
INSTANTIATE_TEST_SUITE_P(Table, RotationTest, testing::Values(
    RotationCase{1, 0, 0},
    RotationCase{0, 1, 90},
    RotationCase{-1, 0, 180},
    RotationCase{-1, -0.0, 180},  // atan2 gives -180 here
    RotationCase{0, -1, 270},
    RotationCase{std::cos(std::numbers::pi / 4), std::sin(std::numbers::pi / 4), 45},
    RotationCase{std::cos(-0.6 * std::numbers::pi / 180), std::sin(-0.6 * std::numbers::pi / 180), 359},
    RotationCase{std::cos(0.4 * std::numbers::pi / 180), std::sin(0.4 * std::numbers::pi / 180), 0},
    RotationCase{0, 0, 0}));

}  // namespace
