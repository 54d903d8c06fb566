#pragma once
// The picture in BT.709 YCbCr at full resolution, every value in double precision
// and unrounded, for the contenders' output to be compared with.
#include <cstdint>
#include <vector>

namespace bench {

struct Reference {
    std::vector<double> y, cb, cr;  // Y' in [0, 1], Cb and Cr in [-0.5, 0.5]
};

// `pixels` is the picture of picture.h: full-range RGBA, alpha ignored.
Reference makeReference(const std::vector<uint8_t>& pixels);

}  // namespace bench
