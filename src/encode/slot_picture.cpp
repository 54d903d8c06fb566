/*
 * Builds the picture in one pass: the size and plane check first, then the plane addresses, the
 * tags, and last the storage whose deleter gives the slot back.
 */
#include "encode/slot_picture.h"

#include <memory>

std::optional<media::PixelBuffer> slotPicture(std::span<uint8_t> slot, const InputFormat& input, int64_t width,
                                              int64_t height, bool alpha, std::string_view transferFunction,
                                              std::function<void()> release) {
    // Tested before storage takes release, so a refusal leaves the slot with the caller.
    if (static_cast<int64_t>(slot.size()) < input.frameBytes || input.planes.empty() || input.planes.size() > 2)
        return std::nullopt;
    media::PixelBuffer picture;
    picture.pixelFormat = input.pixelFormat;
    picture.width = width;
    picture.height = height;
    picture.planeCount = static_cast<int>(input.planes.size());
    int64_t offset = 0;
    for (size_t p = 0; p < input.planes.size(); ++p) {
        picture.planeAddress[p] = slot.data() + offset;
        picture.bytesPerRow[p] = input.planes[p].rowBytes;
        picture.planeRows[p] = input.planes[p].rows;
        // Planes lie back to back: 1080 rows of 1920 bytes put the next plane at 2073600.
        offset += input.planes[p].rowBytes * input.planes[p].rows;
    }
    if (input.pixelFormat != media::pixelFormatRGBA) {
        picture.attachments[std::string(media::attachmentYCbCrMatrix)] = media::yCbCrMatrix709;
        picture.attachments[std::string(media::attachmentColorPrimaries)] = media::colorPrimaries709;
        picture.attachments[std::string(media::attachmentTransferFunction)] = transferFunction;
    }
    if (alpha) picture.attachments[std::string(media::attachmentAlphaChannelMode)] = media::alphaChannelModeStraight;
    // Owns no memory: the deleter ignores the pointer and only calls release, once the last copy
    // of the picture drops its share.
    picture.storage = std::shared_ptr<void>(slot.data(), [release = std::move(release)](void*) { release(); });
    return picture;
}
