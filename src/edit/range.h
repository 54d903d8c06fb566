#pragma once
// The stretch of the source that edit reads, and how progress through it is measured.
#include <optional>
#include <string>

#include "edit/options.h"
#include "media/asset.h"

// seconds at timescale, rounded to the nearest tick; a number that is not finite or
// lies beyond a 64-bit tick count is held at the far end (NaN at 0), so a start
// beyond any movie still reads as beyond its end.
media::MediaTime timeFromSeconds(double seconds, int32_t timescale);

// a − b, exact at a timescale both divide where one fits 32 bits, else at the finer
// of the two.
media::MediaTime subtractTimes(media::MediaTime a, media::MediaTime b);

// Only when --start or --seconds is above 0: from --start for --seconds, or to the
// movie's end. Values pass unchanged: a negative start makes a range before 0.
std::optional<media::TimeRange> readRange(const EditOptions& options, media::MediaTime duration);

// The seconds that progress measures against: --seconds, or what follows --start;
// never below a millisecond.
double progressSpan(const EditOptions& options, media::MediaTime duration);

// The "progress" lines: one for the first picture, then one each time the fraction
// has grown by a hundredth.
class Progress {
public:
    Progress(double from, double over) : start(from), span(over) {}
    // The line to say for a picture at pts seconds, if any.
    std::optional<std::string> lineFor(double pts);
    // The line that closes a complete job, unless the last one said it already: a
    // movie whose pictures end before its sound, or whose last picture starts a
    // frame before the end, would otherwise leave the host's bar short of the end.
    std::optional<std::string> finalLine();

private:
    double start;
    double span;
    double last = -1.0;  // unclamped, as measured
    bool saidEnd = false;
};
