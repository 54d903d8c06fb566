#pragma once
// The filter chain that brings a decoded picture to the output size with zscale
// (zimg, Lanczos): an SDR picture straight into 8-bit BT.709 video-range 4:2:0, an
// HDR one into 16-bit 4:2:0 of its own colours for the tone mapper. zscale cuts
// the picture into slices of rows, which the engine's pool runs, where the
// slices give the bytes of one (render_graph.cpp says where).
#include <string>

#include "media/av/base/band_pool.h"
#include "media/av/base/colour_tags.h"
#include "media/av/base/handles.h"

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace media::av {

// Reference white in cd/m²: linear light 1.0 is this bright, a source headroom of
// h has its peak at h × this.
inline constexpr double referenceWhite = 203;

// What a graph is built for; a picture that needs another plan needs another graph.
struct RenderPlan {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0, height = 0;
    ColourTags colour;  // how the source is read, every field specified
    AVColorRange range = AVCOL_RANGE_MPEG;
    int targetWidth = 0, targetHeight = 0;
    // PQ or HLG, rendered for the tone mapper.
    bool toneMap = false;

    bool operator==(const RenderPlan&) const = default;
};

struct FilterGraphRelease {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using FilterGraph = std::unique_ptr<AVFilterGraph, FilterGraphRelease>;

// The filter description of plan, from the source's pad to the sink's.
std::string renderChain(const RenderPlan& plan);
// What the sink gives: yuv420p, or yuv420p16le (video range) for the tone mapper.
AVPixelFormat renderedFormat(const RenderPlan& plan);

class RenderGraph {
public:
    // The graph's filters run their slices on pool, which outlives it.
    explicit RenderGraph(BandPool& pool_) : pool(pool_) {}

    // Builds the graph for plan unless the one in place was built for it.
    bool prepare(const RenderPlan& plan, std::string& error);
    // The picture rendered at the target size in renderedFormat, or nullptr with the reason
    // in error. The picture's timestamp is replaced by the graph's own count.
    Frame render(AVFrame& picture, std::string& error);
    // The plan of the graph in place (a default one before the first).
    const RenderPlan& plan() const { return built; }

private:
    BandPool& pool;
    FilterGraph graph;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    RenderPlan built;
    int64_t count = 0;
};

}  // namespace media::av
