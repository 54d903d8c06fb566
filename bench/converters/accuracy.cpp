/*
 * Scores a converted frame against the double-precision reference, in code values of the target's
 * depth. measure reads each sample through sampleAt and feeds its signed difference to an
 * ErrorSum, one each for luma, chroma (Cb and Cr together) and alpha. The reference chroma is
 * first resampled with the contender's own model, so that its siting and filter don't count as
 * error.
 */
#include "accuracy.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "picture.h"

namespace bench {

namespace {

int sampleAt(const AVFrame& frame, int plane, int x, int y, int depth) {
    const uint8_t* row = frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane];
    if (depth == 8) return row[x];
    // Deeper samples take two bytes, low byte first; linesize counts bytes, so only x is doubled.
    return row[2 * x] | row[2 * x + 1] << 8;
}

class ErrorSum {
public:
    void add(double error) {
        max = std::max(max, std::abs(error));
        absolute += std::abs(error);
        signedSum += error;
        ++count;
    }
    // Needs at least one add: with count 0 both means would be 0/0, NaN.
    ErrorStats stats() const { return {max, absolute / double(count), signedSum / double(count)}; }

private:
    double max = 0, absolute = 0, signedSum = 0;
    int64_t count = 0;
};

}  // namespace

Accuracy measure(const AVFrame& out, const Target& target, const std::vector<uint8_t>& pixels,
                 const Reference& reference, const ChromaModel& model) {
    // At 10 bits scale is 4: luma spans 64 to 940, chroma 512 ± 448.
    const double scale = double(1 << (target.depth - 8));
    const double lumaRange = 219.0 * scale, lumaBlack = 16.0 * scale;
    const double chromaRange = 224.0 * scale, chromaZero = 128.0 * scale;
    Accuracy accuracy;
    ErrorSum luma, chroma, alpha;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            luma.add(sampleAt(out, 0, x, y, target.depth) - (lumaBlack + lumaRange * reference.y[i]));
            // Alpha is full range, unlike luma: 128 becomes 128 * 1023 / 255 = 513.506 at 10 bits.
            if (target.alpha)
                alpha.add(sampleAt(out, 3, x, y, target.depth) -
                          pixels[i * 4 + 3] * double((1 << target.depth) - 1) / 255.0);
        }
    const int chromaWidth = width >> target.log2ChromaWidth;
    const int chromaHeight = height >> target.log2ChromaHeight;
    const std::vector<double> cb = resampleChroma(reference.cb, model, chromaWidth, chromaHeight);
    const std::vector<double> cr = resampleChroma(reference.cr, model, chromaWidth, chromaHeight);
    for (int y = 0; y < chromaHeight; ++y) {
        // The border is in luma pixels, so chroma rows are scaled up first: 4:2:0 keeps rows 4 to
        // 535.
        if ((y << target.log2ChromaHeight) < chromaBorder || (y << target.log2ChromaHeight) >= height - chromaBorder)
            continue;
        for (int x = 0; x < chromaWidth; ++x) {
            if ((x << target.log2ChromaWidth) < chromaBorder || (x << target.log2ChromaWidth) >= width - chromaBorder)
                continue;
            const size_t i = static_cast<size_t>(y) * chromaWidth + x;
            chroma.add(sampleAt(out, 1, x, y, target.depth) - (chromaZero + chromaRange * cb[i]));
            chroma.add(sampleAt(out, 2, x, y, target.depth) - (chromaZero + chromaRange * cr[i]));
        }
    }
    accuracy.luma = luma.stats();
    accuracy.chroma = chroma.stats();
    if (target.alpha) accuracy.alpha = alpha.stats();
    return accuracy;
}

}  // namespace bench
