// The writer's own placing of key frames, picture by picture: the rules an
// encoded movie cannot show one at a time (a gap exactly at the limit, the
// encoder's key frames reported a lookahead late).
#include <gtest/gtest.h>

#include <ostream>

#include <map>
#include <vector>

#include "media/av/writer/key_frame_gaps.h"

namespace {

using media::av::KeyFrameGaps;

struct GapCase {
    const char* name;
    int64_t pictureLimit;
    int64_t tickLimit;
    std::vector<int64_t> times;
    // After sending the picture at this place, the encoder reports a key frame at this time.
    std::map<size_t, int64_t> reported;
    std::vector<int64_t> forced;  // the times of the key frames the writer forces
};

std::vector<int64_t> ticks(int64_t from, int64_t to, int64_t step = 1) {
    std::vector<int64_t> times;
    for (int64_t t = from; t <= to; t += step) times.push_back(t);
    return times;
}

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class KeyFrameGapRules : public testing::TestWithParam<GapCase> {};

TEST_P(KeyFrameGapRules, ForceKeyFramesWhereTheLimitsNeedThem) {
    const GapCase& c = GetParam();
    KeyFrameGaps gaps(c.pictureLimit, c.tickLimit);
    std::vector<int64_t> forced;
    for (size_t n = 0; n < c.times.size(); ++n) {
        const auto next = n + 1 < c.times.size() ? std::optional(c.times[n + 1]) : std::nullopt;
        if (gaps.mustBeKey(c.times[n], next)) forced.push_back(c.times[n]);
        if (auto report = c.reported.find(n); report != c.reported.end()) gaps.keyWritten(report->second);
    }
    EXPECT_EQ(forced, c.forced);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFrameGapRules,
    testing::Values(
        // A gap exactly at the limit is not yet too long: 0 to 10 is allowed, 0 to 11 is not.
        GapCase{"time_alone", 0, 10, ticks(0, 35), {}, {10, 20, 30}},
        GapCase{"pictures_alone", 5, 0, ticks(0, 16), {}, {5, 10, 15}},
        // The tighter limit wins: four pictures of 3 ticks reach 12 > 10 first.
        GapCase{"time_tighter", 5, 10, ticks(0, 30, 3), {}, {9, 18, 27}},
        GapCase{"pictures_tighter", 3, 10, ticks(0, 10), {}, {3, 6, 9}},
        // The encoder's scene cut at 4, seen two pictures later, restarts the count
        // in time: the next forced key frame is 10 after it.
        GapCase{"encoder_key_restarts_time", 0, 10, ticks(0, 30), {{6, 4}}, {14, 24}},
        // ... and in pictures, those sent after it counted.
        GapCase{"encoder_key_restarts_pictures", 5, 0, ticks(0, 16), {{8, 7}}, {5, 12}},
        // A key frame reported for a picture the writer forced, or an older one,
        // changes nothing.
        GapCase{"late_report_of_older_key", 0, 10, ticks(0, 35), {{12, 10}, {13, 3}}, {10, 20, 30}},
        // Dropped pictures: the one before a long step is forced, not the one after.
        GapCase{"variable_rate", 0, 10, {0, 3, 6, 9, 16, 19, 22, 25, 28, 35}, {}, {9, 19, 28}},
        // The last picture has no next one to overstep the limit.
        GapCase{"last_picture", 0, 10, {0, 5, 10}, {}, {}},
        GapCase{"no_limits", 0, 0, ticks(0, 100), {}, {}}),
    [](const testing::TestParamInfo<GapCase>& row) { return std::string(row.param.name); });

}  // namespace
