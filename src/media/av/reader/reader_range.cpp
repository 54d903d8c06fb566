#include "media/av/reader/reader_range.h"

#include <algorithm>
#include <limits>

namespace media::av {

ReaderRange ReaderRange::of(const std::optional<TimeRange>& range) {
    ReaderRange result;
    if (!range || !range->start.valid || range->start.timescale <= 0) return result;
    const MediaTime start = range->start;
    if (start.value > 0) result.start = start;
    const MediaTime duration = range->duration;
    if (duration.valid && duration.timescale > 0) {
        // The end in the finer of the two time scales, exact unless it overflows;
        // then the end is rounded down to the start's scale.
        AVRational scale{1, std::max(start.timescale, duration.timescale)};
        int64_t startTicks = av_rescale_q(start.value, AVRational{1, start.timescale}, scale);
        int64_t durationTicks = av_rescale_q(duration.value, AVRational{1, duration.timescale}, scale);
        if (durationTicks > 0 && startTicks > std::numeric_limits<int64_t>::max() - durationTicks)
            result.end = std::nullopt;
        else
            result.end = MediaTime::make(startTicks + durationTicks, scale.den);
    }
    return result;
}

MediaTime mediaTimeOf(int64_t ts, AVRational base) {
    if (base.num == 1) return MediaTime::make(ts, base.den);
    // Containers state 1/N; anything else is scaled to N, exact when it divides.
    return MediaTime::make(av_rescale_q(ts, base, AVRational{1, base.den}), base.den);
}

}  // namespace media::av
