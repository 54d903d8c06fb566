#include "swscale_converter.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "picture.h"

namespace bench {

void SwsFree::operator()(SwsContext* context) const { sws_freeContext(context); }

SwscaleConverter::SwscaleConverter(const Target& target, const uint8_t* pixels_) : pixels(pixels_) {
    output = makeOutput(target.format);
    scaler.reset(sws_alloc_context());
    if (!output || !scaler) return;
    av_opt_set_int(scaler.get(), "srcw", width, 0);
    av_opt_set_int(scaler.get(), "srch", height, 0);
    av_opt_set_int(scaler.get(), "src_format", AV_PIX_FMT_RGBA, 0);
    av_opt_set_int(scaler.get(), "dstw", width, 0);
    av_opt_set_int(scaler.get(), "dsth", height, 0);
    av_opt_set_int(scaler.get(), "dst_format", target.format, 0);
    const bool halfHeightChroma = target.log2ChromaHeight > 0;
    av_opt_set_int(scaler.get(), "sws_flags", SWS_BICUBIC | (halfHeightChroma ? 0 : SWS_FULL_CHR_H_INP), 0);
    av_opt_set_int(scaler.get(), "threads", 1, 0);
    if (sws_init_context(scaler.get(), nullptr, nullptr) < 0) {
        output.reset();
        return;
    }
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709),
                             0, 0, 1 << 16, 1 << 16);
    // Chroma sits between luma samples (swscale's default). With full chroma
    // input it is filtered by the bicubic scaler; without, pairs across are
    // averaged as they are read and the bicubic scaler halves the height.
    if (target.log2ChromaWidth) chroma.horizontal = {halfHeightChroma ? Filter::box : Filter::bicubic, true};
    if (halfHeightChroma) chroma.vertical = {Filter::bicubic, true};
}

void SwscaleConverter::convert() {
    const uint8_t* source[4] = {pixels, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {static_cast<int>(stride), 0, 0, 0};
    sws_scale(scaler.get(), source, sourceStride, 0, height, output->data, output->linesize);
}

}  // namespace bench
