#include "media/av/writer/writer_core.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace media::av {

namespace {

// How far, in seconds of media, an input may run ahead of another unfinished one.
constexpr double aheadLimit = 0.5;

}  // namespace

void WriterCore::fail(const std::string& text) {
    std::lock_guard lock(mutex);
    failLocked(text);
}

void WriterCore::failLocked(const std::string& text) {
    if (status != WriterStatus::unknown && status != WriterStatus::writing) return;
    status = WriterStatus::failed;
    if (error.empty()) error = text.empty() ? "writing failed" : text;
    changed.notify_all();
}

bool WriterCore::readyLocked(const InputState& input) const {
    switch (status) {
    case WriterStatus::writing: break;
    // A failed or cancelled writer refuses every append: being ready lets the
    // feeding side find that out and report the writer's error, where waiting
    // for readiness would wait for ever.
    case WriterStatus::failed:
    case WriterStatus::cancelled: return true;
    default: return false;
    }
    // Readiness does not wait for the timeline: a feeding side may start it with
    // its own first sample.
    if (input.finished || (input.queueLimit && input.queued >= input.queueLimit)) return false;
    for (const auto& other : inputs)
        if (other.get() != &input && !other->finished && input.position > other->position + aheadLimit) return false;
    return true;
}

int64_t WriterCore::sessionStartIn(AVRational timeBase) const {
    return av_rescale_q(sessionStart.value, AVRational{1, sessionStart.timescale}, timeBase);
}

}  // namespace media::av
