#pragma once
// Where the writer's timeline starts: at the earliest first sample of edit's
// streams, so that no picture and no sound of the range is cut, whichever pump
// comes first. Each pump says when its first sample plays (or that it has none)
// and waits until every stream has said; then the timeline starts at the earliest
// of them. The outcome depends only on the samples, never on which thread ran
// first, so the same job always writes the same file.
#include <condition_variable>
#include <mutex>
#include <optional>

#include "media_time.h"
#include "media/writer.h"

// a is earlier than b, compared exactly (both valid, positive timescales).
bool earlier(media::MediaTime a, media::MediaTime b);

class Timeline {
public:
    // streams: how many pumps will say where they start.
    Timeline(media::Writer& target, int streams) : writer(target), waitingFor(streams) {}

    // This stream's first sample plays at time; returns once the timeline has started.
    void firstSampleAt(media::MediaTime time) { arrive(time); }
    // This stream ended without a sample: the others start the timeline.
    void noSamples() { arrive(std::nullopt); }
    // Some stream had a first sample, so the writer's timeline started; asked once
    // this stream has said where it starts.
    bool started() {
        std::lock_guard lock(mutex);
        return earliest.has_value();
    }

private:
    void arrive(std::optional<media::MediaTime> time);

    media::Writer& writer;
    std::mutex mutex;
    std::condition_variable everyoneSaid;
    int waitingFor;
    std::optional<media::MediaTime> earliest;
};
