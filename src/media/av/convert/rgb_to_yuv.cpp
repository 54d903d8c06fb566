#include "media/av/convert/rgb_to_yuv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "media/av/convert/chroma_halving_vector.h"
#include "media/av/convert/rgb_pairs_vector.h"
#include "media/av/convert/rgb_row_vector.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

// The row loops are written for the compiler to vectorise. With GCC on x86-64
// each gets an AVX2 clone beside the baseline SSE2 one, picked once at load time,
// which converts twice as many pixels an instruction. Sanitized builds keep the
// baseline loops only: the picking runs while the program is being loaded, before
// a sanitizer's runtime is up, and instrumented it would crash there.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ROW_KERNEL
#endif

namespace media::av {

namespace {

// BT.709 luma weights.
constexpr double kr = 0.2126, kb = 0.0722;
// Luma coefficients carry 16 fraction bits: 255 x 2^16 x 219/255 x 4 (10 bits)
// stays far inside 32 bits.
constexpr int fractionBits = 16;

// Chroma is made smaller as FFmpeg's scaler makes it, so that pictures stay as
// the tool has always made them: a bicubic filter (Keys, a = -0.6, the scaler's
// default) stretched over twice its width, eight taps around a site between two
// pixels. Its weights, from the outermost in: the cubic at 1.75, 1.25, 0.75 and
// 0.25, halved.
constexpr float halvingTaps[4] = {-0.0140625f, -0.0421875f, 0.1203125f, 0.4359375f};

// RGB in 0..255 to output code values of the given depth, video range: luma 16 to
// 235, chroma 16 to 240 around 128, all times 2^(depth - 8).
struct Matrix {
    int32_t yr, yg, yb, ur, ug, ub, vr, vg, vb;
    int depth;
};

int32_t fixed(double value) { return static_cast<int32_t>(std::lround(value * (1 << fractionBits))); }

// Luma's black level in fixed point, with the half that makes the final shift round.
int32_t lumaOffsetOf(const Matrix& m) { return ((16 << (m.depth - 8)) << fractionBits) + (1 << (fractionBits - 1)); }

// The green weights are what is left of the rounded others, so that grey (R = G =
// B) gives exactly zero colour difference and white exactly the top of the range.
Matrix bt709(int depth) {
    const double scale = static_cast<double>(1 << (depth - 8)) / 255.0;
    const double lumaScale = 219.0 * scale, chromaScale = 224.0 * scale;
    Matrix m{};
    m.depth = depth;
    m.yr = fixed(lumaScale * kr);
    m.yb = fixed(lumaScale * kb);
    m.yg = fixed(lumaScale) - m.yr - m.yb;
    m.ub = fixed(chromaScale / 2);
    m.ur = fixed(-chromaScale / 2 * kr / (1 - kb));
    m.ug = -m.ub - m.ur;
    m.vr = fixed(chromaScale / 2);
    m.vb = fixed(-chromaScale / 2 * kb / (1 - kr));
    m.vg = -m.vr - m.vb;
    return m;
}

// The weights in the order of a pixel's bytes: the red and blue ones swap places
// for BGRA. The r, g and b names then stand for bytes 0, 1 and 2.
Matrix byteWeights(Matrix m, ByteOrder order) {
    if (order == ByteOrder::bgra) {
        std::swap(m.yr, m.yb);
        std::swap(m.ur, m.ub);
        std::swap(m.vr, m.vb);
    }
    return m;
}

// Per pixel of one 10-bit row of 4:2:2 or 4:4:4: luma as a finished code value,
// and the two colour differences in code values around zero, unrounded, for the
// chroma filters. The weights come in the order of the pixel's bytes (see
// byteWeights), so the bytes are taken at fixed places whatever the byte order.
// Luma values lie in range by construction; the clamp costs nothing and keeps a
// rounding slip from wrapping. Pixels from first on; the ones before it are done.
ROW_KERNEL void splitRow(const uint8_t* __restrict pixels, int width, const Matrix& m, int32_t maxCode,
                         uint16_t* __restrict luma, float* __restrict cb, float* __restrict cr, int first) {
    const int32_t y0 = m.yr, y1 = m.yg, y2 = m.yb, u0 = m.ur, u1 = m.ug, u2 = m.ub, v0 = m.vr, v1 = m.vg, v2 = m.vb;
    const int32_t lumaOffset = lumaOffsetOf(m);
    const float unit = 1.0f / (1 << fractionBits);
    for (int x = first; x < width; ++x) {
        uint32_t word;
        std::memcpy(&word, pixels + 4 * x, 4);
        const auto c0 = static_cast<int32_t>(word & 0xFF);
        const auto c1 = static_cast<int32_t>((word >> 8) & 0xFF);
        const auto c2 = static_cast<int32_t>((word >> 16) & 0xFF);
        luma[x] = static_cast<uint16_t>(
            std::clamp((y0 * c0 + y1 * c1 + y2 * c2 + lumaOffset) >> fractionBits, 0, maxCode));
        cb[x] = static_cast<float>(u0 * c0 + u1 * c1 + u2 * c2) * unit;
        cr[x] = static_cast<float>(v0 * c0 + v1 * c1 + v2 * c2) * unit;
    }
}

// One row of a 4:2:0 picture in one pass: luma stored as finished code values,
// and the colour differences of each pixel pair averaged on the spot (an odd last
// pixel stands alone), so full-width colour rows are never written and read back.
// The weights come in the order of the pixel's bytes (see byteWeights), so the
// bytes are taken at fixed places whatever the byte order. The sums are exact
// integers, the same in either order, and each value is then worked out with
// splitRow's operations and the pair's mean taken as half the sum of the two, in
// that order: pictures come out as they did when the two steps ran one after the
// other. At 8 bits a pixel's colour difference in fixed point stays below 2^23 in
// size and a pair's below 2^24, so both, and half the pair's, are exact in a float:
// the pair's integer sum, made a float once, is then the very same value for half
// the multiplications. At 10 bits they are four times larger and a float rounds
// them, so each pixel's value is rounded on its own first, as splitRow rounds it.
// Pairs from first on; the ones before it are done.
template <typename Code, bool exactInFloat>
[[gnu::always_inline]] inline void splitPairs(const uint8_t* __restrict pixels, int width, const Matrix& m,
                                              int32_t maxCode, Code* __restrict luma, float* __restrict cb,
                                              float* __restrict cr, int first = 0) {
    const int32_t y0 = m.yr, y1 = m.yg, y2 = m.yb, u0 = m.ur, u1 = m.ug, u2 = m.ub, v0 = m.vr, v1 = m.vg, v2 = m.vb;
    const int32_t lumaOffset = lumaOffsetOf(m);
    const float unit = 1.0f / (1 << fractionBits), halfUnit = unit / 2;
    const auto lumaOf = [&](int32_t c0, int32_t c1, int32_t c2) {
        return static_cast<Code>(std::clamp((y0 * c0 + y1 * c1 + y2 * c2 + lumaOffset) >> fractionBits, 0, maxCode));
    };
    const auto byte = [](uint32_t word, int place) { return static_cast<int32_t>((word >> (8 * place)) & 0xFF); };
    const int pairs = width / 2;
    for (int i = first; i < pairs; ++i) {
        uint32_t left, right;
        std::memcpy(&left, pixels + 8 * i, 4);
        std::memcpy(&right, pixels + 8 * i + 4, 4);
        const int32_t a0 = byte(left, 0), a1 = byte(left, 1), a2 = byte(left, 2);
        const int32_t b0 = byte(right, 0), b1 = byte(right, 1), b2 = byte(right, 2);
        luma[2 * i] = lumaOf(a0, a1, a2);
        luma[2 * i + 1] = lumaOf(b0, b1, b2);
        if constexpr (exactInFloat) {
            const int32_t s0 = a0 + b0, s1 = a1 + b1, s2 = a2 + b2;
            cb[i] = static_cast<float>(u0 * s0 + u1 * s1 + u2 * s2) * halfUnit;
            cr[i] = static_cast<float>(v0 * s0 + v1 * s1 + v2 * s2) * halfUnit;
        } else {
            const float cbFirst = static_cast<float>(u0 * a0 + u1 * a1 + u2 * a2) * unit;
            const float cbSecond = static_cast<float>(u0 * b0 + u1 * b1 + u2 * b2) * unit;
            const float crFirst = static_cast<float>(v0 * a0 + v1 * a1 + v2 * a2) * unit;
            const float crSecond = static_cast<float>(v0 * b0 + v1 * b1 + v2 * b2) * unit;
            cb[i] = 0.5f * (cbFirst + cbSecond);
            cr[i] = 0.5f * (crFirst + crSecond);
        }
    }
    if (width % 2) {
        uint32_t last;
        std::memcpy(&last, pixels + 4 * (width - 1), 4);
        const int32_t c0 = byte(last, 0), c1 = byte(last, 1), c2 = byte(last, 2);
        luma[width - 1] = lumaOf(c0, c1, c2);
        cb[pairs] = static_cast<float>(u0 * c0 + u1 * c1 + u2 * c2) * unit;
        cr[pairs] = static_cast<float>(v0 * c0 + v1 * c1 + v2 * c2) * unit;
    }
}

// The weights of a matrix already in the order of the pixels' bytes, as the
// vector bodies take them.
ByteWeights vectorWeights(const Matrix& m) {
    return {{m.yr, m.yg, m.yb}, {m.ur, m.ug, m.ub}, {m.vr, m.vg, m.vb}, lumaOffsetOf(m)};
}

// The vector body (rgb_pairs_vector.h) takes the row's pairs while whole vectors
// last; the plain loop, the rest.
ROW_KERNEL void splitPairs8(const uint8_t* __restrict pixels, int width, const Matrix& m, uint8_t* __restrict luma,
                            float* __restrict cb, float* __restrict cr) {
    const int done = splitPairs8Vector(pixels, width / 2, vectorWeights(m), luma, cb, cr);
    splitPairs<uint8_t, true>(pixels, width, m, 255, luma, cb, cr, done);
}

ROW_KERNEL void splitPairs16(const uint8_t* __restrict pixels, int width, const Matrix& m, int32_t maxCode,
                             uint16_t* __restrict luma, float* __restrict cb, float* __restrict cr) {
    splitPairs<uint16_t, false>(pixels, width, m, maxCode, luma, cb, cr);
}

// Every other value of a row, from the eight around each site between values 2i
// and 2i + 1; the edge values repeat. The row is first dealt into its even and
// odd values (with three repeated edge values before and after each), so the
// filter reads both in plain order. The vector bodies (chroma_halving_vector.h)
// deal and filter while whole vectors last; these loops do the rest.
void halveAcross(const float* __restrict full, int width, float* __restrict even, float* __restrict odd,
                 float* __restrict out) {
    constexpr int margin = 3;
    const int half = (width + 1) / 2;
    const auto at = [&](int x) { return full[std::clamp(x, 0, width - 1)]; };
    // Every pair but an odd width's last lies inside the row; the clamped read
    // only at the end.
    for (int i = dealPairsVector(full, width / 2, even + margin, odd + margin); i < half; ++i) {
        even[margin + i] = full[2 * i];
        odd[margin + i] = at(2 * i + 1);
    }
    for (int i = 1; i <= margin; ++i) {
        even[margin - i] = at(-2 * i);
        odd[margin - i] = at(1 - 2 * i);
        even[margin + half - 1 + i] = at(2 * (half - 1 + i));
        odd[margin + half - 1 + i] = at(2 * (half - 1 + i) + 1);
    }
    const float* e = even + margin;
    const float* o = odd + margin;
    for (int i = halveAcrossVector(e, o, half, halvingTaps, out); i < half; ++i)
        out[i] = halvingTaps[0] * (o[i - 2] + e[i + 2]) + halvingTaps[1] * (e[i - 1] + o[i + 1]) +
                 halvingTaps[2] * (o[i - 1] + e[i + 1]) + halvingTaps[3] * (e[i] + o[i]);
}

// Value x of the row halved down from eight, from the outermost row pair in.
[[gnu::always_inline]] inline float halvedDown(const float* const rows[8], int x) {
    return halvingTaps[0] * (rows[0][x] + rows[7][x]) + halvingTaps[1] * (rows[1][x] + rows[6][x]) +
           halvingTaps[2] * (rows[2][x] + rows[5][x]) + halvingTaps[3] * (rows[3][x] + rows[4][x]);
}

ROW_KERNEL void halveDown(const float* const rows[8], int width, float* __restrict out) {
    for (int x = 0; x < width; ++x) out[x] = halvedDown(rows, x);
}

// Chroma code values: zero colour difference at 128 times the depth's scale,
// rounded to nearest and kept in range.
ROW_KERNEL void storeChroma16(const float* __restrict values, int count, float centre, float max,
                              uint16_t* __restrict out) {
    for (int x = 0; x < count; ++x)
        out[x] = static_cast<uint16_t>(static_cast<int32_t>(std::clamp(values[x] + centre, 0.0f, max)));
}

// 8-bit chroma rows are halved down and stored in one pass: the vector body
// (chroma_halving_vector.h) while whole vectors last, then this loop, which does
// the same operations.
void halveDownStore8(const float* const rows[8], int width, float centre, uint8_t* __restrict out) {
    for (int x = halveDownStore8Vector(rows, width, halvingTaps, centre, out); x < width; ++x)
        out[x] = static_cast<uint8_t>(static_cast<int32_t>(std::clamp(halvedDown(rows, x) + centre, 0.0f, 255.0f)));
}

// 8-bit straight alpha to 10 bits by repeating its top bits: 0 stays 0, 255
// becomes 1023.
ROW_KERNEL void alphaRow(const uint8_t* __restrict pixels, int width, uint16_t* __restrict out) {
    for (int x = 0; x < width; ++x) {
        uint32_t word;
        std::memcpy(&word, pixels + 4 * x, 4);
        const uint32_t a = word >> 24;
        out[x] = static_cast<uint16_t>(a << 2 | a >> 6);
    }
}

struct Layout {
    int depth;
    bool halfWidth, halfHeight, alpha;
};

// Only 4:2:0 comes in 8 bits: Band::split writes the other layouts' luma as
// 16-bit codes.
bool layoutOf(AVPixelFormat format, Layout& layout) {
    switch (format) {
    case AV_PIX_FMT_YUV420P: layout = {8, true, true, false}; return true;
    case AV_PIX_FMT_YUV420P10LE: layout = {10, true, true, false}; return true;
    case AV_PIX_FMT_YUV422P10LE: layout = {10, true, false, false}; return true;
    case AV_PIX_FMT_YUV444P10LE: layout = {10, false, false, false}; return true;
    case AV_PIX_FMT_YUVA444P10LE: layout = {10, false, false, true}; return true;
    default: return false;
    }
}

// Converts a band of rows. 4:4:4 and 4:2:2 work a row at a time. 4:2:0 keeps the
// last eight rows' chroma, halved across, and makes a chroma row from them each
// time two more rows are in; rows above and below the band are read for their
// chroma only, so bands on different threads never write the same row.
class Band {
public:
    Band(const uint8_t* pixels_, int64_t stride_, ByteOrder order, AVFrame& target_, const Layout& layout_)
        : pixels(pixels_), stride(stride_), target(target_), layout(layout_),
          byteMatrix(byteWeights(bt709(layout_.depth), order)),
          width(target_.width), height(target_.height), chromaWidth(layout_.halfWidth ? (width + 1) / 2 : width),
          cb(static_cast<size_t>(width)), cr(static_cast<size_t>(width)),
          chroma(static_cast<size_t>(width)), even(static_cast<size_t>(chromaWidth + 8)),
          odd(static_cast<size_t>(chromaWidth + 8)) {
        maxCode = (1 << layout.depth) - 1;
        // + 0.5 so that truncating rounds to nearest.
        centre = static_cast<float>(128 << (layout.depth - 8)) + 0.5f;
        if (layout.halfHeight) {
            for (auto& plane : window)
                for (auto& row : plane) row.resize(static_cast<size_t>(chromaWidth));
            unownedLuma.resize(static_cast<size_t>(width));
        }
    }

