#pragma once
// The reader's time range in a stream's own time base: where samples begin to be
// given and where they stop, compared exactly (no rounding to the stream's ticks).
#include <optional>

#include "media/asset.h"
#include "media/av/base/handles.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace media::av {

struct ReaderRange {
    // A start at or before 0 gives everything from the beginning: the range is the
    // part of the asked-for range that lies on the timeline.
    std::optional<MediaTime> start;
    std::optional<MediaTime> end;  // start + duration, absent when the duration is invalid

    static ReaderRange of(const std::optional<TimeRange>& range);

    // Nothing lies within: the end is at or before the start (or before 0).
    bool empty() const {
        if (!end) return false;
        if (!start) return end->value <= 0;
        return av_compare_ts(end->value, AVRational{1, end->timescale}, start->value,
                             AVRational{1, start->timescale}) <= 0;
    }

    // ts (in base) lies before the start / at or after the end.
    bool beforeStart(int64_t ts, AVRational base) const {
        return start && av_compare_ts(ts, base, start->value, AVRational{1, start->timescale}) < 0;
    }
    bool atOrAfterStart(int64_t ts, AVRational base) const { return !beforeStart(ts, base); }
    bool atOrAfterEnd(int64_t ts, AVRational base) const {
        return end && av_compare_ts(ts, base, end->value, AVRational{1, end->timescale}) >= 0;
    }
    // ts (in base) lies after the start (anything does without a start).
    bool afterStart(int64_t ts, AVRational base) const {
        return !start || av_compare_ts(ts, base, start->value, AVRational{1, start->timescale}) > 0;
    }
    // Some of [from, to) lies within; an empty span counts where it stands.
    bool overlaps(int64_t from, int64_t to, AVRational base) const {
        if (atOrAfterEnd(from, base)) return false;
        return to > from ? afterStart(to, base) : atOrAfterStart(from, base);
    }
    // The stream time at or before the start, for seeking; absent without a start.
    std::optional<int64_t> startIn(AVRational base) const {
        if (!start) return std::nullopt;
        return av_rescale_q_rnd(start->value, AVRational{1, start->timescale}, base, AV_ROUND_DOWN);
    }
};

// A stream time as an exact media time: a time base 1/N is {ts, N}.
MediaTime mediaTimeOf(int64_t ts, AVRational base);

}  // namespace media::av
