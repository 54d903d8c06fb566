#pragma once
// A second thread that lives as long as its owner, as a pipeline's would, and
// runs one band of work at a time: begin() hands it the band, wait() returns
// when it is done.
#include <functional>
#include <semaphore>
#include <thread>

namespace bench {

class BandThread {
public:
    BandThread();
    ~BandThread();
    void begin(std::function<void()> band);
    void wait();

private:
    void work();

    std::function<void()> job;
    std::binary_semaphore start{0}, done{0};
    std::thread thread;
};

}  // namespace bench