    void convert(int top, int bottom) {
        if (layout.halfHeight) {
            for (int chromaRow = top / 2; chromaRow < (bottom + 1) / 2; ++chromaRow) convertPair(chromaRow, top, bottom);
            return;
        }
        for (int row = top; row < bottom; ++row) {
            split(row);
            if (layout.alpha)
                alphaRow(source(row), width,
                         reinterpret_cast<uint16_t*>(target.data[3] + static_cast<int64_t>(row) * target.linesize[3]));
            for (int c = 0; c < 2; ++c) {
                const float* full = c == 0 ? cb.data() : cr.data();
                if (layout.halfWidth) halveAcross(full, width, even.data(), odd.data(), chroma.data());
                writeChroma(layout.halfWidth ? chroma.data() : full, c + 1, row);
            }
        }
    }

private:
    const uint8_t* source(int row) const { return pixels + static_cast<int64_t>(row) * stride; }

    // A 4:2:2 or 4:4:4 row (10-bit only): its luma into the picture, its colour
    // differences into cb and cr. The vector body (rgb_row_vector.h) takes the
    // pixels while whole vectors last; the plain loop, the rest.
    void split(int row) {
        const uint8_t* rowPixels = source(row);
        auto* out = reinterpret_cast<uint16_t*>(target.data[0] + static_cast<int64_t>(row) * target.linesize[0]);
        const int done = splitRow16Vector(rowPixels, width, vectorWeights(byteMatrix), maxCode, out, cb.data(),
                                          cr.data());
        splitRow(rowPixels, width, byteMatrix, maxCode, out, cb.data(), cr.data(), done);
    }

