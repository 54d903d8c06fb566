// The picture engine of edit: each decoded picture through the render graph into
// a '420v' buffer tagged BT.709; an HDR picture is shrunk by the graph and tone
// mapped at the output size from its own measured peak. The graph, the tables
// and the smoothed peak are kept while pictures stay alike. The light
// measurement, the tone map and the scale (where its bands give one band's bytes)
// each run in bands of rows on one pool of threads, started with the engine and
// as many as the cores the job may use.
#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "media/av/image/image_source.h"
#include "media/av/image/image_target.h"
#include "media/av/image/light_peak.h"
#include "media/av/image/render_graph.h"
#include "media/av/image/source_light.h"
#include "media/av/image/tone_mapper.h"
#include "media/image.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

namespace media::av {

namespace {

bool zimgKnowsPrimaries(AVColorPrimaries primaries) {
    switch (primaries) {
    case AVCOL_PRI_BT709: case AVCOL_PRI_BT470M: case AVCOL_PRI_BT470BG: case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M: case AVCOL_PRI_FILM: case AVCOL_PRI_BT2020: case AVCOL_PRI_SMPTE428:
    case AVCOL_PRI_SMPTE431: case AVCOL_PRI_SMPTE432: case AVCOL_PRI_EBU3213:
        return true;
    default:
        return false;
    }
}

bool zimgKnowsTransfer(AVColorTransferCharacteristic transfer) {
    switch (transfer) {
    case AVCOL_TRC_BT709: case AVCOL_TRC_GAMMA22: case AVCOL_TRC_GAMMA28: case AVCOL_TRC_LINEAR:
    case AVCOL_TRC_LOG: case AVCOL_TRC_LOG_SQRT: case AVCOL_TRC_IEC61966_2_4: case AVCOL_TRC_IEC61966_2_1:
    case AVCOL_TRC_SMPTE2084: case AVCOL_TRC_ARIB_STD_B67:
        return true;
    default:
        return false;
    }
}

bool zimgKnowsMatrix(AVColorSpace matrix) {
    switch (matrix) {
    case AVCOL_SPC_BT709: case AVCOL_SPC_FCC: case AVCOL_SPC_BT470BG: case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M: case AVCOL_SPC_YCGCO: case AVCOL_SPC_BT2020_NCL: case AVCOL_SPC_BT2020_CL:
    case AVCOL_SPC_CHROMA_DERIVED_NCL: case AVCOL_SPC_CHROMA_DERIVED_CL: case AVCOL_SPC_ICTCP:
        return true;
    default:
        return false;
    }
}

// How the picture is read. A tone-mapped picture's transfer is the one the caller
// established for the movie; everything the picture leaves unstated (or states in
// a way zimg has no code for) takes the usual reading: BT.2020 for HDR, BT.709
// primaries and transfer for SDR, the BT.601 matrix up to 576 lines.
ColourTags sourceColour(const AVFrame& picture, bool rgb, const RenderRequest& request) {
    const bool hdr = request.toneMap && request.transfer != SourceTransfer::sdr;
    ColourTags colour{picture.color_primaries, picture.color_trc, picture.colorspace};
    if (hdr) colour.transfer = request.transfer == SourceTransfer::pq ? AVCOL_TRC_SMPTE2084 : AVCOL_TRC_ARIB_STD_B67;
    // BT.601 and the BT.2020 SDR curves are BT.709's curve: naming them alike spares a pass through linear light.
    if (colour.transfer == AVCOL_TRC_SMPTE170M || colour.transfer == AVCOL_TRC_BT2020_10 ||
        colour.transfer == AVCOL_TRC_BT2020_12 || !zimgKnowsTransfer(colour.transfer))
        colour.transfer = AVCOL_TRC_BT709;
    if (!zimgKnowsPrimaries(colour.primaries)) colour.primaries = hdr ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
    if (rgb) colour.matrix = AVCOL_SPC_RGB;
    else if (!zimgKnowsMatrix(colour.matrix))
        colour.matrix = hdr ? AVCOL_SPC_BT2020_NCL : picture.height <= 576 ? AVCOL_SPC_SMPTE170M : AVCOL_SPC_BT709;
    return colour;
}

RenderPlan renderPlan(const AVFrame& picture, const RenderRequest& request, int targetWidth, int targetHeight) {
    const auto format = static_cast<AVPixelFormat>(picture.format);
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
    const bool rgb = description && (description->flags & AV_PIX_FMT_FLAG_RGB);
    RenderPlan plan;
    plan.format = format;
    plan.width = picture.width;
    plan.height = picture.height;
    plan.colour = sourceColour(picture, rgb, request);
    plan.range = picture.color_range != AVCOL_RANGE_UNSPECIFIED ? picture.color_range
                 : rgb                                          ? AVCOL_RANGE_JPEG
                                                                : AVCOL_RANGE_MPEG;
    plan.targetWidth = targetWidth;
    plan.targetHeight = targetHeight;
    plan.toneMap = request.toneMap && request.transfer != SourceTransfer::sdr;
    return plan;
}

// The peak the picture is mapped from: its own measured and smoothed peak, never
// above the headroom it states or is given. A headroom of 1 or less, or none that
// is a number, leaves nothing to compress: the picture is clipped at reference white.
double mappedPeak(double smoothed, float headroom) {
    if (!(std::isfinite(headroom) && headroom > 1)) return 1;
    return std::min(smoothed, static_cast<double>(headroom));
}

class AvImageEngine final : public ImageEngine {
public:
    float contentHeadroom(const PixelBuffer& picture) override {
        const AVFrame* decoded = decodedFrame(picture);
        const AVFrameSideData* data =
            decoded ? av_frame_get_side_data(decoded, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL) : nullptr;
        if (!data || data->size < sizeof(AVContentLightMetadata)) return 0;
        const auto* level = reinterpret_cast<const AVContentLightMetadata*>(data->data);
        return static_cast<float>(level->MaxCLL / referenceWhite);
    }

