#include "media/av/image/render_graph.h"

#include <cstdio>

#include "media/av/base/error_text.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace media::av {

namespace {

// zscale takes colour tags as FFmpeg's own enum values; its range is zimg's
// (0 limited, 1 full).
std::string sourceOptions(const RenderPlan& plan) {
    char text[128];
    std::snprintf(text, sizeof text, "pin=%d:tin=%d:min=%d:rin=%d", plan.colour.primaries, plan.colour.transfer,
                  plan.colour.matrix, plan.range == AVCOL_RANGE_JPEG ? 1 : 0);
    return text;
}

std::string sizeOptions(const RenderPlan& plan) {
    return ":w=" + std::to_string(plan.targetWidth) + ":h=" + std::to_string(plan.targetHeight);
}

// BT.709 primaries, transfer and matrix, video range; Lanczos also for the chroma.
constexpr const char* bt709Options = ":f=lanczos:p=709:t=709:m=709:r=limited";

// zscale cuts a picture into bands of at least 64 rows, each with a zimg graph of
// its own that reads its part of the source as an active region. Where the
// graph only resizes planes of the same YCbCr, the bands give the bytes of one
// band at any count (measured: 1 to 16 bands, 4:2:0 and 4:2:2 sources, 8 and 10
// bits). Where it converts colour (another matrix, primaries or transfer, RGB,
// full range) the bands give other bytes (measured from BT.601 and from RGB into
// BT.709: each of 1, 2, 3, 4 and 8 bands its own), so that the picture would
// change with the cores the job runs on: such a graph runs as one band.
bool bandsGiveOneBandsBytes(const RenderPlan& plan) {
    if (plan.colour.matrix == AVCOL_SPC_RGB || plan.range != AVCOL_RANGE_MPEG) return false;
    if (plan.toneMap) return true;
    return plan.colour.primaries == AVCOL_PRI_BT709 && plan.colour.transfer == AVCOL_TRC_BT709 &&
           plan.colour.matrix == AVCOL_SPC_BT709;
}

// libavfilter's slices of a filter, as the bands of one pass of the graph's pool.
int runSlices(AVFilterContext* filter, avfilter_action_func* slice, void* argument, int* results, int slices) {
    auto& pool = *static_cast<BandPool*>(filter->graph->opaque);
    pool.run(slices, [&](int job) {
        const int result = slice(filter, argument, job, slices);
        if (results) results[job] = result;
    });
    return 0;
}

}  // namespace

std::string renderChain(const RenderPlan& plan) {
    if (plan.toneMap) {
        // Only the size changes here, in the source's own YCbCr at 16 bits: the
        // tone map that follows then works on the output's pixels, fewer than the
        // source's for the usual phone picture. An RGB picture is read into
        // BT.2020 YCbCr, which the tone map reads back.
        const bool rgb = plan.colour.matrix == AVCOL_SPC_RGB;
        return "zscale=" + sourceOptions(plan) + sizeOptions(plan) + ":f=lanczos:r=limited" + (rgb ? ":m=2020_ncl" : "");
    }
    // One pass: SDR values to BT.709 at the output size.
    const std::string npl = ":npl=" + std::to_string(static_cast<int>(referenceWhite));
    return "zscale=" + sourceOptions(plan) + npl + sizeOptions(plan) + bt709Options;
}

AVPixelFormat renderedFormat(const RenderPlan& plan) {
    return plan.toneMap ? AV_PIX_FMT_YUV420P16LE : AV_PIX_FMT_YUV420P;
}

bool RenderGraph::prepare(const RenderPlan& plan, std::string& error) {
    if (graph && plan == built) return true;
    graph.reset(avfilter_graph_alloc());
    source = sink = nullptr;
    if (!graph) {
        error = "out of memory";
        return false;
    }
    // Set before the first filter is added, as libavfilter asks: its own threads
    // would be another pool beside the job's, started anew with every graph.
    graph->nb_threads = bandsGiveOneBandsBytes(plan) ? pool.threads() : 1;
    graph->opaque = &pool;
    graph->execute = runSlices;
    char arguments[160];
    std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1",
                  plan.width, plan.height, plan.format);
    int status = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "picture", arguments,
                                              nullptr, graph.get());
    if (status >= 0)
        status = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "rendered", nullptr,
                                              nullptr, graph.get());
    const AVPixelFormat rendered = renderedFormat(plan);
    if (status >= 0)
        status = av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(&rendered), sizeof rendered,
                                AV_OPT_SEARCH_CHILDREN);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (status >= 0 && (!outputs || !inputs)) status = AVERROR(ENOMEM);
    if (status >= 0) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        status = avfilter_graph_parse_ptr(graph.get(), renderChain(plan).c_str(), &inputs, &outputs, nullptr);
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (status >= 0) status = avfilter_graph_config(graph.get(), nullptr);
    if (status < 0) {
        graph.reset();
        error = errorText("cannot set up the picture filters", status);
        return false;
    }
    built = plan;
    return true;
}

Frame RenderGraph::render(AVFrame& picture, std::string& error) {
    picture.pts = count++;
    int status = av_buffersrc_add_frame_flags(source, &picture, AV_BUFFERSRC_FLAG_KEEP_REF);
    Frame rendered = makeFrame();
    if (status >= 0 && !rendered) status = AVERROR(ENOMEM);
    if (status >= 0) status = av_buffersink_get_frame(sink, rendered.get());
    if (status < 0) {
        // A graph that failed halfway may hold a picture; the next one starts afresh.
        graph.reset();
        error = errorText("cannot render the picture", status);
        return nullptr;
    }
    return rendered;
}

}  // namespace media::av
