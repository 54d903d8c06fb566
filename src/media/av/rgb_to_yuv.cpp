#include "media/av/rgb_to_yuv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

// The row loops are written for the compiler to vectorise. With GCC on x86-64
// each gets an AVX2 clone beside the baseline SSE2 one, picked once at load time,
// which converts twice as many pixels an instruction.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ROW_KERNEL
#endif

namespace media::av {

namespace {

// BT.709 luma weights.
constexpr double kr = 0.2126, kb = 0.0722;
// Coefficients carry 16 fraction bits; each halving of chroma adds 1 more. The
// largest 4:2:0 chroma sum, 4 x 255 x 2^16 x 4 x 224/255 / 2 (10 bits), stays far
// inside 32 bits.
constexpr int fractionBits = 16;

// RGB in 0..255 to output code values of the given depth, video range: luma 16 to
// 235, chroma 16 to 240 around 128, all times 2^(depth - 8).
struct Matrix {
    int32_t yr, yg, yb, ur, ug, ub, vr, vg, vb;
    int depth;
};

int32_t fixed(double value) { return static_cast<int32_t>(std::lround(value * (1 << fractionBits))); }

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

// Per pixel of one row: luma as a finished code value, and the two colour
// differences at full precision (no offset, no rounding yet) for the chroma
// filters. With add, the colour differences are added to what is there: the
// second row of a 4:2:0 pair.
ROW_KERNEL void splitRow(const uint8_t* __restrict pixels, int width, int redShift, int blueShift, const Matrix& m,
                         bool add, int32_t* __restrict luma, int32_t* __restrict cb, int32_t* __restrict cr) {
    const int32_t yr = m.yr, yg = m.yg, yb = m.yb, ur = m.ur, ug = m.ug, ub = m.ub, vr = m.vr, vg = m.vg, vb = m.vb;
    const int32_t lumaOffset = ((16 << (m.depth - 8)) << fractionBits) + (1 << (fractionBits - 1));
    for (int x = 0; x < width; ++x) {
        uint32_t word;
        std::memcpy(&word, pixels + 4 * x, 4);
        const auto r = static_cast<int32_t>((word >> redShift) & 0xFF);
        const auto g = static_cast<int32_t>((word >> 8) & 0xFF);
        const auto b = static_cast<int32_t>((word >> blueShift) & 0xFF);
        luma[x] = (yr * r + yg * g + yb * b + lumaOffset) >> fractionBits;
        const int32_t u = ur * r + ug * g + ub * b, v = vr * r + vg * g + vb * b;
        cb[x] = add ? cb[x] + u : u;
        cr[x] = add ? cr[x] + v : v;
    }
}

// Chroma at every pixel: the colour differences rounded to code values.
ROW_KERNEL void chromaRow(const int32_t* __restrict full, int width, int32_t offset, int shift,
                          int32_t* __restrict out) {
    for (int x = 0; x < width; ++x) out[x] = (full[x] + offset) >> shift;
}

// Chroma at every other pixel: the mean of each pair, so sited between the two
// as FFmpeg's scaler sites it, which keeps pictures as the tool has always made
// them. An odd last pixel pairs with itself.
ROW_KERNEL void halveRow(const int32_t* __restrict full, int width, int32_t offset, int shift,
                         int32_t* __restrict out) {
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) out[i] = (full[2 * i] + full[2 * i + 1] + offset) >> shift;
    if (width % 2) out[pairs] = (2 * full[width - 1] + offset) >> shift;
}

// Values known to lie in 0..max by construction; the clamp costs nothing and keeps
// a rounding slip from wrapping.
ROW_KERNEL void store16(const int32_t* __restrict values, int count, int32_t max, uint16_t* __restrict out) {
    for (int x = 0; x < count; ++x) out[x] = static_cast<uint16_t>(std::clamp(values[x], 0, max));
}

ROW_KERNEL void store8(const int32_t* __restrict values, int count, uint8_t* __restrict out) {
    for (int x = 0; x < count; ++x) out[x] = static_cast<uint8_t>(std::clamp(values[x], 0, 255));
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

// One band's working rows, each the width of the picture: luma and the two full
// colour differences, and the chroma row being written.
struct Rows {
    explicit Rows(int width) : luma(width), cb(width), cr(width), chroma(width) {}
    std::vector<int32_t> luma, cb, cr, chroma;
};

class Band {
public:
    Band(const uint8_t* pixels_, int64_t stride_, ByteOrder order, AVFrame& target_, const Layout& layout_)
        : pixels(pixels_), stride(stride_), target(target_), layout(layout_), matrix(bt709(layout_.depth)),
          rows(target_.width), width(target_.width) {
        // Read little-endian, R G B A is the word A<<24 | B<<16 | G<<8 | R.
        redShift = order == ByteOrder::rgba ? 0 : 16;
        blueShift = order == ByteOrder::rgba ? 16 : 0;
        maxCode = (1 << layout.depth) - 1;
        // Chroma sums carry 1 more bit per halving; the offset puts 128 (times the
        // depth's scale) at zero colour difference and rounds to nearest.
        const int across = layout.halfWidth ? 1 : 0, down = layout.halfHeight ? 1 : 0;
        chromaShift = fractionBits + across + down;
        chromaOffset = ((128 << (layout.depth - 8)) << chromaShift) + (1 << (chromaShift - 1));
        chromaWidth = layout.halfWidth ? (width + 1) / 2 : width;
    }

    void convert(int top, int bottom) {
        const int step = layout.halfHeight ? 2 : 1;
        for (int row = top; row < bottom; row += step) {
            split(row, false);
            if (layout.halfHeight) split(std::min(row + 1, bottom - 1), true);
            writeChroma(layout.halfHeight ? row / 2 : row);
            if (layout.alpha)
                alphaRow(source(row), width, reinterpret_cast<uint16_t*>(target.data[3] + row * target.linesize[3]));
        }
    }

private:
    const uint8_t* source(int row) const { return pixels + row * stride; }

    // The row's luma goes out at once; its colour differences stay for writeChroma.
    void split(int row, bool add) {
        splitRow(source(row), width, redShift, blueShift, matrix, add, rows.luma.data(), rows.cb.data(),
                 rows.cr.data());
        uint8_t* out = target.data[0] + static_cast<int64_t>(row) * target.linesize[0];
        writeRow(rows.luma.data(), width, out);
    }

    void writeChroma(int chromaRowIndex) {
        const int planes[2] = {1, 2};
        const std::vector<int32_t>* full[2] = {&rows.cb, &rows.cr};
        for (int c = 0; c < 2; ++c) {
            if (layout.halfWidth) halveRow(full[c]->data(), width, chromaOffset, chromaShift, rows.chroma.data());
            else chromaRow(full[c]->data(), width, chromaOffset, chromaShift, rows.chroma.data());
            const int p = planes[c];
            writeRow(rows.chroma.data(), chromaWidth,
                     target.data[p] + static_cast<int64_t>(chromaRowIndex) * target.linesize[p]);
        }
    }

    void writeRow(const int32_t* values, int count, uint8_t* out) const {
        if (layout.depth == 8) store8(values, count, out);
        else store16(values, count, maxCode, reinterpret_cast<uint16_t*>(out));
    }

    const uint8_t* pixels;
    int64_t stride;
    AVFrame& target;
    Layout layout;
    Matrix matrix;
    Rows rows;
    int width;
    int redShift = 0, blueShift = 16, maxCode = 255, chromaShift = 0, chromaWidth = 0;
    int32_t chromaOffset = 0;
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
