#include "isobmff/sample_descriptions.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "isobmff/av1_config.h"
#include "isobmff/esds.h"
#include "isobmff/hevc_headers.h"
#include "isobmff/type_code.h"
#include "isobmff/parameter_sets.h"
#include "isobmff/vp_config.h"

using media::ExtensionValue;
using media::Extensions;
using media::FormatDescription;
using media::MediaType;

namespace {

// A transfer characteristics code (ISO/IEC 23091-2) as the TransferFunction value:
// the framework's names where it has them, the code itself otherwise, nothing for
// the codes that say nothing.
std::optional<ExtensionValue> transferFunction(int characteristics) {
    switch (characteristics) {
        case 0: case 2: case 3: return std::nullopt;  // reserved, unspecified
        case 1: return ExtensionValue{std::string(media::transferFunction709)};
        case 13: return ExtensionValue{std::string(media::transferFunctionSRGB)};
        case 16: return ExtensionValue{std::string(media::transferFunctionPQ)};
        case 18: return ExtensionValue{std::string(media::transferFunctionHLG)};
        default: return ExtensionValue{int64_t{characteristics}};
    }
}

media::Bytes bytesOf(ByteView view) { return media::Bytes(view.begin(), view.end()); }

// The entry's child boxes by type (the first of each type), as payload bytes.
std::shared_ptr<const Extensions> extensionAtoms(ByteView entry, int64_t start) {
    auto atoms = std::make_shared<Extensions>();
    for (const Box& box : childrenOf(entry, start)) atoms->try_emplace(box.type, ExtensionValue{bytesOf(payloadOf(entry, box))});
    return atoms;
}

// Payload offsets of a visual sample entry.
constexpr int64_t visualWidthAt = 24, visualHeightAt = 26, visualDepthAt = 74, visualFixedLength = 78;

FormatDescription videoDescription(uint32_t type, ByteView entry) {
    FormatDescription description{MediaType::video, type, {}};
    Extensions& extensions = description.extensions;
    if (holds(entry, visualDepthAt, 2)) extensions.emplace(media::extensionDepth, ExtensionValue{static_cast<int64_t>(be(entry, visualDepthAt, 2))});
    if (sizeOf(entry) < visualFixedLength) return description;
    extensions.emplace(media::extensionSampleDescriptionExtensionAtoms, ExtensionValue{extensionAtoms(entry, visualFixedLength)});

    std::optional<int> transfer;
    bool fromColr = false;
    for (const Box& box : childrenOf(entry, visualFixedLength)) {
        const ByteView colr = payloadOf(entry, box);
        if (box.type != "colr" || !holds(colr, 0, 8)) continue;
        const auto kind = static_cast<uint32_t>(be(colr, 0, 4));
        if (kind != typeCode("nclx") && kind != typeCode("nclc")) continue;
        transfer = static_cast<int>(be(colr, 6, 2));
        fromColr = true;
        break;
    }
    std::optional<int64_t> bits;
    if (auto vpcC = child(entry, "vpcC", visualFixedLength); vpcC && vpConfig(*vpcC)) {
        const auto config = vpConfig(*vpcC);
        bits = config->bitDepth;
        if (!fromColr) transfer = config->transfer;
    } else if (auto av1C = child(entry, "av1C", visualFixedLength); av1C && av1CBitDepth(*av1C)) {
        bits = av1CBitDepth(*av1C);
        if (!fromColr) transfer = av1CTransfer(*av1C);
    } else if (!fromColr) {
        if (auto hvcC = child(entry, "hvcC", visualFixedLength)) transfer = hvcCTransfer(*hvcC);
        else if (auto avcC = child(entry, "avcC", visualFixedLength)) transfer = avcCTransfer(*avcC);
    }
    if (bits) extensions.emplace(media::extensionBitsPerComponent, ExtensionValue{*bits});
    // HEVC carries alpha as an auxiliary layer that its parameter sets declare; the
    // framework says so of such an entry.
    if (type == typeCode("hvc1") || type == typeCode("hev1"))
        if (auto hvcC = child(entry, "hvcC", visualFixedLength); hvcC && hevc::hvcCDeclaresAlphaLayer(*hvcC))
            extensions.emplace(media::extensionContainsAlphaChannel, ExtensionValue{true});
    if (transfer) {
        if (auto value = transferFunction(*transfer)) extensions.emplace(media::extensionTransferFunction, *value);
    }
    return description;
}

// The esds of a sound entry: among its children, or (QuickTime) inside its 'wave' box.
std::optional<ByteView> esdsOf(ByteView entry, int64_t childrenAt) {
    if (auto esds = child(entry, "esds", childrenAt)) return esds;
    if (auto wave = child(entry, "wave", childrenAt)) return child(*wave, "esds");
    return std::nullopt;
}

// The sound subtype the way the framework names it: PCM of every layout is linear
// PCM, and mp4a says which MPEG audio it carries.
uint32_t soundSubtype(uint32_t type, const std::optional<DecoderConfig>& config) {
    static constexpr uint32_t pcm[] = {typeCode("lpcm"), typeCode("sowt"), typeCode("twos"), typeCode("in24"), typeCode("in32"), typeCode("fl32"),
                                       typeCode("fl64"), typeCode("raw "), typeCode("ipcm"), typeCode("fpcm"), typeCode("NONE")};
    if (std::find(std::begin(pcm), std::end(pcm), type) != std::end(pcm)) return typeCode("lpcm");
    if (type == typeCode("Opus")) return typeCode("opus");
    if (type == typeCode("fLaC")) return typeCode("flac");
    if (type != typeCode("mp4a") || !config) return type;
    switch (config->objectType) {
        case 0x40: case 0x66: case 0x67: case 0x68: return typeCode("aac ");
        case 0x69: case 0x6B: return typeCode(".mp3");
        default: return type;
    }
}

// Payload offsets of a sound sample entry: the entry's own version, its channel count
// and 16.16 rate, and in a QuickTime version 2 entry the 64-bit float rate and the
// 32-bit channel count that replace them.
constexpr int64_t soundVersionAt = 8, soundChannelsAt = 16, soundRateAt = 24;
constexpr int64_t soundV2RateAt = 32, soundV2ChannelsAt = 40;

// The entry's rate and channel count, where it gives them. A zero says nothing: the
// fields of some writers' entries are left at zero, and the codec's own
// configuration then tells.
void addSoundLayout(ByteView entry, bool quickTimeVersion2, Extensions& extensions) {
    std::optional<double> rate;
    std::optional<uint64_t> channels;
    if (quickTimeVersion2) {
        if (holds(entry, soundV2RateAt, 8)) rate = std::bit_cast<double>(be(entry, soundV2RateAt, 8));
        if (holds(entry, soundV2ChannelsAt, 4)) channels = be(entry, soundV2ChannelsAt, 4);
    } else {
        if (holds(entry, soundRateAt, 4)) rate = static_cast<double>(be(entry, soundRateAt, 4)) / 65536.0;
        if (holds(entry, soundChannelsAt, 2)) channels = be(entry, soundChannelsAt, 2);
    }
    if (rate && std::isfinite(*rate) && *rate > 0) extensions.emplace(media::extensionSampleRate, ExtensionValue{*rate});
    if (channels && *channels > 0) extensions.emplace(media::extensionChannelCount, ExtensionValue{static_cast<int64_t>(*channels)});
}

FormatDescription soundDescription(uint32_t type, ByteView entry, int stsdVersion) {
    // The sound entry's fixed part is 28 bytes; QuickTime's versions 1 and 2 add 16
    // and 36 more (ISO's version 1 entries, in a version 1 stsd, add none).
    int64_t childrenAt = 28;
    uint64_t version = 0;
    if (holds(entry, soundVersionAt, 2) && stsdVersion == 0) {
        version = be(entry, soundVersionAt, 2);
        if (version == 1) childrenAt += 16;
        else if (version == 2) childrenAt += 36;
    }
    std::optional<DecoderConfig> config;
    if (auto esds = esdsOf(entry, childrenAt)) config = decoderConfig(*esds);
    FormatDescription description{MediaType::audio, soundSubtype(type, config), {}};
    Extensions& extensions = description.extensions;
    if (sizeOf(entry) >= childrenAt)
        extensions.emplace(media::extensionSampleDescriptionExtensionAtoms, ExtensionValue{extensionAtoms(entry, childrenAt)});
    if (config && config->specificInfo) extensions.emplace(media::extensionMagicCookie, ExtensionValue{bytesOf(*config->specificInfo)});
    addSoundLayout(entry, version == 2, extensions);
    return description;
}

}  // namespace

