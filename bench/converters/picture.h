#pragma once
// The one picture every contender converts: 1920x1080, 8-bit RGBA as a host
// hands it over (full range, straight alpha, four bytes a pixel, rows packed).
#include <cstdint>
#include <vector>

namespace bench {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int64_t stride = width * 4;

// The picture's pixels, the same on every run.
std::vector<uint8_t> makePicture();

}  // namespace bench
