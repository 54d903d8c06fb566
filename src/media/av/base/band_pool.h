#pragma once
// Workers that run the bands of one pass over a picture at once: started once,
// when the job's picture engine is made, and kept until it goes, so that a pass
// costs wake-ups rather than a thread start. The calling thread works on the
// bands too, so a pool of one is the calling thread alone and starts none.
//
// A pass wakes only as many sleeping workers as it has bands beyond the caller's
// one, and its bands are claimed from one atomic word rather than under a lock:
// each wake-up is a context switch on both sides, and a lock that every woken
// worker needs at once puts some of them to sleep again on it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace media::av {

// The cores this process may run on: the cores of its cpuset or affinity, not
// the machine's (a job confined to 2 of 15 cores is told 2). At least 1.
int usableCores();

class BandPool {
public:
    // threads: how many threads work on a pass, the caller's among them (at least 1).
    explicit BandPool(int threads);
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;
    ~BandPool();

    int threads() const { return static_cast<int>(workers.size()) + 1; }
    // Runs work(band) once for every band from 0 to bands - 1, on any of the
    // threads, and returns when all have. One pass at a time: a second caller
    // waits until the first one's bands are done.
    void run(int bands, const std::function<void(int band)>& work);

private:
    void serve();
    // Claims and runs bands of the pass under way while there are any; worker:
    // called on a worker's thread rather than the caller's.
    void runBands(bool worker);

    std::mutex passMutex;  // one pass at a time
    // The pass under way; set before its claims word is published, and kept
    // until all its bands are done.
    const std::function<void(int)>* work = nullptr;
    // The pass's band count (high half) and the next band to claim (low half):
    // one word, so that a claim is of the pass it counts the bands of.
    std::atomic<uint64_t> claims{0};
    // The bands of the pass not yet done; the caller sleeps on it.
    std::atomic<uint32_t> bandsLeft{0};
    // Counts the passes begun; the workers sleep on it.
    std::atomic<uint32_t> passes{0};
    std::atomic<bool> leaving{false};
    std::vector<std::thread> workers;
};

}  // namespace media::av
