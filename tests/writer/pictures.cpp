/*
 * Computes synthetic test pictures in memory and measures how far other samples stray from them.
 * makePictures evaluates sine waves over position and frame number, scales them to code values and
 * packs them in the layout named by input, with frameBytes sizing each buffer. For v210 it first
 * fills planar 10-bit samples, then packs the words from those and keeps both, so decoded planar
 * output can be compared without unpacking. The two PSNR functions differ only in sample width and
 * peak value.
 */
#include "pictures.h"

#include <algorithm>
#include <cmath>

namespace {

// A smooth wave in [0, 1] over the picture, moving with the frame.
double wave(double x, double y, int frame, double fx, double fy, double phase) {
    // Each frame adds 0.3 radians of phase, so neighbouring frames differ and the pattern needs
    // about 21 frames to come round again.
    return 0.5 + 0.5 * std::sin(fx * x + fy * y + phase + 0.3 * frame);
}

// Rounding and clamping happen in long, before the cast, so a value past either end sticks there
// and cannot wrap round.
uint8_t clamp8(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }
uint16_t clamp10(double value) { return static_cast<uint16_t>(std::clamp(std::lround(value), 0L, 1023L)); }

// Video-range luma and chroma levels of the pattern at (x, y) on 0..1 scales.
struct Levels {
    double y, cb, cr;
};
// Each component has its own direction, frequency and phase, so exchanged components cannot pass
// for one another.
Levels levels(double x, double y, int frame) {
    return {wave(x, y, frame, 0.11, 0.07, 0.0), wave(x, y, frame, 0.05, -0.09, 1.0), wave(x, y, frame, -0.08, 0.04, 2.0)};
}

// Shifting out the low byte first gives little-endian order whatever the host's own byte order is.
void putLE32(std::vector<uint8_t>& bytes, size_t at, uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

// A name that matches none of the three is sized as v210: 16 bytes for 6 pixels, so a width of 150
// gives 25 groups and 400 bytes a row. The divisions are exact only for a width that is a multiple
// of 6 there, and for an even pixel count in nv12.
int64_t frameBytes(const std::string& input, int64_t width, int64_t height) {
    if (input == "rgba") return width * height * 4;
    if (input == "2vuy") return width * height * 2;
    if (input == "nv12") return width * height * 3 / 2;
    return width / 6 * 16 * height;
}

// The packing loops assume an even width for 2vuy, even width and height for nv12, and a width
// divisible by 6 for v210.
SentPictures makePictures(const std::string& input, int64_t width, int64_t height, int count) {
    SentPictures sent{input, width, height, {}, {}};
    const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    for (int frame = 0; frame < count; ++frame) {
        std::vector<uint8_t> bytes(static_cast<size_t>(frameBytes(input, width, height)));
        if (input == "rgba") {
            for (size_t y = 0; y < h; ++y)
                for (size_t x = 0; x < w; ++x) {
                    uint8_t* pixel = &bytes[(y * w + x) * 4];
                    const double fx = static_cast<double>(x), fy = static_cast<double>(y);
                    // The colour channels run from 20 to 235, so they never touch the ends of the
                    // 8-bit range.
                    pixel[0] = clamp8(20 + 215 * wave(fx, fy, frame, 0.09, 0.02, 0.0));
                    pixel[1] = clamp8(20 + 215 * wave(fx, fy, frame, -0.03, 0.08, 1.5));
                    pixel[2] = clamp8(20 + 215 * wave(fx, fy, frame, 0.05, 0.05, 3.0));
                    // Alpha covers the whole range, 0 and 255 included.
                    pixel[3] = static_cast<uint8_t>((x * 255 / std::max<size_t>(w - 1, 1) + 37 * frame + y) % 256);
                }
        } else if (input == "2vuy") {
            for (size_t y = 0; y < h; ++y)
                for (size_t x = 0; x < w; x += 2) {
                    // Two pixels share four bytes in the order Cb, Y, Cr, Y, which is why x
                    // advances by two.
                    uint8_t* pair = &bytes[(y * w + x) * 2];
                    const Levels left = levels(static_cast<double>(x), static_cast<double>(y), frame);
                    const Levels right = levels(static_cast<double>(x + 1), static_cast<double>(y), frame);
                    // The shared chroma is the mean of both pixels' levels and spans 16 to 240,
                    // while luma spans 16 to 235.
                    pair[0] = clamp8(16 + 224 * (left.cb + right.cb) / 2);
                    pair[1] = clamp8(16 + 219 * left.y);
                    pair[2] = clamp8(16 + 224 * (left.cr + right.cr) / 2);
                    pair[3] = clamp8(16 + 219 * right.y);
                }
        } else if (input == "nv12") {
            for (size_t y = 0; y < h; ++y)
                for (size_t x = 0; x < w; ++x) bytes[y * w + x] = clamp8(16 + 219 * levels(static_cast<double>(x), static_cast<double>(y), frame).y);
            for (size_t y = 0; y < h / 2; ++y)
                for (size_t x = 0; x < w / 2; ++x) {
                    // Chroma is taken at the centre of its 2 × 2 luma block: chroma column 1
                    // covers luma columns 2 and 3 and is evaluated at 2.5.
                    const Levels at = levels(2.0 * static_cast<double>(x) + 0.5, 2.0 * static_cast<double>(y) + 0.5, frame);
                    bytes[w * h + y * w + 2 * x] = clamp8(16 + 224 * at.cb);
                    bytes[w * h + y * w + 2 * x + 1] = clamp8(16 + 224 * at.cr);
                }
        } else {
            // One allocation holds w × h luma samples followed by two chroma planes of half that
            // size, 2 × w × h in all.
            std::vector<uint16_t> planes(w * h * 2);
            uint16_t* luma = planes.data();
            uint16_t* cb = luma + w * h;
            uint16_t* cr = cb + w * h / 2;
            for (size_t y = 0; y < h; ++y)
                for (size_t x = 0; x < w; ++x) {
                    const Levels at = levels(static_cast<double>(x), static_cast<double>(y), frame);
                    luma[y * w + x] = clamp10(64 + 876 * at.y);
                    // Chroma is evaluated at the even column itself, not averaged over the pair as
                    // for 2vuy.
                    if (x % 2 == 0) {
                        cb[y * w / 2 + x / 2] = clamp10(64 + 896 * at.cb);
                        cr[y * w / 2 + x / 2] = clamp10(64 + 896 * at.cr);
                    }
                }
            // v210: per 6 pixels four little-endian words of three 10-bit samples,
            // in the order Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5.
            const size_t rowBytes = w / 6 * 16;
            for (size_t y = 0; y < h; ++y)
                for (size_t group = 0; group < w / 6; ++group) {
                    // A group uses six luma samples but three of each chroma, hence the different
                    // steps through the planes.
                    const uint16_t* Y = luma + y * w + group * 6;
                    const uint16_t* B = cb + y * w / 2 + group * 3;
                    const uint16_t* R = cr + y * w / 2 + group * 3;
                    const size_t at = y * rowBytes + group * 16;
                    // The first sample takes the lowest ten bits. clamp10 keeps every sample at or
                    // below 1023, so the three fields cannot overlap and the top two bits stay
                    // zero.
                    auto word = [](uint32_t a, uint32_t b, uint32_t c) { return a | b << 10 | c << 20; };
                    putLE32(bytes, at, word(B[0], Y[0], R[0]));
                    putLE32(bytes, at + 4, word(Y[1], B[1], Y[2]));
                    putLE32(bytes, at + 8, word(R[1], Y[3], B[2]));
                    putLE32(bytes, at + 12, word(Y[4], R[2], Y[5]));
                }
            // Entry n here belongs to entry n of frames; the other layouts leave planes10 empty.
            sent.planes10.push_back(std::move(planes));
        }
        sent.frames.push_back(std::move(bytes));
    }
    return sent;
}

// A zero sum returns 1000 instead of dividing by zero, which also covers a count of zero. If every
// sample is off by one, sum equals count and the result is 20 × log10(255), about 48.1 dB.
double psnr(const uint8_t* a, const uint8_t* b, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (sum == 0) return 1000;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
}

// With the peak at 1023, an error of one code everywhere gives about 60.2 dB, and an error of four
// codes about 48.2 dB, close to one code in 8 bits.
double psnr10(const uint16_t* a, const uint16_t* b, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (sum == 0) return 1000;
    return 10 * std::log10(1023.0 * 1023.0 * static_cast<double>(count) / sum);
}
