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

// The tone curve is FFmpeg's Reinhard, x / (x + 1) scaled so that the headroom
// lands on reference white: its slope at black is (h + 1) / h, within 2% of 1 for
// the usual headrooms, so shadows and mid-tones keep their SDR levels while every
// step above reference white is compressed and still shows. On the HDR phone
// pictures tried, Hable left whites grey (a 1000 cd/m² picture peaked at luma 199
// with the PQ default headroom) and darkened shadows with its toe; Möbius kept
// everything below 0.3 untouched and squeezed clouds into a flat band near white.
// A bigger headroom lowers the scale (h + 1) / h, so mid-tones darken with it.
// Desaturation stays off: tonemap scales the three channels together, so hues hold.
constexpr const char* toneCurve = "reinhard:param=0.5:desat=0";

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

}  // namespace

// zimg reads PQ and HLG as display light (HLG through its system gamma for a
// 1000 cd/m² display), scaled by npl so that 1.0 is reference white, and writes
// BT.709 through the inverse of BT.1886, the way an SDR display shows light: so
// the PQ default headroom of 49.3 is 10000 cd/m², the HLG one of 4.93 its peak.
std::string renderChain(const RenderPlan& plan) {
    char peak[64];
    std::snprintf(peak, sizeof peak, "%.9g", plan.headroom);
    const std::string npl = ":npl=" + std::to_string(static_cast<int>(referenceWhite));
    if (!plan.toneMap || plan.headroom <= 1)
        // One pass: HDR values above reference white are clipped, SDR values pass.
        return "zscale=" + sourceOptions(plan) + npl + sizeOptions(plan) + bt709Options;
    // Shrink before the float stages so that they work on fewer pixels; enlarge
    // after them for the same reason.
    const bool shrinks = int64_t{plan.targetWidth} * plan.targetHeight < int64_t{plan.width} * plan.height;
    const std::string linear = "zscale=" + sourceOptions(plan) + npl + (shrinks ? sizeOptions(plan) : "") +
                               ":f=lanczos:p=709:t=linear,format=gbrpf32le";
    const std::string toneMap = std::string("tonemap=") + toneCurve + ":peak=" + peak;
    const std::string render = std::string("zscale=") + (shrinks ? "" : sizeOptions(plan).substr(1) + ":") +
                               (bt709Options + 1);
    return linear + "," + toneMap + "," + render;
}

bool RenderGraph::prepare(const RenderPlan& plan, std::string& error) {
    if (graph && plan == built) return true;
    graph.reset(avfilter_graph_alloc());
    source = sink = nullptr;
    if (!graph) {
        error = "out of memory";
        return false;
    }
    char arguments[160];
    std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1",
                  plan.width, plan.height, plan.format);
    int status = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "picture", arguments,
                                              nullptr, graph.get());
    if (status >= 0)
        status = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "rendered", nullptr,
                                              nullptr, graph.get());
    const AVPixelFormat rendered = AV_PIX_FMT_YUV420P;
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
