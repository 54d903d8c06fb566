#include "media/av/base/band_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace media::av {

int usableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
    return std::max(CPU_COUNT(&cores), 1);
}

BandPool::BandPool(int threads) {
    for (int worker = 1; worker < threads; ++worker)
        workers.emplace_back([this] {
            pthread_setname_np(pthread_self(), "picture bands");
            serve();
        });
}

BandPool::~BandPool() {
    {
        std::lock_guard lock(mutex);
        leaving = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void BandPool::run(int bandCount, const std::function<void(int)>& work_) {
    if (bandCount <= 0) return;
    if (workers.empty() || bandCount == 1) {
        for (int band = 0; band < bandCount; ++band) work_(band);
        return;
    }
    std::lock_guard pass_(passMutex);
    std::unique_lock lock(mutex);
    work = &work_;
    bands = bandCount;
    nextBand = 0;
    bandsLeft = bandCount;
    ++pass;
    wake.notify_all();
    runBands(lock);
    // Bands other threads claimed may still run; the pass ends with the last.
    finished.wait(lock, [&] { return bandsLeft == 0; });
    work = nullptr;
}

void BandPool::runBands(std::unique_lock<std::mutex>& lock) {
    while (work && nextBand < bands) {
        const int band = nextBand++;
        const auto& bandWork = *work;
        lock.unlock();
        bandWork(band);
        lock.lock();
        if (--bandsLeft == 0) finished.notify_all();
    }
}

void BandPool::serve() {
    uint64_t served = 0;
    std::unique_lock lock(mutex);
    while (true) {
        wake.wait(lock, [&] { return leaving || pass != served; });
        if (leaving) return;
        served = pass;
        runBands(lock);
    }
}

}  // namespace media::av
