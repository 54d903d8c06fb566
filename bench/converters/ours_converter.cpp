#include "ours_converter.h"

#include "media/av/convert/rgb_to_yuv.h"
#include "picture.h"

namespace bench {

OursConverter::OursConverter(const Target& target, const uint8_t* pixels_, int threads) : pixels(pixels_) {
    if (!media::av::rgbToYuvWrites(target.format)) return;
    output = makeOutput(target.format);
    if (threads > 1) pool = std::make_unique<media::av::BandPool>(2);
    // Chroma between each pair of samples, filtered as swscale's bicubic
    // does (src/media/av/convert/rgb_to_yuv.cpp): across for 4:2:2; for 4:2:0 pairs
    // averaged across and the bicubic down.
    const bool halfHeightChroma = target.log2ChromaHeight > 0;
    if (target.log2ChromaWidth) chroma.horizontal = {halfHeightChroma ? Filter::box : Filter::bicubic, true};
    if (halfHeightChroma) chroma.vertical = {Filter::bicubic, true};
}

void OursConverter::convert() {
    if (!pool) {
        media::av::rgbToYuv(pixels, stride, media::av::ByteOrder::rgba, *output, 0, height);
        return;
    }
    const int middle = height / 2 / 2 * 2;
    pool->run(2, [&](int band) {
        media::av::rgbToYuv(pixels, stride, media::av::ByteOrder::rgba, *output, band == 0 ? 0 : middle,
                            band == 0 ? middle : height);
    });
}

}  // namespace bench
