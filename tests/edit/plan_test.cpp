// edit's output plan: size, tone mapping, rate control, the H.264 settings, the
// render request, the read range and the progress lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "edit/plan.h"
#include "edit/range.h"

namespace {

// One row pairs a stored picture size and a longest-edge limit with the size planOutput must
// settle on. rescale is listed apart from the size because the two can disagree: 1920.5 is planned
// as 1920 with no rescale, while 1921 is planned as 1920 with one.
struct SizeCase {
    double w, h, longEdge;
    int64_t width, height;
    bool rescale;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SizeCase. Without it a failing row would be printed as raw bytes. The other PrintTo functions
// here depend on the same rule.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.w << "x" << c.h << " --long " << c.longEdge; }

class EditOutputSize : public testing::TestWithParam<SizeCase> {};

TEST_P(EditOutputSize, NeverEnlargesAndStaysEven) {
    const auto& c = GetParam();
    EditOptions options;
    options.longEdge = c.longEdge;
    const auto planned = planOutput(PictureFacts{}, {c.w, c.h}, 30, options);
    // planOutput answers with either a plan or an error text. Stopping here keeps a refusal from
    // reaching std::get, which throws on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<OutputPlan>(planned));
    const auto& plan = std::get<OutputPlan>(planned);
    EXPECT_EQ(plan.width, c.width);
    EXPECT_EQ(plan.height, c.height);
    EXPECT_EQ(plan.rescale, c.rescale);
}

// For 1080x1920 under a limit of 1280, both sides shrink by 1280/1920 and the width comes to 720.
// Under a limit of 1, 1920x1080 would come to 1 by 0.5625, so both sides are raised to 2, the
// smallest even size.
INSTANTIATE_TEST_SUITE_P(Table, EditOutputSize, testing::Values(
    SizeCase{1920, 1080, 4096, 1920, 1080, false},
    SizeCase{3840, 2160, 1920, 1920, 1080, true},
    SizeCase{1921, 1081, 4096, 1920, 1080, true},   // odd: rescaled by less than a pixel
    SizeCase{1920.5, 1080.25, 4096, 1920, 1080, false},  // 16.16 fractions the output drops: no pixel moves
    SizeCase{1921.5, 1080, 4096, 1920, 1080, true},      // a fraction past an odd width: a pixel fewer
    SizeCase{1920, 1080, 1, 2, 2, true},
    SizeCase{-1280, -720, 4096, 1280, 720, false},  // the size as stored, whatever its sign
    SizeCase{1080, 1920, 1280, 720, 1280, true},
    SizeCase{640, 360, 0, 640, 360, false},         // 0: no limit
    SizeCase{640, 360, -5, 640, 360, false},
    SizeCase{640, 360, NAN, 640, 360, false},
    SizeCase{1, 1, 4096, 2, 2, true},               // raised to 2
    SizeCase{0.5, 0.5, 0.25, 2, 2, true}));         // a longest edge of 1 or less: the limit itself

// A plain test can share its name with the fixture above because the parameterized rows register
// under the prefix, as Table/EditOutputSize. GoogleTest fails a suite that mixes two fixture
// classes, so the prefix has to stay.
TEST(EditOutputSize, ASizeThatIsNotAPictureEndsTheEdit) {
    for (const media::Size natural : {media::Size{NAN, 1080}, media::Size{INFINITY, 1080}, media::Size{1e300, 1e300}}) {
        EditOptions options;
        // With the limit off, 1e300 is judged at its full size. Unlike the other two it is finite,
        // but no 64-bit integer can hold it.
        options.longEdge = 0;
        const auto planned = planOutput(PictureFacts{}, natural, 30, options);
        ASSERT_TRUE(std::holds_alternative<std::string>(planned));
        EXPECT_EQ(std::get<std::string>(planned), "the picture's size is out of range");
    }
}

struct RateCase {
    double w, h;
    float fps;
    double gop;
    double bitRate;
    int64_t interval;
    // The same spacing limit in seconds, beside the count in frames. An infinite gop stays
    // infinite here, while the integer count has to stop at the largest 32-bit value.
    double intervalDuration;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.w << "x" << c.h << "@" << c.fps << " gop " << c.gop; }

class EditRateControl : public testing::TestWithParam<RateCase> {};

TEST_P(EditRateControl, BitRateAndKeyFrames) {
    const auto& c = GetParam();
    EditOptions options;
    options.gop = c.gop;
    // No check comes first: if planOutput returned its error text, std::get would throw and the
    // row would fail on the exception.
    const auto plan = std::get<OutputPlan>(planOutput(PictureFacts{}, {c.w, c.h}, c.fps, options));
    EXPECT_DOUBLE_EQ(plan.bitRate, c.bitRate);
    EXPECT_EQ(plan.keyFrameInterval, c.interval);
    EXPECT_DOUBLE_EQ(plan.keyFrameIntervalDuration, c.intervalDuration);
}

// The rates work out at 0.12 bit per pixel: 1920 * 1080 * 30 * 0.12 = 7,464,960. At 640x360 that
// is 829,440, lifted to 4,000,000; 7680x4320 at 120 gives about 478 million, cut to 120,000,000.
// The frame count is rate times spacing, less one: 30 * 0.5 - 1 = 14. The duration is 0.98 of the
// spacing, so 0.5 s gives 0.49 and the 0.1 s minimum gives 0.098.
INSTANTIATE_TEST_SUITE_P(Table, EditRateControl, testing::Values(
    RateCase{1920, 1080, 30, 0.5, 7'464'960, 14, 0.49},
    RateCase{640, 360, 30, 0.5, 4'000'000, 14, 0.49},        // raised to the floor
    RateCase{7680, 4320, 120, 0.5, 120'000'000, 59, 0.49},   // held at the ceiling
    RateCase{1920, 1080, 0, 0.5, 7'464'960, 14, 0.49},       // no nominal rate: 30
    RateCase{1920, 1080, 30, 0, 7'464'960, 2, 0.098},        // spacing at least 0.1 s
    RateCase{1920, 1080, 30, -3, 7'464'960, 2, 0.098},
    RateCase{1920, 1080, 10, 0, 4'000'000, 1, 0.098},        // floor 1, minus 1, raised to 1
    RateCase{1920, 1080, 30, INFINITY, 7'464'960, 2147483647, INFINITY}));  // no key-frame limit

struct ToneCase {
    std::string transfer;
    bool dolbyVision;
    bool toneMap;
    std::string label;
    media::SourceTransfer source;
    float headroom;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.transfer << (c.dolbyVision ? " dolby vision" : ""); }

class EditToneMap : public testing::TestWithParam<ToneCase> {};

TEST_P(EditToneMap, HDRAndDolbyVisionAreToneMapped) {
    const auto& c = GetParam();
    PictureFacts facts;
    facts.transfer = c.transfer;
    facts.dolbyVision = c.dolbyVision;
    const auto plan = std::get<OutputPlan>(planOutput(facts, {1920, 1080}, 30, EditOptions{}));
    EXPECT_EQ(plan.toneMap, c.toneMap);
    EXPECT_EQ(toneMapLabel(plan, facts), c.label);
    const auto request = renderRequest(plan, facts, {1920, 1080});
    EXPECT_EQ(request.toneMap, c.toneMap);
    EXPECT_EQ(request.transfer, c.source);
    EXPECT_FLOAT_EQ(request.sourceHeadroom, c.headroom);
    const auto settings = pictureSettings(plan);
    EXPECT_EQ(settings.color.has_value(), c.toneMap);  // same size: only tone mapping asks for the tags
}

// The transfer decides the label before the Dolby Vision flag does: hlg with the flag set is still
// labelled hlg. With sdr the flag alone turns tone mapping on, and the request still names sdr as
// its transfer. The headroom follows the transfer too, and pq has ten times that of the others.
INSTANTIATE_TEST_SUITE_P(Table, EditToneMap, testing::Values(
    ToneCase{"sdr", false, false, "none", media::SourceTransfer::sdr, 4.9261084f},
    ToneCase{"pq", false, true, "pq", media::SourceTransfer::pq, 49.261086f},
    ToneCase{"hlg", false, true, "hlg", media::SourceTransfer::hlg, 4.9261084f},
    ToneCase{"sdr", true, true, "dolby-vision", media::SourceTransfer::sdr, 4.9261084f},
    ToneCase{"hlg", true, true, "hlg", media::SourceTransfer::hlg, 4.9261084f}));

TEST(EditSettings, HighProfileWithoutReorderingAndTheTagsOfARescale) {
    EditOptions options;
    options.longEdge = 1920;
    const auto plan = std::get<OutputPlan>(planOutput(PictureFacts{}, {3840, 2160}, 25, options));
    const auto settings = pictureSettings(plan);
    EXPECT_EQ(settings.codec, media::VideoCodec::h264);
    EXPECT_EQ(settings.width, 1920);
    EXPECT_EQ(settings.height, 1080);
    ASSERT_TRUE(settings.compression);
    EXPECT_EQ(settings.compression->profileLevel, media::ProfileLevel::h264HighAuto);
    EXPECT_EQ(settings.compression->allowFrameReordering, false);
    // At 25 frames a second a half-second spacing is 12.5 frames, rounded down to 12, less one.
    EXPECT_EQ(settings.compression->maxKeyFrameInterval, 11);
    EXPECT_EQ(settings.compression->expectedSourceFrameRate, 25);
    // The facts are left at their defaults, so here it is the halved size that brings the tags,
    // where the table above gets them from tone mapping. The assertion also guards the
    // dereferences below.
    ASSERT_TRUE(settings.color);
    EXPECT_EQ(settings.color->primaries, media::colorPrimaries709);
    EXPECT_EQ(settings.color->transferFunction, media::transferFunction709);
    EXPECT_EQ(settings.color->yCbCrMatrix, media::yCbCrMatrix709);

    const auto request = renderRequest(plan, PictureFacts{}, {3840, 2160});
    EXPECT_TRUE(request.rescale);
    // Both directions shrink alike, 1920/3840 and 1080/2160, so one factor is enough and the
    // aspect ratio stays 1.
    EXPECT_DOUBLE_EQ(request.scale, 0.5);
    EXPECT_DOUBLE_EQ(request.aspectRatio, 1.0);
    // An odd width scales the two directions apart.
    const auto odd = std::get<OutputPlan>(planOutput(PictureFacts{}, {1921, 1080}, 25, EditOptions{}));
    const auto oddRequest = renderRequest(odd, PictureFacts{}, {1921, 1080});
    // The height is kept, so the scale is 1080/1080 and the aspect ratio alone carries the lost
    // column.
    EXPECT_DOUBLE_EQ(oddRequest.scale, 1.0);
    EXPECT_DOUBLE_EQ(oddRequest.aspectRatio, 1920.0 / 1921.0);
}

// The display matrix of a 1280x720 picture shrunk to 640x360: the rotation
// stays, the translation that keeps the turned picture in view follows it.
struct TurnCase {
    std::string name;
    media::AffineTransform source;
    double tx, ty;  // the output's translation
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class EditTransform : public testing::TestWithParam<TurnCase> {};

TEST_P(EditTransform, TheTranslationScalesWithThePicture) {
    const auto& c = GetParam();
    EditOptions options;
    options.longEdge = 640;
    const auto plan = std::get<OutputPlan>(planOutput(PictureFacts{}, {1280, 720}, 30, options));
    const media::AffineTransform out = outputTransform(plan, c.source, {1280, 720});
    // The four turning terms are compared exactly: the smaller size already lies in the coded
    // picture, and scaling them as well would shrink it twice.
    EXPECT_EQ(out.a, c.source.a);
    EXPECT_EQ(out.b, c.source.b);
    EXPECT_EQ(out.c, c.source.c);
    EXPECT_EQ(out.d, c.source.d);
    EXPECT_DOUBLE_EQ(out.tx, c.tx);
    EXPECT_DOUBLE_EQ(out.ty, c.ty);
}

// In the quarter turn x becomes 720 - y, which moves the turned picture back into view. At half
// size the picture is 360 high, so the shift has to be 360; leaving it at 720 would push the
// picture out of its frame.
INSTANTIATE_TEST_SUITE_P(Table, EditTransform, testing::Values(
    TurnCase{"upright", {1, 0, 0, 1, 0, 0}, 0, 0},
    TurnCase{"quarter turn", {0, 1, -1, 0, 720, 0}, 360, 0},
    TurnCase{"half turn", {-1, 0, 0, -1, 1280, 720}, 640, 360},
    TurnCase{"three quarters", {0, -1, 1, 0, 0, 1280}, 0, 640},
    TurnCase{"mirrored", {-1, 0, 0, 1, 1280, 0}, 640, 0}));

TEST(EditTransform, AKeptSizeKeepsTheMatrix) {
    const media::AffineTransform turned{0, 1, -1, 0, 720, 0};
    const auto plan = std::get<OutputPlan>(planOutput(PictureFacts{}, {1280, 720}, 30, EditOptions{}));
    EXPECT_EQ(outputTransform(plan, turned, {1280, 720}).tx, 720);
}

struct RangeCase {
    double start, seconds;
    bool hasRange;
    double rangeStart, rangeLength, span;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << "--start " << c.start << " --seconds " << c.seconds; }

class EditRange : public testing::TestWithParam<RangeCase> {};

TEST_P(EditRange, OnlyATrimSetsARange) {
    const auto& c = GetParam();
    EditOptions options;
    options.start = c.start;
    options.seconds = c.seconds;
    // The duration counts in 44100ths, so the 600 expected of the range below shows that its scale
    // does not come from the file.
    const auto duration = media::MediaTime::make(10 * 44100, 44100);  // ten seconds
    const auto range = readRange(options, duration);
    ASSERT_EQ(range.has_value(), c.hasRange);
    if (range) {
        EXPECT_EQ(range->start.timescale, 600);
        EXPECT_DOUBLE_EQ(range->start.seconds(), c.rangeStart);
        EXPECT_DOUBLE_EQ(range->duration.seconds(), c.rangeLength);
    }
    // Checked for rows without a range too, since progress needs a span either way: an untrimmed
    // edit spans the full ten seconds.
    EXPECT_DOUBLE_EQ(progressSpan(options, duration), c.span);
}

// A seconds value of 0 reads to the end, so a start of 2 leaves 8. A start of 12 leaves -2, which
// the range keeps while the span is raised to 0.001 and stays usable as a divisor. A third of a
// second is 200 ticks of 600, so that start loses nothing to rounding.
INSTANTIATE_TEST_SUITE_P(Table, EditRange, testing::Values(
    RangeCase{0, 0, false, 0, 0, 10},
    RangeCase{2, 0, true, 2, 8, 8},
    RangeCase{0, 3, true, 0, 3, 3},
    RangeCase{2, 4, true, 2, 4, 4},
    RangeCase{-1, 3, true, -1, 3, 3},      // passed on unchanged
    RangeCase{10, 0, true, 10, 0, 0.001},  // a start at the end: the span is a millisecond
    RangeCase{12, 0, true, 12, -2, 0.001},
    RangeCase{1.0 / 3, 0, true, 200.0 / 600, 10 - 200.0 / 600, 10 - 1.0 / 3}));

// Converting infinity to an integer is undefined in C++, so the start has to be bounded before it
// becomes ticks. The checks ask for a very late start and a negative length, not for an exact
// count.
TEST(EditRange, AStartBeyondAnyTickCountStaysBeyondTheEnd) {
    EditOptions options;
    options.start = INFINITY;
    const auto range = readRange(options, media::MediaTime::make(10, 1));
    ASSERT_TRUE(range);
    EXPECT_GT(range->start.seconds(), 1e12);
    EXPECT_LT(range->duration.seconds(), 0);
}

// The order of the calls matters, because each line depends on the fraction stored by an earlier
// one. Over ten seconds, 0.05 is a fraction of 0.005, too small a step after 0, while 0.1 reaches
// 0.01 and is printed.
TEST(EditProgress, FirstPictureThenEveryHundredthClamped) {
    Progress progress(0.0, 10.0);
    EXPECT_EQ(progress.lineFor(0.0), "progress 0.000");
    EXPECT_EQ(progress.lineFor(0.05), std::nullopt);  // half a hundredth
    EXPECT_EQ(progress.lineFor(0.1), "progress 0.010");
    EXPECT_EQ(progress.lineFor(NAN), std::nullopt);
    EXPECT_EQ(progress.lineFor(12.0), "progress 1.000");  // clamped, and stored unclamped:
    EXPECT_EQ(progress.lineFor(10.0), std::nullopt);      // 1.0 is below the 1.2 measured
}

// The closing line is said once: after a last picture that reached the end
// itself, there is none.
struct EndCase {
    double lastPicture;  // seconds, over a span of 10
    std::string line;
    std::optional<std::string> closing;
};

class EditProgressEnd : public testing::TestWithParam<EndCase> {};

TEST_P(EditProgressEnd, SaysTheEndOnce) {
    const auto& c = GetParam();
    Progress progress(0.0, 10.0);
    EXPECT_EQ(progress.lineFor(0.0), "progress 0.000");
    EXPECT_EQ(progress.lineFor(c.lastPicture), c.line);
    EXPECT_EQ(progress.finalLine(), c.closing);
    // A second call has to stay silent whether the first one gave the closing line or found it
    // already said.
    EXPECT_EQ(progress.finalLine(), std::nullopt);
}

// 9.9996 is a fraction of 0.99996, which three decimals print as 1.000, so a closing line would
// repeat it. 9.9 prints 0.990 and leaves the end still to be said.
INSTANTIATE_TEST_SUITE_P(Table, EditProgressEnd, testing::Values(
    EndCase{10.0, "progress 1.000", std::nullopt},
    EndCase{9.9996, "progress 1.000", std::nullopt},  // rounds to the end
    EndCase{9.9, "progress 0.990", "progress 1.000"}));

// The picture lies 0.04 s before the start, a fraction of -0.01 over a span of 4. It is still
// printed, being the first, and is clamped so that no negative progress appears.
TEST(EditProgress, AFirstPictureBeforeTheStartShowsZero) {
    Progress progress(2.0, 4.0);
    EXPECT_EQ(progress.lineFor(1.96), "progress 0.000");
}

}  // namespace
