#include "encode/picture_fill.h"

#include <bit>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little,
              "the reorder reads pixels as little-endian 32-bit words");

// Four pixels at a time as one vector of 32-bit words; the compiler lowers it to
// whatever vector unit the target has (an SSE2 register on baseline x86-64).
using Pixels4 = uint32_t __attribute__((vector_size(16)));

// A pixel R, G, B, A read little-endian is the word A<<24 | B<<16 | G<<8 | R;
// swapping the low and third bytes gives B, G, R, A.
template <typename Words>
inline Words reorder(Words rgba, uint32_t alphaMask) {
    return (rgba & 0xFF00FF00u) | ((rgba & 0xFFu) << 16) | ((rgba >> 16) & 0xFFu) | alphaMask;
}

void reorderRow(const uint8_t* source, uint8_t* destination, int64_t pixels, uint32_t alphaMask) {
    int64_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        Pixels4 v;
        std::memcpy(&v, source + i * 4, sizeof v);
        const Pixels4 out = reorder(v, alphaMask);
        std::memcpy(destination + i * 4, &out, sizeof out);
    }
    for (; i < pixels; ++i) {
        uint32_t v;
        std::memcpy(&v, source + i * 4, 4);
        const uint32_t out = reorder(v, alphaMask);
        std::memcpy(destination + i * 4, &out, 4);
    }
}

bool holds(const media::PixelBuffer& buffer, int plane, const Plane& need) {
    return plane < buffer.planeCount && buffer.planeAddress[plane] != nullptr &&
           buffer.bytesPerRow[plane] >= need.rowBytes && buffer.planeRows[plane] >= need.rows;
}

}  // namespace

void copyRGBAToBGRA(const uint8_t* source, int64_t width, int64_t height, uint8_t* destination,
                    int64_t destinationStride, bool keepAlpha) {
    const uint32_t alphaMask = keepAlpha ? 0u : 0xFF000000u;
    const int64_t rowBytes = width * 4;
    if (destinationStride == rowBytes) {
        reorderRow(source, destination, width * height, alphaMask);
        return;
    }
    for (int64_t r = 0; r < height; ++r)
        reorderRow(source + r * rowBytes, destination + r * destinationStride, width, alphaMask);
}

void copyPlane(const uint8_t* source, const Plane& plane, uint8_t* destination, int64_t destinationStride) {
    if (destinationStride == plane.rowBytes) {
        std::memcpy(destination, source, static_cast<size_t>(plane.rowBytes * plane.rows));
        return;
    }
    for (int64_t r = 0; r < plane.rows; ++r)
        std::memcpy(destination + r * destinationStride, source + r * plane.rowBytes,
                    static_cast<size_t>(plane.rowBytes));
}

bool fillPixelBuffer(media::PixelBuffer& buffer, std::span<const uint8_t> slot, const InputFormat& input,
                     int64_t width, int64_t height, bool alpha, std::string_view transferFunction) {
    if (static_cast<int64_t>(slot.size()) < input.frameBytes) return false;
    // nv12 has a plane of its own per plane of the input; the one-plane layouts
    // fill the buffer's first plane.
    for (size_t p = 0; p < input.planes.size(); ++p)
        if (!holds(buffer, static_cast<int>(p), input.planes[p])) return false;

    buffer.lockBaseAddress();
    if (input.pixelFormat == pixelFormatBGRA) {
        copyRGBAToBGRA(slot.data(), width, height, buffer.planeAddress[0], buffer.bytesPerRow[0], alpha);
    } else {
        const uint8_t* source = slot.data();
        for (size_t p = 0; p < input.planes.size(); ++p) {
            copyPlane(source, input.planes[p], buffer.planeAddress[p], buffer.bytesPerRow[p]);
            source += input.planes[p].rowBytes * input.planes[p].rows;
        }
        buffer.attachments[std::string(media::attachmentYCbCrMatrix)] = media::yCbCrMatrix709;
        buffer.attachments[std::string(media::attachmentColorPrimaries)] = media::colorPrimaries709;
        buffer.attachments[std::string(media::attachmentTransferFunction)] = transferFunction;
    }
    buffer.unlockBaseAddress();
    if (alpha) buffer.attachments[std::string(media::attachmentAlphaChannelMode)] = media::alphaChannelModeStraight;
    return true;
}