    // A 4:2:0 row: its luma into the picture when the band owns the row (else
    // aside, unused), its pairs' colour differences into cbPairs and crPairs.
    void splitPaired(int row, bool writeLuma, float* cbPairs, float* crPairs) {
        uint8_t* out = writeLuma ? target.data[0] + static_cast<int64_t>(row) * target.linesize[0]
                                 : reinterpret_cast<uint8_t*>(unownedLuma.data());
        if (layout.depth == 8)
            splitPairs8(source(row), width, byteMatrix, out, cbPairs, crPairs);
        else
            splitPairs16(source(row), width, byteMatrix, maxCode, reinterpret_cast<uint16_t*>(out), cbPairs, crPairs);
    }

    // Chroma row j of 4:2:0 sits between rows 2j and 2j + 1 and is made from rows
    // 2j - 3 to 2j + 4, the edge rows repeated.
    void convertPair(int chromaRow, int top, int bottom) {
        const float* rows[2][8];
        for (int k = 0; k < 8; ++k) {
            const int row = std::clamp(2 * chromaRow - 3 + k, 0, height - 1);
            const int slot = row % 8;
            if (windowRow[slot] != row) {
                splitPaired(row, row >= top && row < bottom, window[0][slot].data(), window[1][slot].data());
                windowRow[slot] = row;
            }
            rows[0][k] = window[0][slot].data();
            rows[1][k] = window[1][slot].data();
        }
        for (int c = 0; c < 2; ++c) {
            if (layout.depth == 8) {
                halveDownStore8(rows[c], chromaWidth, centre, chromaOut(c + 1, chromaRow));
                continue;
            }
            halveDown(rows[c], chromaWidth, chroma.data());
            writeChroma(chroma.data(), c + 1, chromaRow);
        }
    }

