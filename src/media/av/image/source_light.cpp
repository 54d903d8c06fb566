/*
 * Works out, once for a given set of colour tags and range, the constants and tables that turn
 * 16-bit YCbCr codes into display light in BT.709 primaries. SourceLight::light and the vector
 * loops then apply them in order: normalise, matrix to R'G'B', decode, HLG gain, change of
 * primaries. The source's RGB to XYZ matrix serves twice, its Y row weighting HLG's scene
 * luminance and the whole of it leading on to BT.709. The arithmetic runs in double and is
 * narrowed to float as it is stored.
 */
#include "media/av/image/source_light.h"

#include <cmath>

#include "media/av/image/tone_curve.h"

namespace media::av {

namespace {

struct Chromaticities {
    double rx, ry, gx, gy, bx, by, wx, wy;
};

// The primaries an HDR picture may state; anything else is read as BT.2020, as the
// engine reads unknown primaries of an HDR picture.
Chromaticities chromaticities(AVColorPrimaries primaries) {
    // Every set shares the white point D65, so going from one to another through XYZ needs no
    // chromatic adaptation and grey stays grey.
    switch (primaries) {
    case AVCOL_PRI_BT709: return {0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290};
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M: return {0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290};
    case AVCOL_PRI_BT470BG: return {0.640, 0.330, 0.290, 0.600, 0.150, 0.060, 0.3127, 0.3290};
    case AVCOL_PRI_SMPTE432: return {0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};
    default: return {0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
    }
}

using Matrix = std::array<double, 9>;

// Row-major; applied to a colour, the product does b first, then a.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix product{};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            for (int k = 0; k < 3; ++k) product[row * 3 + column] += a[row * 3 + k] * b[k * 3 + column];
    return product;
}

// Cofactors over the determinant, which is zero if the three primaries lie on one line.
Matrix inverse(const Matrix& m) {
    const double a = m[4] * m[8] - m[5] * m[7], b = m[5] * m[6] - m[3] * m[8], c = m[3] * m[7] - m[4] * m[6];
    const double determinant = m[0] * a + m[1] * b + m[2] * c;
    return {a / determinant, (m[2] * m[7] - m[1] * m[8]) / determinant, (m[1] * m[5] - m[2] * m[4]) / determinant,
            b / determinant, (m[0] * m[8] - m[2] * m[6]) / determinant, (m[2] * m[3] - m[0] * m[5]) / determinant,
            c / determinant, (m[1] * m[6] - m[0] * m[7]) / determinant, (m[0] * m[4] - m[1] * m[3]) / determinant};
}

// RGB to CIE XYZ for the primaries, white at Y = 1.
Matrix toXyz(const Chromaticities& p) {
    // Each column is one primary's XYZ at Y = 1, that is x / y, 1, (1 - x - y) / y.
    const Matrix primaries = {p.rx / p.ry, p.gx / p.gy, p.bx / p.by, 1, 1, 1,
                              (1 - p.rx - p.ry) / p.ry, (1 - p.gx - p.gy) / p.gy, (1 - p.bx - p.by) / p.by};
    const std::array<double, 3> white = {p.wx / p.wy, 1, (1 - p.wx - p.wy) / p.wy};
    const Matrix solve = inverse(primaries);
    Matrix m = primaries;
    // Scales the columns so that they add up to white. As the middle row held ones, it now holds
    // the scales themselves: the luminance weights, which sum to 1.
    for (int column = 0; column < 3; ++column) {
        const double scale = solve[column * 3] * white[0] + solve[column * 3 + 1] * white[1] +
                             solve[column * 3 + 2] * white[2];
        for (int row = 0; row < 3; ++row) m[row * 3 + column] *= scale;
    }
    return m;
}

// The YCbCr matrix's red and blue luma weights; unknown ones are read as BT.2020's.
std::array<double, 2> lumaWeights(AVColorSpace matrix) {
    switch (matrix) {
    case AVCOL_SPC_BT709: return {0.2126, 0.0722};
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return {0.299, 0.114};
    case AVCOL_SPC_SMPTE240M: return {0.212, 0.087};
    case AVCOL_SPC_FCC: return {0.30, 0.11};
    default: return {0.2627, 0.0593};
    }
}

// HLG's inverse OETF: signal to scene light, 0 to 1.
double hlgSceneLight(double signal) {
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    // The two branches meet at signal 0.5, both giving about 1/12, and signal 1 gives 1.
    if (signal <= 0) return 0;
    if (signal <= 0.5) return signal * signal / 3;
    return (std::exp((std::min(signal, 1.0) - c) / a) + b) / 12;
}

// HLG's system gamma for a 1,000 cd/m² display, the nominal peak the default
// headroom assumes.
constexpr double hlgPeak = 1000 / 203.0, hlgGamma = 1.2;

}  // namespace

SourceLight sourceLight(const ColourTags& colour, AVColorRange range) {
    SourceLight light;
    if (range == AVCOL_RANGE_JPEG) {
        light.lumaOffset = 0;
        light.lumaScale = light.chromaScale = 1.0f / 65535;
    } else {
        // 8-bit video-range limits times 256: luma 235 × 256 = 60160 gives (60160 - 4096) / 56064
        // = 1, chroma 240 × 256 gives 0.5.
        light.lumaOffset = 16 * 256;
        light.lumaScale = 1.0f / (219 * 256);
        light.chromaScale = 1.0f / (224 * 256);
    }
    const auto [kr, kb] = lumaWeights(colour.matrix);
    const double kg = 1 - kr - kb;
    light.crToR = static_cast<float>(2 * (1 - kr));
    light.cbToB = static_cast<float>(2 * (1 - kb));
    // Green follows from solving Y = kr R + kg G + kb B; for BT.2020 the factors are about -0.165
    // for Cb and -0.571 for Cr.
    light.cbToG = static_cast<float>(-2 * kb * (1 - kb) / kg);
    light.crToG = static_cast<float>(-2 * kr * (1 - kr) / kg);

    light.hlg = colour.transfer == AVCOL_TRC_ARIB_STD_B67;
    const auto decode = [&](double signal) { return light.hlg ? hlgSceneLight(signal) : lightFromPq(signal); };
    light.decode.resize(SourceLight::signalSteps + 1);
    for (int step = 0; step <= SourceLight::signalSteps; ++step) {
        const double signal = static_cast<double>(step) / SourceLight::signalSteps;
        light.decode[static_cast<size_t>(step)] = static_cast<float>(decode(signal));
    }
    light.decodePieces = PolynomialPieces::ofSignal(decode);
    const Matrix sourceToXyz = toXyz(chromaticities(colour.primaries));
    for (int channel = 0; channel < 3; ++channel) light.luminance[channel] = static_cast<float>(sourceToXyz[3 + channel]);
    if (light.hlg) {
        // The exponent is gamma - 1 because the gain multiplies light that already holds the first
        // power: luminance 0.1 gets a gain of about 3.11 and comes out at 0.31.
        const auto gain = [](double luminance) { return hlgPeak * std::pow(luminance, hlgGamma - 1); };
        light.gain = LightTable(-24, 1, 7, gain);
        light.gainPieces = PolynomialPieces::ofLight(-26, 0, gain);
    }
    const Matrix toBt709 = multiply(inverse(toXyz(chromaticities(AVCOL_PRI_BT709))), sourceToXyz);
    for (int entry = 0; entry < 9; ++entry) light.toBt709[entry] = static_cast<float>(toBt709[entry]);
    return light;
}

}  // namespace media::av
