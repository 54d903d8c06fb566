// The descriptor chain of an esds: ES_Descriptor (tag 0x03), then its
// DecoderConfigDescriptor (0x04), then that one's DecoderSpecificInfo (0x05).
#include "isobmff/esds.h"

namespace {

constexpr uint8_t esDescriptorTag = 0x03, decoderConfigTag = 0x04, decoderSpecificInfoTag = 0x05;
constexpr int64_t decoderConfigFixedLength = 13;  // object type, stream type, buffer size, two bit rates

// One descriptor: a tag byte, then a length in up to four 7-bit groups, high bit set
// on all but the last.
struct Descriptor {
    uint8_t tag = 0;
    ByteView payload;
    int64_t end = 0;  // one past its last byte, in the bytes it was read from
};

// The descriptor at offset p. A length running past the bytes is cut to what is
// there: writers have been seen to count a descriptor's children wrongly, and the
// fields read from it are checked against its bytes one by one anyway.
std::optional<Descriptor> descriptorAt(ByteView bytes, int64_t p) {
    const auto size = static_cast<int64_t>(bytes.size());
    if (p < 0 || p >= size) return std::nullopt;
    Descriptor d;
    d.tag = bytes[static_cast<size_t>(p++)];
    uint64_t length = 0;
    for (int i = 0;; ++i) {
        if (i == 4 || p >= size) return std::nullopt;
        const uint8_t byte = bytes[static_cast<size_t>(p++)];
        length = (length << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) break;
    }
    const int64_t available = size - p;
    const auto taken = length < static_cast<uint64_t>(available) ? static_cast<int64_t>(length) : available;
    d.payload = bytes.subspan(static_cast<size_t>(p), static_cast<size_t>(taken));
    d.end = p + taken;
    return d;
}

// Where the ES descriptor's first child descriptor starts: after ES_ID, the flags
// byte and the optional fields the flags announce.
std::optional<int64_t> esChildrenAt(ByteView es) {
    const auto size = static_cast<int64_t>(es.size());
    if (size < 3) return std::nullopt;
    const uint8_t flags = es[2];
    int64_t p = 3;
    if (flags & 0x80) p += 2;  // streamDependenceFlag: dependsOn_ES_ID
    if (flags & 0x40) {        // URL_Flag: a counted URL
        if (p >= size) return std::nullopt;
        p += 1 + es[static_cast<size_t>(p)];
    }
    if (flags & 0x20) p += 2;  // OCRstreamFlag: OCR_ES_Id
    return p;
}

}  // namespace

std::optional<DecoderConfig> decoderConfig(ByteView esds) {
    const auto es = descriptorAt(esds, 4);  // after version and flags
    if (!es || es->tag != esDescriptorTag) return std::nullopt;
    const auto childrenAt = esChildrenAt(es->payload);
    if (!childrenAt) return std::nullopt;
    // The decoder configuration is the ES descriptor's first child.
    const auto config = descriptorAt(es->payload, *childrenAt);
    if (!config || config->tag != decoderConfigTag || config->payload.empty()) return std::nullopt;

    DecoderConfig result;
    result.objectType = config->payload[0];
    for (int64_t p = decoderConfigFixedLength;;) {
        const auto child = descriptorAt(config->payload, p);
        if (!child) break;
        if (child->tag == decoderSpecificInfoTag) {
            result.specificInfo = child->payload;
            break;
        }
        p = child->end;
    }
    return result;
}
