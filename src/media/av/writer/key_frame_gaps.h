#pragma once
// Where key frames go when the settings limit the gap between them, in pictures,
// in time, or both. The writer places every key frame the limits ask for and the
// encoder adds only its own scene cuts: an encoder counting its own interval
// learns nothing of the frames forced for the time limit, and the writer learns
// of the encoder's only once their packets come out, a lookahead later, so two
// counters side by side put a forced key frame right after the encoder's.
//
// In time, counting pictures from an average rate lets a source with dropped
// pictures (a phone's variable rate) go past the limit; this looks one picture
// ahead instead: a picture becomes a key frame when the picture after it would
// lie beyond the limit from the last key frame. Then no gap is longer than the
// limit, unless one picture alone lasts longer. Every key frame restarts both
// counts, the forced ones at once and the encoder's as soon as they are seen.
#include <cstdint>
#include <deque>
#include <optional>

namespace media::av {

class KeyFrameGaps {
public:
    // pictures: the most pictures from one key frame to the next; ticks: the
    // longest gap in the encoder's ticks. 0 or less: no such limit.
    KeyFrameGaps(int64_t pictures, int64_t ticks) : pictureLimit(pictures), tickLimit(ticks) {}

    bool limited() const { return pictureLimit > 0 || tickLimit > 0; }

    // The picture at pts goes to the encoder now, after every picture before it;
    // next is the time of the picture after it (none: it is the last). True when
    // it must be a key frame.
    bool mustBeKey(int64_t pts, std::optional<int64_t> next) {
        // The encoder opens with a key frame of its own.
        if (!started) {
            started = true;
            lastKey = pts;
            return false;
        }
        const bool tooMany = pictureLimit > 0 && static_cast<int64_t>(sinceKey.size()) + 1 >= pictureLimit;
        const bool tooLong = tickLimit > 0 && next && *next - lastKey > tickLimit;
        if (tooMany || tooLong) {
            lastKey = pts;
            sinceKey.clear();
            return true;
        }
        if (pictureLimit > 0) sinceKey.push_back(pts);
        return false;
    }

    // The encoder wrote the picture at pts as a key frame, forced or its own.
    void keyWritten(int64_t pts) {
        if (!started || pts <= lastKey) return;
        lastKey = pts;
        while (!sinceKey.empty() && sinceKey.front() <= pts) sinceKey.pop_front();
    }

private:
    int64_t pictureLimit;
    int64_t tickLimit;
    bool started = false;
    int64_t lastKey = 0;
    // Times of the pictures sent since the last key frame, while pictures are
    // limited: a key frame the encoder reports late leaves those after it.
    std::deque<int64_t> sinceKey;
};

}  // namespace media::av
