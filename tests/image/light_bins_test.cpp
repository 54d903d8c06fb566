// The light histogram's bins, looked up from a float's bits, against the bin
// the logarithm gives: the same bin for every float from reference white to past
// the top, at each bin's edge and the floats beside it, and for the values no
// logarithm bins (NaN, zero, negative light, infinity), so that a picture's
// histogram, and with it its peak, are the logarithm's to the count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "media/av/image/light_bins.h"

namespace {

using media::av::LightBins;

// The bin by the logarithm, as the light measurement counted it: a 32nd of an
// octave each above reference white, the last taking everything past 2^6.
int logarithmBin(float light) {
    if (!(light > 1)) return 0;
    const int bin = 1 + static_cast<int>(std::log2(light) * 32);
    return std::min(bin, 6 * 32);
}

float fromWord(uint32_t word) {
    float light;
    std::memcpy(&light, &word, sizeof light);
    return light;
}

uint32_t wordOf(float light) {
    uint32_t word;
    std::memcpy(&word, &light, sizeof word);
    return word;
}

TEST(LightBins, EveryFloatFromReferenceWhiteToTwiceTheTopIsInTheLogarithmsBin) {
    const LightBins& bins = media::av::lightBins();
    // Positive floats are ordered as their words: this is each one from 1 to 128.
    for (uint32_t word = wordOf(1.0f); word <= wordOf(128.0f); ++word) {
        const float light = fromWord(word);
        const int expected = logarithmBin(light);
        if (bins(light) != expected) FAIL() << "light " << light << " (word " << std::hex << word << ")";
    }
}

// Every bin's ideal start, 2^((bin - 1) / 32), and the 64 floats either side of
// it, where a rounding of the logarithm decides between two bins.
TEST(LightBins, TheFloatsAroundEachBinsEdgeAreInTheLogarithmsBin) {
    const LightBins& bins = media::av::lightBins();
    for (int bin = 1; bin <= LightBins::count; ++bin) {
        float light = std::exp2f(static_cast<float>(bin - 1) / 32);
        for (int step = 0; step < 64; ++step) light = std::nextafter(light, 0.0f);
        for (int step = 0; step <= 128; ++step, light = std::nextafter(light, 1e9f))
            ASSERT_EQ(bins(light), logarithmBin(light)) << "bin " << bin << ", light " << light;
    }
}

TEST(LightBins, LightNoLogarithmBinsIsInTheFirstOrLastBin) {
    const LightBins& bins = media::av::lightBins();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), infinity = std::numeric_limits<float>::infinity();
    const struct {
        float light;
        int bin;
    } cases[] = {
        {nan, 0},
        {-nan, 0},
        {std::numeric_limits<float>::signaling_NaN(), 0},
        {0.0f, 0},
        {-0.0f, 0},
        {std::numeric_limits<float>::denorm_min(), 0},
        {-std::numeric_limits<float>::denorm_min(), 0},
        {-1.5f, 0},
        {-100.0f, 0},
        {-infinity, 0},
        {0.5f, 0},
        {1.0f, 0},
        {std::nextafter(1.0f, 2.0f), 1},
        {std::nextafter(64.0f, 0.0f), LightBins::count - 1},
        {64.0f, LightBins::count - 1},
        {1e30f, LightBins::count - 1},
        {std::numeric_limits<float>::max(), LightBins::count - 1},
        {infinity, LightBins::count - 1},
    };
    for (const auto& [light, bin] : cases) {
        EXPECT_EQ(bins(light), bin) << light;
        EXPECT_EQ(LightBins::byLogarithm(light), bin) << light;
    }
}

}  // namespace
