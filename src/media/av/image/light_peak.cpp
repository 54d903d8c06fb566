#include "media/av/image/light_peak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "media/av/image/light_bins.h"
#include "media/av/image/light_peak_vector.h"

namespace media::av {

namespace {

// Every eighth sample of every eighth row: some 32,000 samples of a 1080p picture,
// enough for the percentile, at a 64th of the tone map's own cost.
constexpr int gridStep = 8;
// A band of the measurement has at least this many of the grid's rows, some 70 us
// of work, so that a 1080p picture is measured in one band and a 2160p one in 3
// at most: each band more is a worker woken, whose CPU time is of the order of
// such a band's (measured on 1080p HLG pictures: 137 us of CPU a picture in one
// band, 187 to 197 in 3 on 4 threads, 271 to 276 in 8 on 8, for 33 to 47 us
// less wall time).
constexpr int minGridRowsPerBand = 68;
// Of the grid's samples, this share may lie above the peak: specks brighter than
// that clip rather than darken the whole picture.
constexpr double aboveShare = 0.001;
constexpr int binsPerOctave = LightBins::perOctave, binCount = LightBins::count;

// The first bin wholly above ToneCurve::highlightFrom.
const int highlightBin = 1 + static_cast<int>(std::ceil(std::log2(ToneCurve::highlightFrom) * binsPerOctave));

// The smoothed peak (in logarithm) follows the pictures' own with this time
// constant: a change has gone two thirds of the way after a quarter of a second
// (as the count of an eighth a picture did at 30 pictures a second).
constexpr double followSeconds = 0.25;
// A picture whose peak differs from the smoothed one by more than two octaves is
// taken as a cut to another scene.
constexpr double cutOctaves = 2;

using Histogram = std::array<int64_t, binCount>;

// The grid's samples of rows firstRow, firstRow + gridStep, ... below endRow,
// counted into histogram: a row's samples gathered first, their light in vectors
// as far as whole ones go and the rest one by one.
void countLight(const AVFrame& picture, const SourceLight& light, int firstRow, int endRow, Histogram& histogram) {
    const LightBins& binOf = lightBins();
    const int firstColumn = std::min(gridStep / 2, picture.width / 2);
    const int samples = (picture.width - firstColumn + gridStep - 1) / gridStep;
    std::vector<float> scratch(static_cast<size_t>(samples) * 4);
    float* y = scratch.data();
    float* blue = y + samples;
    float* red = blue + samples;
    float* brightest = red + samples;
    for (int row = firstRow; row < endRow; row += gridStep) {
        const auto* luma = reinterpret_cast<const uint16_t*>(picture.data[0] + row * picture.linesize[0]);
        const auto* cb = reinterpret_cast<const uint16_t*>(picture.data[1] + row / 2 * picture.linesize[1]);
        const auto* cr = reinterpret_cast<const uint16_t*>(picture.data[2] + row / 2 * picture.linesize[2]);
        for (int sample = 0, column = firstColumn; sample < samples; ++sample, column += gridStep) {
            y[sample] = luma[column];
            blue[sample] = (cb[column / 2] - 32768.0f) * light.chromaScale;
            red[sample] = (cr[column / 2] - 32768.0f) * light.chromaScale;
        }
        for (int sample = brightestLightVector(light, y, blue, red, samples, brightest); sample < samples; ++sample) {
            const auto rgb = light.light(y[sample], blue[sample], red[sample]);
            brightest[sample] = std::max({rgb[0], rgb[1], rgb[2]});
        }
        for (int sample = 0; sample < samples; ++sample) ++histogram[static_cast<size_t>(binOf(brightest[sample]))];
    }
}

}  // namespace

PictureLight measuredLight(const AVFrame& picture, const SourceLight& light, BandPool& pool) {
    // A picture smaller than the step still has its middle sample measured.
    const int firstRow = std::min(gridStep / 2, picture.height / 2);
    const int gridRows = (picture.height - firstRow + gridStep - 1) / gridStep;
    const int bands = std::clamp(gridRows / minGridRowsPerBand, 1, pool.threads());
    // Each band counts into its own histogram; counts add up alike in any order.
    std::vector<Histogram> bandHistograms(static_cast<size_t>(bands));
    pool.run(bands, [&](int band) {
        countLight(picture, light, firstRow + gridRows * band / bands * gridStep,
                   firstRow + gridRows * (band + 1) / bands * gridStep, bandHistograms[static_cast<size_t>(band)]);
    });
    Histogram histogram{};
    for (const Histogram& counted : bandHistograms)
        for (int bin = 0; bin < binCount; ++bin) histogram[static_cast<size_t>(bin)] += counted[static_cast<size_t>(bin)];
    int64_t count = 0;
    for (const int64_t inBin : histogram) count += inBin;
    PictureLight measured;
    const auto allowed = static_cast<int64_t>(aboveShare * static_cast<double>(count));
    int64_t above = 0;
    for (int bin = binCount - 1; bin > 0; --bin) {
        above += histogram[static_cast<size_t>(bin)];
        // The peak is the first bin from the top past the allowed count.
        if (above > allowed && measured.peak == 1) measured.peak = std::exp2(static_cast<double>(bin) / binsPerOctave);
        if (bin == highlightBin) measured.highlightShare = static_cast<double>(above) / static_cast<double>(std::max<int64_t>(count, 1));
    }
    return measured;
}

namespace {

// Between two pictures the light is taken to change evenly from the one to the
// next, and the smoothed light follows that as a first-order lag: the exact step
// of the lag over the gap. A picture's smoothed light thus depends on the time
// between pictures, not on their count, so a scene settles alike at 24 and at 60
// pictures a second.
double lagged(double smoothed, double from, double to, double gap) {
    const double x = gap / followSeconds;
    const double kept = std::exp(-x);
    // (1 − e^−x) / x, by its series where x is too small to divide by.
    const double rampShare = x > 1e-6 ? (1 - kept) / x : 1 - x / 2;
    return to + (smoothed - from) * kept - (to - from) * rampShare;
}

}  // namespace

PictureLight LightFollower::follow(const PictureLight& measured, double time) {
    const double logMeasured = std::log2(std::max(measured.peak, 1.0));
    // A picture that comes without a later time than the one before (a caller
    // that gives none) is taken as a thirtieth of a second after it.
    const double gap = time > lastTime && std::isfinite(time - lastTime) ? time - lastTime : 1.0 / 30;
    if (!started || std::abs(logMeasured - logPeak) > cutOctaves) {
        logPeak = logMeasured;
        highlightShare = measured.highlightShare;
    } else {
        logPeak = lagged(logPeak, last.peak, logMeasured, gap);
        highlightShare = lagged(highlightShare, last.highlightShare, measured.highlightShare, gap);
    }
    started = true;
    lastTime = time;
    last = {logMeasured, measured.highlightShare};
    return {std::exp2(logPeak), highlightShare};
}

}  // namespace media::av
