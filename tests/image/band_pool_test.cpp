// The pool the picture engine's bands run on: each pass runs every band exactly
// once, whatever the number of bands against threads, and returns only when all
// of them are done, pass after pass on the same threads.
#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

#include "media/av/base/band_pool.h"

namespace {

TEST(BandPool, EachPassRunsEveryBandOnceAndReturnsWhenAllAreDone) {
    for (const int threads : {1, 2, 3, 8}) {
        media::av::BandPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        // Band counts below, at and above the threads, and none.
        for (int pass = 0; pass < 300; ++pass) {
            const int bands = pass % 11;
            std::vector<int> runs(static_cast<size_t>(bands), 0);
            pool.run(bands, [&](int band) {
                // A band that takes a while, so that the pass cannot end before it.
                if (band == bands - 1) std::this_thread::yield();
                ++runs[static_cast<size_t>(band)];
            });
            for (int band = 0; band < bands; ++band)
                ASSERT_EQ(runs[static_cast<size_t>(band)], 1) << threads << " threads, pass " << pass << ", band " << band;
        }
    }
}

// The cores the job may use are those of its affinity (its cpuset's), not the
// machine's: confined to one core, then to two, it counts one, then two.
TEST(BandPool, UsableCoresAreTheCoresOfTheAffinity) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(media::av::usableCores(), CPU_COUNT(&all));
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int core = 0; core < CPU_SETSIZE && CPU_COUNT(&some) < 2; ++core) {
        if (!CPU_ISSET(core, &all)) continue;
        CPU_SET(core, &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(media::av::usableCores(), CPU_COUNT(&some));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
