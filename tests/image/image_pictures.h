#pragma once
// Pictures for the image engine's tests: described 'x420' (P010) and '420v' (NV12)
// sources built from a function of the position or read from ffmpeg's raw output,
// '420v' targets with strides wider than their rows, and what the tests measure
// in a rendered picture.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "media/image.h"

// The described pixel formats the engine takes and renders into.
inline constexpr uint32_t pixelFormatNV12 = 0x34323076;  // '420v'
inline constexpr uint32_t pixelFormatP010 = 0x78343230;  // 'x420'

// Sample values of a picture at (x, y): luma and the chroma pair of the 2 × 2 block
// whose top-left pixel is (x, y). 10-bit for P010, 8-bit for NV12.
using SampleAt = std::function<int(int x, int y)>;

struct Tags {
    std::string_view primaries, transfer, matrix;
};
inline constexpr Tags bt2020pq{"ITU_R_2020", "SMPTE_ST_2084_PQ", "ITU_R_2020"};
inline constexpr Tags bt2020hlg{"ITU_R_2020", "ITU_R_2100_HLG", "ITU_R_2020"};
inline constexpr Tags bt709{"ITU_R_709_2", "ITU_R_709_2", "ITU_R_709_2"};

media::PixelBuffer makeP010(int width, int height, const SampleAt& luma, const SampleAt& cb, const SampleAt& cr,
                            const Tags& tags);
media::PixelBuffer makeNV12(int width, int height, const SampleAt& luma, const SampleAt& cb, const SampleAt& cr,
                            const Tags& tags);
// A P010 picture from packed little-endian rows as ffmpeg's rawvideo p010le writes them.
media::PixelBuffer p010FromRaw(int width, int height, const std::vector<uint8_t>& raw, const Tags& tags);

// An empty '420v' target, every byte set to a value no render leaves behind in
// the borders of its strides.
media::PixelBuffer makeTarget(int width, int height);

// The target's picture packed as ffmpeg's rawvideo nv12 lays it out.
std::vector<uint8_t> packedNV12(const media::PixelBuffer& picture);
int lumaAt(const media::PixelBuffer& picture, int x, int y);

struct LumaStatistics {
    int minimum = 255, maximum = 0;
    double mean = 0;
    double atOrBelow16 = 0, atOrAbove235 = 0;  // fractions of the picture
    int percentile(double fraction) const;
    std::vector<int64_t> histogram = std::vector<int64_t>(256);
    int64_t count = 0;
};
LumaStatistics lumaStatistics(const media::PixelBuffer& picture);

double psnr(const uint8_t* a, const uint8_t* b, size_t count);
std::vector<uint8_t> readBytes(const std::string& path);

// A fresh engine from the module, failing the test when there is none.
std::unique_ptr<media::ImageEngine> newEngine();

// Renders source into a new target of width × height; an empty buffer (and a test
// failure) when the engine refuses.
media::PixelBuffer rendered(media::ImageEngine& engine, const media::PixelBuffer& source,
                            const media::RenderRequest& request, int width, int height);
