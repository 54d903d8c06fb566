/*
 * Picks one of three libyuv conversions by the target's alpha and chroma height, ignoring its
 * depth. The constructor and convert() must take the same branches, since the planes written have
 * to fit the frame allocated.
 */
#include "libyuv_converter.h"

#include <libyuv.h>

#include "picture.h"

namespace bench {

LibyuvConverter::LibyuvConverter(const Target& target_, const uint8_t* pixels_) : target(target_), pixels(pixels_) {
    // Keeps the output from being measured: its 8-bit frame need not have the target's format.
    givesRequiredResult = false;
    if (target.alpha) {
        output = makeOutput(AV_PIX_FMT_YUVA444P);
        note = "ARGBToI444 + ARGBExtractAlpha: BT.601, 8-bit";
    } else if (target.log2ChromaHeight) {
        output = makeOutput(AV_PIX_FMT_YUV420P);
        note = "ABGRToI420: BT.601, 8-bit";
    } else {
        output = makeOutput(AV_PIX_FMT_YUV422P);
        note = "ARGBToI422 (reads B,G,R,A): BT.601, 8-bit";
    }
}

void LibyuvConverter::convert() {
    AVFrame& o = *output;
    const int s = static_cast<int>(stride);
    if (target.alpha) {
        libyuv::ARGBToI444(pixels, s, o.data[0], o.linesize[0], o.data[1], o.linesize[1], o.data[2], o.linesize[2],
                           width, height);
        libyuv::ARGBExtractAlpha(pixels, s, o.data[3], o.linesize[3], width, height);
    } else if (target.log2ChromaHeight) {
        // libyuv names formats from the high byte of a little-endian word, so its ABGR is R, G, B,
        // A in memory.
        libyuv::ABGRToI420(pixels, s, o.data[0], o.linesize[0], o.data[1], o.linesize[1], o.data[2], o.linesize[2],
                           width, height);
    } else {
        libyuv::ARGBToI422(pixels, s, o.data[0], o.linesize[0], o.data[1], o.linesize[1], o.data[2], o.linesize[2],
                           width, height);
    }
}

}  // namespace bench