    bool render(const PixelBuffer& source, const RenderRequest& request, PixelBuffer& target,
                std::string& error) override {
        // The request's factors are those of the output size over the source's
        // natural size, so the target's size says the same: the picture is
        // resampled to fill it, which also squares the pixels of an anamorphic one.
        if (!imageTargetFits(target, error)) return false;
        Frame rendered = renderedAt(source, request, static_cast<int>(target.width), static_cast<int>(target.height), error);
        if (!rendered) return false;
        if (!graph.plan().toneMap) {
            fillImageTarget(*rendered, target);
            return true;
        }
        const PictureLight smoothed = pictureLight.follow(measuredLight(*rendered, light, pool), request.time);
        toneMapper.render(*rendered, light, {mappedPeak(smoothed.peak, request.sourceHeadroom), smoothed.highlightShare},
                          target, pool);
        tagImageTarget(target);
        return true;
    }

    bool followLight(const PixelBuffer& source, const RenderRequest& request, int64_t width, int64_t height,
                     std::string& error) override {
        if (!request.toneMap || request.transfer == SourceTransfer::sdr) return true;
        if (width < 2 || height < 2 || width > INT32_MAX || height > INT32_MAX) {
            error = "the picture's size is out of range";
            return false;
        }
        // Measured as a shown picture is: at the output size, through the same graph.
        Frame rendered = renderedAt(source, request, static_cast<int>(width), static_cast<int>(height), error);
        if (!rendered) return false;
        pictureLight.follow(measuredLight(*rendered, light, pool), request.time);
        return true;
    }

private:
    // The picture through the render graph at width × height: shrunk, and for a
    // tone map still in its own light.
    Frame renderedAt(const PixelBuffer& source, const RenderRequest& request, int width, int height, std::string& error) {
        Frame picture = imageSource(source, error);
        if (!picture) return nullptr;
        const RenderPlan plan = renderPlan(*picture, request, width, height);
        if (!(plan == graph.plan())) startRun(plan);
        if (!graph.prepare(plan, error)) return nullptr;
        Frame rendered = graph.render(*picture, error);
        if (!rendered) return nullptr;
        if (rendered->width != width || rendered->height != height || rendered->format != renderedFormat(plan)) {
            error = "the picture filters rendered another size";
            return nullptr;
        }
        return rendered;
    }

    // Pictures of another plan are another source: their light is read anew and
    // their peak followed from scratch.
    void startRun(const RenderPlan& plan) {
        pictureLight.reset();
        if (plan.toneMap) {
            ColourTags colour = plan.colour;
            // The graph hands an RGB picture over as BT.2020 YCbCr.
            if (colour.matrix == AVCOL_SPC_RGB) colour.matrix = AVCOL_SPC_BT2020_NCL;
            light = sourceLight(colour, AVCOL_RANGE_MPEG);
        }
    }

    // First, so that it goes last: the graph's filters run their slices on it.
    // Started once for the job, as many threads as the cores the job may use.
    BandPool pool{usableCores()};
    RenderGraph graph{pool};
    SourceLight light;
    LightFollower pictureLight;
    ToneMapper toneMapper;
};

void silence(void*, int, const char*, va_list) {}

}  // namespace

}  // namespace media::av

extern "C" std::unique_ptr<media::ImageEngine> kestrumCreateImageEngine(std::string& error) {
    // Nothing may reach standard error: the libraries' own messages are dropped.
    av_log_set_callback(media::av::silence);
    for (const char* filter : {"buffer", "buffersink", "zscale", "format"}) {
        if (!avfilter_get_by_name(filter)) {
            error = std::string("this FFmpeg has no ") + filter + " filter";
            return nullptr;
        }
    }
    return std::make_unique<media::av::AvImageEngine>();
}
