#include "media/av/tone_mapper.h"

#include <algorithm>
#include <cmath>

#include "media/av/tone_curve.h"
#include "media/av/tone_rows.h"

namespace media::av {

void ToneMapper::prepare(double peak) {
    if (encoding.data() == nullptr)
        // The inverse of BT.1886 (gamma 2.4), as the picture will be shown.
        encoding = LightTable(-24, 1, 8, [](double light) { return std::pow(std::min(light, 1.0), 1 / 2.4); });
    // Peaks a 128th of an octave apart share a table, rounded up so that nothing
    // at or below the peak is clipped: the smoothed peak moves a little with every
    // picture, and a table costs some 4,000 curve evaluations.
    const double rounded = std::exp2(std::ceil(std::log2(std::max(peak, 1.0)) * 128) / 128);
    if (rounded == ratioPeak) return;
    const ToneCurve curve(rounded);
    ratios = LightTable(-24, 6, 7, [&](double light) { return light > 0 ? curve(light) / light : 1.0; });
    ratioPeak = rounded;
}

void ToneMapper::render(const AVFrame& picture, const SourceLight& light, double peak, PixelBuffer& target) {
    prepare(peak);
    const int width = static_cast<int>(target.width), height = static_cast<int>(target.height);
    const int chromaWidth = (width + 1) / 2;
    sums.resize(static_cast<size_t>(chromaWidth) * 3);
    const ToneRows rows{light, encoding, ratios};
    for (int pair = 0; pair < (height + 1) / 2; ++pair) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        const auto* cb = reinterpret_cast<const uint16_t*>(picture.data[1] + pair * picture.linesize[1]);
        const auto* cr = reinterpret_cast<const uint16_t*>(picture.data[2] + pair * picture.linesize[2]);
        const int rowsInPair = std::min(2, height - 2 * pair);
        for (int row = 2 * pair; row < 2 * pair + rowsInPair; ++row) {
            const auto* luma = reinterpret_cast<const uint16_t*>(picture.data[0] + row * picture.linesize[0]);
            toneRow(rows, luma, cb, cr, width, target.planeAddress[0] + row * target.bytesPerRow[0], sums.data());
        }
        chromaRow(sums.data(), width, rowsInPair, target.planeAddress[1] + pair * target.bytesPerRow[1]);
    }
}

}  // namespace media::av
