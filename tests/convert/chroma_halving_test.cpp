// The vector bodies of the chroma filters against the plain loops' float
// operations, on every instruction set Highway builds them for. A fused
// multiply-add, or a compiler that fuses the products and sums, rounds once where
// the plain loop rounds twice. Across a row the filtered floats are compared bit
// for bit. Down, where 8-bit codes come out, that moves a code only where the
// filtered value lies within a float step of a code's edge, which random values
// seldom hit, so each column is moved onto an edge first.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <random>
#include <vector>

#include <hwy/targets.h>

#include "media/av/convert/chroma_halving_vector.h"

namespace {

constexpr float taps[4] = {-0.0140625f, -0.0421875f, 0.1203125f, 0.4359375f};
constexpr float centre = 128.5f;

// Kept in memory between operations so that no product is fused into a sum.
float rounded(float value) {
    volatile float kept = value;
    return kept;
}

uint8_t expectedCode(const float* const* rows, int x) {
    float sum = rounded(taps[0] * rounded(rows[0][x] + rows[7][x]));
    sum = rounded(sum + rounded(taps[1] * rounded(rows[1][x] + rows[6][x])));
    sum = rounded(sum + rounded(taps[2] * rounded(rows[2][x] + rows[5][x])));
    sum = rounded(sum + rounded(taps[3] * rounded(rows[3][x] + rows[4][x])));
    return static_cast<uint8_t>(static_cast<int32_t>(std::clamp(rounded(sum + centre), 0.0f, 255.0f)));
}

// Moves rows[3][x], a positive value, to the smallest float at which the code
// goes up from what it is at low: the sums there sit as close to a code's edge
// as floats allow. Positive floats are ordered as their bits are.
void moveOntoAnEdge(float* const rows[8], int x, float low, float high) {
    uint32_t below = std::bit_cast<uint32_t>(low), above = std::bit_cast<uint32_t>(high);
    rows[3][x] = low;
    const uint8_t lowCode = expectedCode(rows, x);
    while (above - below > 1) {
        const uint32_t middle = below + (above - below) / 2;
        rows[3][x] = std::bit_cast<float>(middle);
        (expectedCode(rows, x) > lowCode ? above : below) = middle;
    }
    rows[3][x] = std::bit_cast<float>(above);
}

TEST(ChromaHalvingTargets, EveryInstructionSetRoundsAsThePlainLoop) {
    // Colour differences as the split leaves them, a little past both ends of
    // the range so that clamping comes up too; blocks of eight rows, each a
    // chroma row's filter window.
    const int width = 4099, blocks = 32;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-140.0f, 140.0f);
    std::vector<float> values(static_cast<size_t>(width) * 8 * blocks);
    for (float& v : values) v = value(random);
    for (int block = 0; block < blocks; ++block)
        for (int x = 0; x < width; ++x) {
            float* rows[8];
            for (int k = 0; k < 8; ++k) rows[k] = values.data() + static_cast<size_t>(block * 8 + k) * width;
            // From 1 to 8 the sum moves by three codes: an edge lies between,
            // unless the code is held at an end of its range.
            if (x % 5) moveOntoAnEdge(rows, x, 1.0f, 8.0f);
        }
    std::vector<uint8_t> out(static_cast<size_t>(width));
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        int mismatches = 0, covered = 0;
        for (int block = 0; block < blocks; ++block) {
            const float* rows[8];
            for (int k = 0; k < 8; ++k) rows[k] = values.data() + static_cast<size_t>(block * 8 + k) * width;
            const int done = media::av::halveDownStore8Vector(rows, width, taps, centre, out.data());
            ASSERT_LE(done, width);
            for (int x = 0; x < done; ++x) mismatches += out[x] != expectedCode(rows, x);
            covered += done;
        }
        EXPECT_EQ(mismatches, 0) << hwy::TargetName(target) << ", of " << covered << " values";
    }
    hwy::SetSupportedTargetsForTest(0);
}

float expectedAcross(const float* even, const float* odd, int i) {
    float sum = rounded(taps[0] * rounded(odd[i - 2] + even[i + 2]));
    sum = rounded(sum + rounded(taps[1] * rounded(even[i - 1] + odd[i + 1])));
    sum = rounded(sum + rounded(taps[2] * rounded(odd[i - 1] + even[i + 1])));
    return rounded(sum + rounded(taps[3] * rounded(even[i] + odd[i])));
}

TEST(ChromaHalvingTargets, AcrossARowEveryInstructionSetAddsAsThePlainLoop) {
    constexpr int margin = 3;
    const int half = 4099;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-140.0f, 140.0f);
    std::vector<float> full(2 * half), even(half + 2 * margin), odd(half + 2 * margin);
    for (float& v : full) v = value(random);
    for (float& v : even) v = value(random);
    for (float& v : odd) v = value(random);
    std::vector<float> out(half);
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        const float* e = even.data() + margin;
        const float* o = odd.data() + margin;
        const int done = media::av::halveAcrossVector(e, o, half, taps, out.data());
        ASSERT_LE(done, half);
        int mismatches = 0;
        for (int i = 0; i < done; ++i) {
            const float expected = expectedAcross(e, o, i);
            mismatches += std::memcmp(&out[i], &expected, sizeof expected) != 0;
        }
        EXPECT_EQ(mismatches, 0) << hwy::TargetName(target) << ", of " << done << " values";

        std::vector<float> dealtEven(half), dealtOdd(half);
        const int dealt = media::av::dealPairsVector(full.data(), half, dealtEven.data(), dealtOdd.data());
        ASSERT_LE(dealt, half);
        for (int i = 0; i < dealt; ++i) {
            ASSERT_EQ(dealtEven[i], full[2 * i]) << hwy::TargetName(target) << " at " << i;
            ASSERT_EQ(dealtOdd[i], full[2 * i + 1]) << hwy::TargetName(target) << " at " << i;
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
