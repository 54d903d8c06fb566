#pragma once
// How a contender sites and filters its chroma when it halves it, and the
// reference's full-resolution chroma resampled the same way, so that each
// contender's chroma is measured against what its own filter should give.
#include <vector>

namespace bench {

enum class Filter { none, box, triangle, bicubic };

// One axis: kept (Filter::none) or halved with `filter`.
struct AxisChroma {
    Filter filter = Filter::none;
    bool centred = false;  // between the two luma samples, else on the first (cosited)
};

struct ChromaModel {
    AxisChroma horizontal, vertical;
};

// A picture-sized plane of the reference (Cb or Cr) brought to
// chromaWidth x chromaHeight as `model` says; edges repeat the last sample.
std::vector<double> resampleChroma(const std::vector<double>& plane, const ChromaModel& model, int chromaWidth,
                                   int chromaHeight);

}  // namespace bench
