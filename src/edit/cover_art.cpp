/*
 * Tells a still-image sample entry from a moving one by its type code and, for 'mp4v', which can
 * carry either, by the object type in its esds atom.
 */
#include "edit/cover_art.h"

#include "isobmff/esds.h"
#include "isobmff/type_code.h"

namespace {

// The objectTypeIndication of JPEG still pictures (ISO/IEC 14496-1's table).
constexpr uint8_t jpegObjectType = 0x6C;

}  // namespace

bool isStillImageEntry(const media::FormatDescription& picture) {
    const uint32_t type = picture.subtype;
    if (type == typeCode("jpeg") || type == typeCode("png ") || type == typeCode("bmp ")) return true;
    if (type != typeCode("mp4v")) return false;
    const media::Bytes* esds = media::extensionAtom(picture, "esds");
    const auto config = esds ? decoderConfig(ByteView(*esds)) : std::nullopt;
    // An 'mp4v' entry without a readable esds counts as moving pictures.
    return config && config->objectType == jpegObjectType;
}
