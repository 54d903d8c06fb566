// The AVX-512 tone loop against its own steps written plainly, one pixel at a
// time, with the polynomial pieces' own evaluation (their compares for light
// below the first piece and above the last): the loop reaches the pieces through
// the bits of the float words, and must write the same codes and chroma values to
// the bit. The rows' light lies at the pieces' edges: zero, below 2^lowest,
// negative (out of gamut), beyond the top of the ratio's pieces (saturated PQ red
// at 10,000 cd/m²) and of the encoding's. The plain loop of tone_rows.cpp reads
// tables instead, within a code of this, so its comparison (row_loops_test) would
// not see a loop that is a rounding off.
#include <gtest/gtest.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "media/av/image/bt709_output.h"
#include "media/av/image/light_table.h"
#include "media/av/image/polynomial_pieces.h"
#include "media/av/image/source_light.h"
#include "media/av/image/tone_curve.h"
#include "media/av/image/tone_rows.h"
#include "media/av/image/tone_rows_vector.h"
#include "only_target.h"

namespace {

using namespace media::av;
using namespace media::av::bt709;

struct Coded {
    uint8_t luma;
    float cb, cr;
};

float weighted(const float* w, float r, float g, float b) { return std::fma(w[2], b, std::fma(w[1], g, w[0] * r)); }

uint8_t code(float value) {
    return static_cast<uint8_t>(std::min(std::max(std::fma(value, 219.0f, 16.0f), 16.0f), 235.0f) + 0.5f);
}

// The loop's compression of a colour outside BT.709 (it multiplies by the
// inverse where the plain loop divides).
float compressed(float c, float brightest, float inverse, float inverseSpanOf) {
    const float distance = (brightest - c) * inverse, over = distance - threshold;
    const float chosen = over > 0 ? threshold + over / std::fma(over, inverseSpanOf, 1.0f) : distance;
    const float result = brightest > 0 ? std::fma(-chosen, brightest, brightest) : c;
    return std::min(std::max(result, 0.0f), 1.0f);
}

// One pixel as the loop maps it, where every pixel of its vector takes the same
// branches (the rows below hold each pixel a whole vector long).
Coded mapped(const ToneRows& rows, uint16_t luma, float blue, float red) {
    const SourceLight& s = rows.light;
    const float y = (static_cast<float>(luma) - s.lumaOffset) * s.lumaScale;
    float r = s.decodePieces(std::fma(red, s.crToR, y));
    float g = s.decodePieces(std::fma(red, s.crToG, std::fma(blue, s.cbToG, y)));
    float b = s.decodePieces(std::fma(blue, s.cbToB, y));
    if (s.hlg) {
        const float gain = s.gainPieces(weighted(s.luminance.data(), r, g, b));
        r *= gain, g *= gain, b *= gain;
    }
    const float* m = s.toBt709.data();
    float c[3] = {weighted(&m[0], r, g, b), weighted(&m[3], r, g, b), weighted(&m[6], r, g, b)};
    const float brightest = std::max({c[0], c[1], c[2]});
    if (!(brightest < rows.keptBelow)) {
        const float ratio = rows.ratioPieces(brightest);
        for (float& component : c) component *= ratio;
    }
    for (float& component : c) component = std::copysign(rows.encodingPieces(std::abs(component)), component);
    const float most = std::max({c[0], c[1], c[2]}), least = std::min({c[0], c[1], c[2]});
    if (least >= most * (1 - threshold)) {
        for (float& component : c) component = std::min(component, 1.0f);
    } else {
        const float inverse = 1 / most;
        for (int k = 0; k < 3; ++k) c[k] = compressed(c[k], most, inverse, inverseSpans[k]);
    }
    const float lumaWeights[3] = {kr, kg, kb};
    const float yOut = weighted(lumaWeights, c[0], c[1], c[2]);
    return {code(yOut), (c[2] - yOut) * cbScale, (c[0] - yOut) * crScale};
}

struct PiecesCase {
    std::string name;
    AVColorTransferCharacteristic transfer;
    double peak;
};

void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

class PiecesLoop : public testing::TestWithParam<PiecesCase> {};

TEST_P(PiecesLoop, WritesWhatItsStepsWriteToTheBit) {
    const auto& c = GetParam();
    const SourceLight light = sourceLight({AVCOL_PRI_BT2020, c.transfer, AVCOL_SPC_BT2020_NCL}, AVCOL_RANGE_MPEG);
    // The tone mapper's functions, as it builds them.
    const auto encode = [](double l) { return std::pow(std::min(l, 1.0), 1 / 2.4); };
    const ToneCurve curve(c.peak);
    const auto ratio = [&](double l) { return l > 0 ? curve(l) / l : 1.0; };
    const LightTable encoding(-24, 1, 8, encode), ratios(-24, 6, 7, ratio);
    const PolynomialPieces encodingPieces = PolynomialPieces::ofLight(-26, 0, encode);
    const PolynomialPieces ratioPieces = PolynomialPieces::ofLight(-2, 2, ratio);
    const ToneRows rows{light, encoding, ratios, encodingPieces, ratioPieces, ratios.firstChange()};

    // Every luma code of interest with every chroma pair of a grid, each pixel as
    // long as an AVX-512 vector (16 floats): black and below, the darkest steps,
    // white and above, the chroma's ends (colours far outside BT.709).
    constexpr int lanes = 64 / sizeof(float);
    const uint16_t lumas[] = {0, 4096, 4100, 4200, 6000, 12000, 30000, 50000, 60160, 65535};
    const float chromas[] = {-0.5f, -0.3f, -0.01f, 0, 0.01f, 0.3f, 0.5f};
    std::vector<uint16_t> luma;
    std::vector<float> cb, cr;
    for (const uint16_t l : lumas)
        for (const float blue : chromas)
            for (const float red : chromas)
                for (int lane = 0; lane < lanes; ++lane) luma.push_back(l), cb.push_back(blue), cr.push_back(red);
    const int width = static_cast<int>(luma.size());

    bool tested = false;
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        if (target != HWY_AVX3 && target != HWY_AVX3_DL) continue;
        tested = true;
        const OnlyTarget only(target);
        std::vector<uint8_t> lumaOut(static_cast<size_t>(width));
        std::vector<float> chromaOut(static_cast<size_t>(width) * 2);
        ASSERT_EQ(toneRowVector(rows, luma.data(), cb.data(), cr.data(), width, lumaOut.data(), chromaOut.data()),
                  width);
        int differing = 0;
        for (int x = 0; x < width; ++x) {
            const Coded expected = mapped(rows, luma[x], cb[x], cr[x]);
            // Zeros of either sign are alike.
            const bool same = lumaOut[x] == expected.luma && chromaOut[x] == expected.cb &&
                              chromaOut[width + x] == expected.cr;
            if (!same && differing++ < 5)
                ADD_FAILURE() << hwy::TargetName(target) << " at luma " << luma[x] << ", cb " << cb[x] << ", cr "
                              << cr[x] << ": " << int{lumaOut[x]} << " " << chromaOut[x] << " " << chromaOut[width + x]
                              << " where its steps give " << int{expected.luma} << " " << expected.cb << " "
                              << expected.cr;
        }
        EXPECT_EQ(differing, 0) << hwy::TargetName(target);
    }
    if (!tested) GTEST_SKIP() << "no AVX-512 on this processor";
}

INSTANTIATE_TEST_SUITE_P(Table, PiecesLoop, testing::Values(
    PiecesCase{"pq_whole_range", AVCOL_TRC_SMPTE2084, 10000 / 203.0},
    PiecesCase{"pq_1000", AVCOL_TRC_SMPTE2084, 1000 / 203.0},
    PiecesCase{"hlg_default_headroom", AVCOL_TRC_ARIB_STD_B67, 1000 / 203.0},
    PiecesCase{"hlg_no_headroom", AVCOL_TRC_ARIB_STD_B67, 1}),
    [](const auto& row) { return row.param.name; });

}  // namespace
