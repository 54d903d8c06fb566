#pragma once
// zimg, which takes planar pixels only: either unpacked row by row as its graph
// asks for them (one pass over the picture), or all at once before. For targets
// with alpha, alpha is either zimg's own (which premultiplies) or widened by the
// unpacker beside the colour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <zimg.h>

#include "converter.h"
#include "targets.h"

namespace bench {

struct ZimgGraphFree {
    void operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }
};
struct AlignedFree {
    void operator()(void* memory) const { std::free(memory); }
};
using Aligned = std::unique_ptr<uint8_t, AlignedFree>;

class ZimgConverter : public Converter {
public:
    ZimgConverter(const Target& target, const uint8_t* pixels, bool rowByRow, bool zimgAlpha);
    void convert() override;

private:
    static int unpack(void* user, unsigned i, unsigned left, unsigned right);
    void unpackRow(unsigned y, unsigned left, unsigned right);

    const uint8_t* pixels;
    bool rowByRow;
    int planes;
    bool ourAlpha;
    uint8_t* alphaPlane = nullptr;
    ptrdiff_t alphaStride = 0;
    std::unique_ptr<zimg_filter_graph, ZimgGraphFree> graph;
    Aligned tmp;
    Aligned planar[4];
    ptrdiff_t planeStride = 0;
    unsigned mask = ZIMG_BUFFER_MAX;
    zimg_image_buffer_const in{};
    zimg_image_buffer out{};
};

}  // namespace bench
