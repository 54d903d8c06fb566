#pragma once
// A limit in time on the gap between key frames. Counting pictures from an
// average rate lets a source with dropped pictures (a phone's variable rate) go
// past it; this looks one picture ahead instead: a picture becomes a key frame
// when the picture after it would lie beyond the limit from the last key frame.
// Then no gap is longer than the limit, unless one picture alone lasts longer.
#include <cstdint>
#include <optional>

namespace media::av {

class KeyFrameGaps {
public:
    // limit in the encoder's ticks; 0 or less: no limit.
    explicit KeyFrameGaps(int64_t limit) : limit_(limit) {}

    bool limited() const { return limit_ > 0; }

    // The picture at pts goes to the encoder now; next is the time of the picture
    // after it (none: it is the last). True when it must be a key frame.
    bool mustBeKey(int64_t pts, std::optional<int64_t> next) {
        // The encoder opens with a key frame of its own.
        if (!lastKey) {
            lastKey = pts;
            return false;
        }
        if (!next || *next - *lastKey <= limit_) return false;
        lastKey = pts;
        return true;
    }

private:
    int64_t limit_;
    std::optional<int64_t> lastKey;
};

}  // namespace media::av
