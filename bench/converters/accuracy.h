#pragma once
// One conversion compared with the double-precision reference, in output code
// values: luma and alpha everywhere, chroma against the reference sited and
// filtered as the contender does, away from the picture's edges, where each
// library treats its border in its own way.
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "chroma_filters.h"
#include "reference.h"
#include "targets.h"

namespace bench {

// Chroma is compared this many luma pixels away from every edge of the picture.
constexpr int chromaBorder = 8;

struct ErrorStats {
    double max = 0, meanAbsolute = 0, bias = 0;
};

struct Accuracy {
    ErrorStats luma, chroma, alpha;  // alpha only for targets with alpha
};

Accuracy measure(const AVFrame& out, const Target& target, const std::vector<uint8_t>& pixels,
                 const Reference& reference, const ChromaModel& model);

}  // namespace bench
