#pragma once
// The frame pump's wait for its writer input: woken by the input's own ready
// callback, on the writer's serial thread, as the sound pump is, instead of
// asking again and again.
#include <atomic>
#include <memory>
#include <semaphore>
#include <string>

#include "media/writer.h"

class ReadyWait {
public:
    // Registers the wake-up with input, on a serial thread labelled label. The
    // input keeps the wake-up; the wake-up keeps only what it shares with this wait.
    ReadyWait(media::WriterInput& input, const std::string& label);

    // Returns once the input has said it can take more since the last return,
    // or at once when it already can. A failed writer counts as ready: its status
    // or a refused append tells the caller why.
    void wait();

private:
    struct Shared {
        std::counting_semaphore<> woken{0};
        std::atomic<bool> waiting{false};
    };
    media::WriterInput& input;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};
