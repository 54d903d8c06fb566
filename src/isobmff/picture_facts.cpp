/*
 * Condenses a video format description into a small value of codec name, bit depth, transfer,
 * Dolby Vision and alpha. The codec name is settled first because the Dolby Vision test and the
 * ProRes branch of the depth choice read it. Codec configuration records come from the nested
 * atoms map, the rest from the description's own extensions. No state is kept between calls apart
 * from constant tables.
 */
#include "isobmff/picture_facts.h"

#include <array>
#include <vector>

#include "blanks.h"
#include "isobmff/box.h"
#include "isobmff/parameter_sets.h"

namespace {

using media::Bytes;
using media::Extensions;

template <typename T>
const T* valueOf(const Extensions& extensions, std::string_view key) {
    // Null stands for both a missing key and a value of another type, so callers need one test.
    auto found = extensions.find(key);
    return found == extensions.end() ? nullptr : found->second.as<T>();
}

// The first source that applies wins: a configuration record outranks the codec name, which
// outranks the bits-per-component extension. A byte 17 of 0xFA in hvcC gives 2 + 8 = 10.
int64_t depthOf(const Extensions& extensions, const Extensions& atoms, const std::string& codec) {
    if (const Bytes* hvcC = valueOf<Bytes>(atoms, "hvcC"); hvcC && hvcC->size() >= 19) {
        // bitDepthLumaMinus8 sits in the low three bits of byte 17 of the record.
        return ((*hvcC)[17] & 7) + 8;
    }
    if (const Bytes* avcC = valueOf<Bytes>(atoms, "avcC"); avcC && avcC->size() >= 4) {
        // The record's own word first: High 4:4:4 Predictive, for one, is 8-bit as
        // often as not. The profile only guesses, for records whose parameter sets
        // cannot be read and that have no extension.
        if (const auto luma = avcCLumaBitDepth(ByteView(*avcC))) return *luma;
        const uint8_t profile = (*avcC)[1];
        return profile == 110 || profile == 122 || profile == 244 ? 10 : 8;
    }
    // The prefix also matches prores-4444-xq, so both 4444 kinds give 12 and the 422 kinds 10.
    if (codec.starts_with("prores")) return codec.starts_with("prores-4444") ? 12 : 10;
    // VP9 and AV1 depths arrive here: videoDescription stores what it reads from vpcC or av1C
    // under this key.
    if (const int64_t* bits = valueOf<int64_t>(extensions, media::extensionBitsPerComponent)) return *bits;
    return 8;
}

}  // namespace

std::string fourcc(uint32_t code) {
    const std::array<uint8_t, 4> bytes = {static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                                          static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    return decodeUTF8(bytes);
}

const std::map<std::string, std::string>& fourccNames() {
    static const std::map<std::string, std::string> names = {
        {"ap4x", "prores-4444-xq"}, {"ap4h", "prores-4444"},      {"apch", "prores-422-hq"},
        {"apcn", "prores-422"},     {"apcs", "prores-422-lt"},    {"apco", "prores-422-proxy"},
        {"avc1", "h264"},           {"avc3", "h264"},             {"hvc1", "hevc"},
        {"hev1", "hevc"},           {"dvh1", "dolby-vision"},     {"dvhe", "dolby-vision"},
        {"av01", "av1"},            {"vp09", "vp9"},              {"mp4v", "mpeg-4-visual"},
        {"jpeg", "jpeg"},           {"mjpg", "motion-jpeg"},      {"rle ", "quicktime-animation"},
    };
    return names;
}

PictureFacts pictureFacts(const media::FormatDescription& description) {
    const Extensions& extensions = description.extensions;
    static const Extensions none;
    const Extensions* atoms = nullptr;
    if (auto found = extensions.find(media::extensionSampleDescriptionExtensionAtoms); found != extensions.end())
        atoms = found->second.map();
    // From here on atoms is never null, so the lookups below need no check.
    if (!atoms) atoms = &none;

    PictureFacts facts;
    facts.fourcc = fourcc(description.subtype);
    const auto& names = fourccNames();
    auto name = names.find(facts.fourcc);
    // The lookup precedes trimming because the key "rle " includes its trailing space.
    facts.codec = name != names.end() ? name->second : std::string(trimBlanks(facts.fourcc));

    // A transfer stored as a plain integer code is not a string, so it ends as "sdr" too.
    const std::string* transfer = valueOf<std::string>(extensions, media::extensionTransferFunction);
    if (transfer && *transfer == media::transferFunctionHLG) facts.transfer = "hlg";
    else if (transfer && *transfer == media::transferFunctionPQ) facts.transfer = "pq";
    else facts.transfer = "sdr";

    facts.dolbyVision = facts.codec == "dolby-vision" || atoms->contains("dvcC") || atoms->contains("dvvC") ||
                        atoms->contains("dvwC");
    facts.bitDepth = depthOf(extensions, *atoms, facts.codec);

    const int64_t* depth = valueOf<int64_t>(extensions, media::extensionDepth);
    const bool* literalAlpha = valueOf<bool>(extensions, media::extensionContainsAlphaChannelLiteral);
    const bool* platformAlpha = valueOf<bool>(extensions, media::extensionContainsAlphaChannel);
    // Any one sign is enough: a false flag does not cancel a depth of 32.
    facts.alpha = (depth && *depth == 32) || (literalAlpha && *literalAlpha) || (platformAlpha && *platformAlpha);
    return facts;
}
