#pragma once
// A format description: what kind of samples a track holds (media type, a 32-bit
// subtype whose most significant byte is the first character) and an extensions
// map from text keys to values.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace media {

struct ExtensionValue;
using Extensions = std::map<std::string, ExtensionValue, std::less<>>;
using Bytes = std::vector<uint8_t>;

// One extension value: bool, integer, double, text, bytes or a nested map.
struct ExtensionValue {
    std::variant<bool, int64_t, double, std::string, Bytes, std::shared_ptr<const Extensions>> value;

    template <typename T>
    const T* as() const { return std::get_if<T>(&value); }
    const Extensions* map() const {
        auto nested = std::get_if<std::shared_ptr<const Extensions>>(&value);
        return nested && *nested ? nested->get() : nullptr;
    }
};

enum class MediaType { video, audio, other };

struct FormatDescription {
    MediaType mediaType = MediaType::other;
    uint32_t subtype = 0;
    Extensions extensions;
};

inline constexpr std::string_view extensionSampleDescriptionExtensionAtoms = "SampleDescriptionExtensionAtoms";

// The payload of the sample entry's child box of that type, as the extension atoms
// hold it; none when the entry has no such box or it is not bytes.
inline const Bytes* extensionAtom(const FormatDescription& description, std::string_view type) {
    const auto atoms = description.extensions.find(extensionSampleDescriptionExtensionAtoms);
    const Extensions* boxes = atoms == description.extensions.end() ? nullptr : atoms->second.map();
    if (!boxes) return nullptr;
    const auto found = boxes->find(type);
    return found == boxes->end() ? nullptr : found->second.as<Bytes>();
}

// Extension keys and values. Only equality of these texts matters.
inline constexpr std::string_view extensionTransferFunction = "TransferFunction";
inline constexpr std::string_view transferFunctionPQ = "SMPTE_ST_2084_PQ";
inline constexpr std::string_view transferFunctionHLG = "ITU_R_2100_HLG";
inline constexpr std::string_view transferFunction709 = "ITU_R_709_2";
inline constexpr std::string_view transferFunctionSRGB = "IEC_sRGB";
inline constexpr std::string_view extensionBitsPerComponent = "BitsPerComponent";
inline constexpr std::string_view extensionDepth = "Depth";
// Two alpha keys are consulted: the literal one some writers use, then the
// framework's own.
inline constexpr std::string_view extensionContainsAlphaChannelLiteral = "ContainsAlphaChannel";
inline constexpr std::string_view extensionContainsAlphaChannel = "FormatDescriptionContainsAlphaChannel";
// Sound: the codec's own configuration (for AAC the AudioSpecificConfig of the
// esds), the sample entry's rate (double) and channel count (integer).
inline constexpr std::string_view extensionMagicCookie = "MagicCookie";
inline constexpr std::string_view extensionSampleRate = "SampleRate";
inline constexpr std::string_view extensionChannelCount = "ChannelCount";

}  // namespace media