    uint8_t* chromaOut(int plane, int row) const {
        return target.data[plane] + static_cast<int64_t>(row) * target.linesize[plane];
    }

    // 10-bit chroma rows; the 8-bit ones are only 4:2:0's, stored as they are halved.
    void writeChroma(const float* values, int plane, int row) {
        storeChroma16(values, chromaWidth, centre, static_cast<float>(maxCode),
                      reinterpret_cast<uint16_t*>(chromaOut(plane, row)));
    }

    const uint8_t* pixels;
    int64_t stride;
    AVFrame& target;
    Layout layout;
    Matrix byteMatrix;  // BT.709's weights in the order of the pixels' bytes
    int width, height, chromaWidth;
    int maxCode = 255;
    float centre = 128.5f;
    std::vector<float> cb, cr, chroma, even, odd;
    // 4:2:0: the last eight rows' colour differences halved across, by row % 8.
    std::array<std::array<std::vector<float>, 8>, 2> window;
    std::array<int, 8> windowRow{-1, -1, -1, -1, -1, -1, -1, -1};
    // 4:2:0: where the luma of rows above and below the band goes.
    std::vector<uint16_t> unownedLuma;
};

}  // namespace

bool rgbToYuvWrites(AVPixelFormat target) {
    Layout ignored;
    return layoutOf(target, ignored);
}

void rgbToYuv(const uint8_t* pixels, int64_t stride, ByteOrder order, AVFrame& target, int top, int bottom) {
    Layout layout;
    if (!layoutOf(static_cast<AVPixelFormat>(target.format), layout) || target.width < 1 || top < 0 ||
        bottom > target.height || top >= bottom)
        return;
    Band(pixels, stride, order, target, layout).convert(top, bottom);
}

}  // namespace media::av
