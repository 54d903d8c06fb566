#pragma once
// Highway dispatches to the given target alone while an OnlyTarget lives, so a
// test can run the vector loops of each instruction set the processor has.
#include <hwy/highway.h>

#include <cstdint>

struct OnlyTarget {
    explicit OnlyTarget(int64_t target) { hwy::SetSupportedTargetsForTest(target); }
    ~OnlyTarget() { hwy::SetSupportedTargetsForTest(0); }
    OnlyTarget(const OnlyTarget&) = delete;
    OnlyTarget& operator=(const OnlyTarget&) = delete;
};
