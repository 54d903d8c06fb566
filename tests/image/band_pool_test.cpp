// The pool the picture engine's bands run on: each pass runs every band exactly
// once, whatever the number of bands against threads, and returns only when all
// of them are done, pass after pass on the same threads, with its workers taking
// bands at once and passes of several callers kept apart.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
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

// The workers do take bands: a pass of as many bands as threads, each of which
// waits for all the others to have started, ends only if every band runs on a
// thread of its own at once. Pass after pass, so that the workers are woken from
// sleep each time, and with fewer bands than threads, which wakes fewer of them.
TEST(BandPool, APassWakesAWorkerForEachBandBeyondTheCallers) {
    for (const int threads : {2, 4, 8}) {
        media::av::BandPool pool(threads);
        for (int pass = 0; pass < 40; ++pass) {
            const int bands = pass % 2 ? threads : 2;
            std::atomic<int> started = 0, met = 0;
            pool.run(bands, [&](int) {
                ++started;
                // Bounded, so that a worker that never wakes fails the test
                // rather than hangs it.
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (started < bands && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
                if (started >= bands) ++met;
            });
            ASSERT_EQ(met, bands) << threads << " threads, pass " << pass << ": not all bands ran at once";
        }
    }
}

// Two threads that run passes on one pool at once each get all their own bands
// run once, none of the other's.
TEST(BandPool, PassesOfTwoCallersRunOneAfterTheOther) {
    media::av::BandPool pool(4);
    const auto caller = [&](int bands, std::vector<int>& failures) {
        for (int pass = 0; pass < 500; ++pass) {
            std::vector<std::atomic<int>> runs(static_cast<size_t>(bands));
            pool.run(bands, [&](int band) { ++runs[static_cast<size_t>(band)]; });
            for (int band = 0; band < bands; ++band)
                if (runs[static_cast<size_t>(band)] != 1) failures.push_back(pass);
        }
    };
    std::vector<int> firstFailures, secondFailures;
    std::thread second(caller, 7, std::ref(secondFailures));
    caller(3, firstFailures);
    second.join();
    EXPECT_TRUE(firstFailures.empty()) << firstFailures.size() << " passes of 3 bands went wrong";
    EXPECT_TRUE(secondFailures.empty()) << secondFailures.size() << " passes of 7 bands went wrong";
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
