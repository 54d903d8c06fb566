#pragma once
// Workers that run the bands of one pass over a picture at once: started once,
// when the job's picture engine is made, and kept until it goes, so that a pass
// costs two wake-ups rather than a thread start. The calling thread works on
// the bands too, so a pool of one is the calling thread alone and starts none.
#include <condition_variable>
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
    // Claims and runs bands of the current pass while there are any; called with
    // lock held, returns with it held.
    void runBands(std::unique_lock<std::mutex>& lock);

    std::mutex passMutex;  // one pass at a time
    std::mutex mutex;
    std::condition_variable wake, finished;
    // Guarded by mutex: the pass under way.
    const std::function<void(int)>* work = nullptr;
    int bands = 0, nextBand = 0, bandsLeft = 0;
    uint64_t pass = 0;
    bool leaving = false;
    std::vector<std::thread> workers;
};

}  // namespace media::av
