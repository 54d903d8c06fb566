#include "chroma_filters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "picture.h"

namespace bench {

namespace {

// The weight of a source sample at `distance` source pixels from a halved
// sample's position. Halving stretches each kernel to twice its width.
double kernel(Filter filter, double distance) {
    const double d = std::abs(distance) / 2.0;
    switch (filter) {
    case Filter::none: return distance == 0.0 ? 1.0 : 0.0;
    case Filter::box: return d < 0.5 ? 1.0 : 0.0;
    case Filter::triangle: return std::max(0.0, 1.0 - d);
    case Filter::bicubic: {
        // swscale's bicubic: Mitchell-Netravali with B = 0, C = 0.6.
        const double b = 0.0, c = 0.6;
        if (d < 1.0)
            return ((12 - 9 * b - 6 * c) * d * d * d + (-18 + 12 * b + 6 * c) * d * d + (6 - 2 * b)) / 6.0;
        if (d < 2.0)
            return ((-b - 6 * c) * d * d * d + (6 * b + 30 * c) * d * d + (-12 * b - 48 * c) * d + (8 * b + 24 * c)) /
                   6.0;
        return 0.0;
    }
    }
    return 0.0;
}

// The input samples and their weights for each output sample when `axis` halves
// (or keeps) a line of `inputs` samples into `outputs`; edges repeat the last sample.
struct Taps {
    std::vector<std::vector<std::pair<int, double>>> forOutput;
};

Taps taps(AxisChroma axis, int inputs, int outputs) {
    Taps result;
    for (int j = 0; j < outputs; ++j) {
        std::vector<std::pair<int, double>> weights;
        if (axis.filter == Filter::none) {
            weights.push_back({j, 1.0});
        } else {
            const double position = 2.0 * j + (axis.centred ? 0.5 : 0.0);
            double sum = 0;
            for (int i = static_cast<int>(position) - 5; i <= static_cast<int>(position) + 5; ++i) {
                const double w = kernel(axis.filter, i - position);
                if (w == 0) continue;
                weights.push_back({std::clamp(i, 0, inputs - 1), w});
                sum += w;
            }
            for (auto& weight : weights) weight.second /= sum;
        }
        result.forOutput.push_back(std::move(weights));
    }
    return result;
}

}  // namespace

std::vector<double> resampleChroma(const std::vector<double>& plane, const ChromaModel& model, int chromaWidth,
                                   int chromaHeight) {
    const Taps across = taps(model.horizontal, width, chromaWidth);
    const Taps down = taps(model.vertical, height, chromaHeight);
    std::vector<double> rows(static_cast<size_t>(chromaWidth) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < chromaWidth; ++x) {
            double sum = 0;
            for (auto [i, w] : across.forOutput[x]) sum += w * plane[static_cast<size_t>(y) * width + i];
            rows[static_cast<size_t>(y) * chromaWidth + x] = sum;
        }
    std::vector<double> out(static_cast<size_t>(chromaWidth) * chromaHeight);
    for (int y = 0; y < chromaHeight; ++y)
        for (int x = 0; x < chromaWidth; ++x) {
            double sum = 0;
            for (auto [i, w] : down.forOutput[y]) sum += w * rows[static_cast<size_t>(i) * chromaWidth + x];
            out[static_cast<size_t>(y) * chromaWidth + x] = sum;
        }
    return out;
}

}  // namespace bench