std::optional<std::vector<FormatDescription>> sampleDescriptions(ByteView stsd, MediaType type) {
    if (!holds(stsd, 0, 8)) return std::nullopt;
    const int stsdVersion = stsd[0];
    const uint64_t count = be(stsd, 4, 4);
    // Entries are boxes, so their number is bounded by the bytes the file holds.
    std::vector<FormatDescription> descriptions;
    int64_t entryStart = 8;
    for (const Box& box : childrenOf(stsd, 8)) {
        if (descriptions.size() >= count) break;
        const ByteView entry = payloadOf(stsd, box);
        const auto subtype = static_cast<uint32_t>(be(stsd, entryStart + 4, 4));
        entryStart = box.to;
        if (type == MediaType::video) descriptions.push_back(videoDescription(subtype, entry));
        else if (type == MediaType::audio) descriptions.push_back(soundDescription(subtype, entry, stsdVersion));
        else descriptions.push_back({type, subtype, {}});
    }
    return descriptions;
}

std::optional<EntrySize> firstVisualEntrySize(ByteView stsd) {
    if (!holds(stsd, 0, 8)) return std::nullopt;
    for (const Box& box : childrenOf(stsd, 8)) {
        const ByteView entry = payloadOf(stsd, box);
        if (!holds(entry, visualWidthAt, 4)) return std::nullopt;
        return EntrySize{static_cast<int64_t>(be(entry, visualWidthAt, 2)), static_cast<int64_t>(be(entry, visualHeightAt, 2))};
    }
    return std::nullopt;
}
