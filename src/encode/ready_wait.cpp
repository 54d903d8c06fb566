#include "encode/ready_wait.h"

ReadyWait::ReadyWait(media::WriterInput& input_, const std::string& label) : input(input_) {
    input.requestMediaDataWhenReady(label, [shared = shared] {
        if (shared->waiting.exchange(false)) shared->woken.release();
    });
}

void ReadyWait::wait() {
    if (input.isReadyForMoreMediaData()) return;
    shared->waiting.store(true);
    // Readiness that came between the first look and the flag would wake nobody:
    // look again. If the callback took the flag meanwhile, its release is ours.
    if (input.isReadyForMoreMediaData() && shared->waiting.exchange(false)) return;
    shared->woken.acquire();
}
