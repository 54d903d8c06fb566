#include "media/av/image/tone_mapper.h"

#include <algorithm>
#include <cmath>

#include "media/av/image/tone_curve.h"
#include "media/av/image/tone_rows.h"

namespace media::av {

void ToneMapper::prepare(const PictureLight& mapped) {
    if (encoding.data() == nullptr) {
        // The inverse of BT.1886 (gamma 2.4), as the picture will be shown.
        const auto encode = [](double light) { return std::pow(std::min(light, 1.0), 1 / 2.4); };
        encoding = LightTable(-24, 1, 8, encode);
        encodingPieces = PolynomialPieces::ofLight(-26, 0, encode);
    }
    // Peaks a 128th of an octave apart share a table, rounded up so that nothing
    // at or below the peak is clipped, and highlight shares a 128th apart: the
    // smoothed light moves a little with every picture, and a table costs some
    // 4,000 curve evaluations.
    const PictureLight rounded{std::exp2(std::ceil(std::log2(std::max(mapped.peak, 1.0)) * 128) / 128),
                               std::round(mapped.highlightShare * 128) / 128};
    if (rounded.peak == ratiosFor.peak && rounded.highlightShare == ratiosFor.highlightShare) return;
    const ToneCurve curve(rounded.peak, rounded.highlightShare);
    const auto ratio = [&](double light) { return light > 0 ? curve(light) / light : 1.0; };
    ratios = LightTable(-24, 6, 7, ratio);
    ratioPieces = PolynomialPieces::ofLight(-2, 2, ratio);
    ratiosFor = rounded;
}

void ToneMapper::render(const AVFrame& picture, const SourceLight& light, const PictureLight& mapped,
                        PixelBuffer& target, BandPool& pool, RowLoops loops) {
    prepare(mapped);
    const int64_t pairs = (target.height + 1) / 2;
    const int bands = static_cast<int>(std::min<int64_t>(pool.threads(), pairs));
    if (bandRows.size() < static_cast<size_t>(bands)) bandRows.resize(static_cast<size_t>(bands));
    const ToneRows rows{light, encoding, ratios, encodingPieces, ratioPieces, ratios.firstChange()};
    pool.run(bands, [&](int band) {
        renderPairs(picture, rows, target, static_cast<int>(pairs * band / bands),
                    static_cast<int>(pairs * (band + 1) / bands), bandRows[static_cast<size_t>(band)], loops);
    });
}

// Pairs firstPair to endPair - 1 of rows: each pair's two luma rows, then the
// chroma row between them.
void ToneMapper::renderPairs(const AVFrame& picture, const ToneRows& rows, PixelBuffer& target, int firstPair,
                             int endPair, BandRows& scratch, RowLoops loops) const {
    const int width = static_cast<int>(target.width), height = static_cast<int>(target.height);
    const int chromaHeight = (height + 1) / 2;
    scratch.chroma.resize(static_cast<size_t>(width) * 2);
    scratch.pairChroma.resize(static_cast<size_t>(width) * 4);
    float* cb = scratch.chroma.data();
    float* cr = scratch.chroma.data() + width;
    float* pairChroma = scratch.pairChroma.data();
    auto chromaRowOf = [&](int plane, int row) {
        return reinterpret_cast<const uint16_t*>(picture.data[plane] + std::clamp(row, 0, chromaHeight - 1) * picture.linesize[plane]);
    };
    for (int pair = firstPair; pair < endPair; ++pair) {
        const int rowsInPair = std::min(2, height - 2 * pair);
        for (int half = 0; half < rowsInPair; ++half) {
            const int row = 2 * pair + half, beyond = half == 0 ? pair - 1 : pair + 1;
            // Chroma rows lie between the two luma rows of their pair.
            chromaForRow(rows.light, chromaRowOf(1, pair), chromaRowOf(1, beyond), width, cb, loops);
            chromaForRow(rows.light, chromaRowOf(2, pair), chromaRowOf(2, beyond), width, cr, loops);
            const auto* luma = reinterpret_cast<const uint16_t*>(picture.data[0] + row * picture.linesize[0]);
            toneRow(rows, luma, cb, cr, width, target.planeAddress[0] + row * target.bytesPerRow[0],
                    pairChroma + half * 2 * width, loops);
        }
        chromaRow(pairChroma, rowsInPair == 2 ? pairChroma + 2 * width : pairChroma, width,
                  target.planeAddress[1] + pair * target.bytesPerRow[1], loops);
    }
}

}  // namespace media::av
