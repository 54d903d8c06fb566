#pragma once
// The intruder's report (intruder.cpp), as the test makes it and both map it: a
// file of this size, zeros at first. Each side only stores into the fields it
// owns: the intruder into used, text and asked, the test into answered.
#include <atomic>
#include <cstdint>

struct IntruderReport {
    // The intruder asks the test to look at the process (a count of questions),
    // and waits until answered has caught up.
    std::atomic<uint32_t> asked;
    std::atomic<uint32_t> answered;
    // Bytes of text written so far: lines, each ending with a line feed.
    std::atomic<uint32_t> used;
    char text[256 * 1024 - 12];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared between processes");
