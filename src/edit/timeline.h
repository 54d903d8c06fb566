#pragma once
// The one fact edit's picture and sound pumps share: whether the writer's timeline
// has started. Whichever pump takes its first sample first starts it there.
#include <mutex>

#include "media/writer.h"

class Timeline {
public:
    explicit Timeline(media::Writer& target) : writer(target) {}

    void startAt(media::MediaTime presentationTime) {
        std::lock_guard lock(mutex);
        if (started) return;
        writer.startSession(presentationTime);
        started = true;
    }

private:
    media::Writer& writer;
    std::mutex mutex;
    bool started = false;
};
