#include "media/av/base/band_pool.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace media::av {

namespace {

// Sleeps while word holds expected (or until a wake-up, which may be spurious).
void sleepWhile(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// Wakes at most count of the threads sleeping on word.
void wake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

int usableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
    return std::max(CPU_COUNT(&cores), 1);
}

BandPool::BandPool(int threads) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    for (int worker = 1; worker < threads; ++worker)
        workers.emplace_back([this] {
            pthread_setname_np(pthread_self(), "picture bands");
            serve();
        });
}

BandPool::~BandPool() {
    leaving = true;
    passes.fetch_add(1);
    wake(passes, INT_MAX);
    for (std::thread& worker : workers) worker.join();
}

void BandPool::run(int bandCount, const std::function<void(int)>& work_) {
    if (bandCount <= 0) return;
    if (workers.empty() || bandCount == 1) {
        for (int band = 0; band < bandCount; ++band) work_(band);
        return;
    }
    std::lock_guard pass(passMutex);
    work = &work_;
    bandsLeft.store(static_cast<uint32_t>(bandCount), std::memory_order_relaxed);
    claims.store(static_cast<uint64_t>(bandCount) << 32, std::memory_order_release);
    passes.fetch_add(1, std::memory_order_release);
    // The caller takes a band itself; a worker that is still awake from the last
    // pass joins this one without being woken.
    wake(passes, std::min(bandCount - 1, static_cast<int>(workers.size())));
    runBands(false);
    // Bands that workers claimed may still run; the pass ends with the last.
    for (uint32_t left; (left = bandsLeft.load(std::memory_order_acquire)) != 0;) sleepWhile(bandsLeft, left);
    work = nullptr;
}

void BandPool::runBands(bool worker) {
    while (true) {
        const uint64_t claimed = claims.fetch_add(1, std::memory_order_acquire);
        const auto band = static_cast<uint32_t>(claimed), bandCount = static_cast<uint32_t>(claimed >> 32);
        // Past the last band: the pass is done, or will be when the bands
        // claimed before are; the next pass stores a new word.
        if (band >= bandCount) return;
        (*work)(static_cast<int>(band));
        // A worker that ends the pass wakes the caller, who may be waiting for it.
        if (bandsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1 && worker) wake(bandsLeft, 1);
    }
}

void BandPool::serve() {
    // From the count at the pool's start, which no pass has moved yet: a pass
    // begun before this thread first looks is still this thread's to join.
    uint32_t served = 0;
    while (true) {
        uint32_t now = passes.load(std::memory_order_acquire);
        // The pool's end counts as a pass too, with leaving set before it.
        for (; now == served && !leaving; now = passes.load(std::memory_order_acquire)) sleepWhile(passes, served);
        if (leaving) return;
        served = now;
        runBands(true);
    }
}

}  // namespace media::av
