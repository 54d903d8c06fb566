/*
 * Two binary semaphores pass one job at a time to the thread, so each begin() needs its wait()
 * before the next begin() or destruction, and an empty job ends the loop.
 */
#include "band_thread.h"

#include <utility>

namespace bench {

BandThread::BandThread() : thread([this] { work(); }) {}

BandThread::~BandThread() {
    job = nullptr;
    start.release();
    thread.join();
}

void BandThread::begin(std::function<void()> band) {
    job = std::move(band);
    start.release();
}

void BandThread::wait() { done.acquire(); }

void BandThread::work() {
    for (;;) {
        start.acquire();
        if (!job) return;
        job();
        done.release();
    }
}

}  // namespace bench
