/*
 * Checks that a caller's '420v' buffer can hold its stated size, then fills it from a rendered
 * picture with three 8-bit planes, interleaving Cb and Cr and clamping both to video range. The
 * check has to come first, because the copy tests no pointer, stride or row count. Tagging ends
 * the copy, and stands alone for a tone-mapped picture, whose pixels are written elsewhere.
 */
#include "media/av/image/image_target.h"

#include <algorithm>

#include "media/av/base/pixel_pool.h"

namespace media::av {

bool imageTargetFits(const PixelBuffer& target, std::string& error) {
    if (target.pixelFormat != pixelFormat420v || target.planeCount != 2) {
        error = "the picture engine renders into '420v' buffers only";
        return false;
    }
    // Rounded up so an odd edge keeps its chroma: a width of 5 needs 3 pairs, 6 bytes a row, one
    // more than its luma.
    const int64_t chromaWidth = (target.width + 1) / 2, chromaHeight = (target.height + 1) / 2;
    const int64_t needBytes[2] = {target.width, chromaWidth * 2};
    const int64_t needRows[2] = {target.height, chromaHeight};
    bool fits = target.width >= 1 && target.height >= 1 && target.width <= 65536 && target.height <= 65536;
    // Stops at the first plane that fails, and looks at none when the size is out of range.
    for (int plane = 0; plane < 2 && fits; ++plane)
        fits = target.planeAddress[plane] && target.bytesPerRow[plane] >= needBytes[plane] &&
               target.planeRows[plane] >= needRows[plane];
    if (!fits) error = "the target buffer's planes do not hold its size";
    return fits;
}

namespace {

// Video range: the filters leave what lies beyond the tone curve's peak (light
// above the stated headroom, Lanczos overshoot at hard edges) above 235 or below
// 16, which an SDR display shows as nothing but clipped white or black anyway.
constexpr uint8_t lowest = 16, highestLuma = 235, highestChroma = 240;

uint8_t legal(uint8_t value, uint8_t highest) { return std::clamp(value, lowest, highest); }

}  // namespace

// The rendered planes must cover the target's size; each side steps by its own stride, so row
// padding is left untouched.
void fillImageTarget(const AVFrame& rendered, PixelBuffer& target) {
    for (int64_t row = 0; row < target.height; ++row) {
        const uint8_t* from = rendered.data[0] + row * rendered.linesize[0];
        uint8_t* to = target.planeAddress[0] + row * target.bytesPerRow[0];
        for (int64_t column = 0; column < target.width; ++column) to[column] = legal(from[column], highestLuma);
    }
    const int64_t chromaWidth = (target.width + 1) / 2, chromaHeight = (target.height + 1) / 2;
    for (int64_t row = 0; row < chromaHeight; ++row) {
        const uint8_t* cb = rendered.data[1] + row * rendered.linesize[1];
        const uint8_t* cr = rendered.data[2] + row * rendered.linesize[2];
        uint8_t* pairs = target.planeAddress[1] + row * target.bytesPerRow[1];
        for (int64_t column = 0; column < chromaWidth; ++column) {
            // Cb goes before Cr: column 3 fills bytes 6 and 7.
            pairs[2 * column] = legal(cb[column], highestChroma);
            pairs[2 * column + 1] = legal(cr[column], highestChroma);
        }
    }
    tagImageTarget(target);
}

// Replaces these three tags if already present and leaves other attachments as they were.
void tagImageTarget(PixelBuffer& target) {
    target.attachments[std::string(attachmentColorPrimaries)] = colorPrimaries709;
    target.attachments[std::string(attachmentTransferFunction)] = transferFunction709;
    target.attachments[std::string(attachmentYCbCrMatrix)] = yCbCrMatrix709;
}

}  // namespace media::av
