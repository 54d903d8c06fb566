/*
 * Collects the streams' start times under one lock and starts the writer's session at the earliest
 * once the last has reported.
 */
#include "edit/timeline.h"

bool earlier(media::MediaTime a, media::MediaTime b) {
    __extension__ using int128 = __int128;
    // Cross-multiplying avoids rounding: 1/3 against 2/6 compares 6 with 6, so neither is earlier.
    return static_cast<int128>(a.value) * b.timescale < static_cast<int128>(b.value) * a.timescale;
}

void Timeline::arrive(std::optional<media::MediaTime> time) {
    std::unique_lock lock(mutex);
    if (waitingFor == 0) return;
    if (time && time->valid && time->timescale > 0 && (!earliest || earlier(*time, *earliest))) earliest = time;
    if (--waitingFor > 0) {
        everyoneSaid.wait(lock, [this] { return waitingFor == 0; });
        return;
    }
    // The last to say starts it, before any pump appends a sample.
    if (earliest) writer.startSession(*earliest);
    everyoneSaid.notify_all();
}
