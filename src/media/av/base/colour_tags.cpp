#include "media/av/base/colour_tags.h"

#include <string_view>

namespace media::av {

namespace {

AVColorPrimaries primariesOf(std::string_view text) {
    if (text == "ITU_R_709_2") return AVCOL_PRI_BT709;
    if (text == "ITU_R_2020") return AVCOL_PRI_BT2020;
    if (text == "P3_D65") return AVCOL_PRI_SMPTE432;
    if (text == "SMPTE_C") return AVCOL_PRI_SMPTE170M;
    if (text == "EBU_3213") return AVCOL_PRI_BT470BG;
    return AVCOL_PRI_UNSPECIFIED;
}

AVColorTransferCharacteristic transferOf(std::string_view text) {
    if (text == transferFunction709) return AVCOL_TRC_BT709;
    if (text == transferFunctionSRGB) return AVCOL_TRC_IEC61966_2_1;
    if (text == transferFunctionPQ) return AVCOL_TRC_SMPTE2084;
    if (text == transferFunctionHLG) return AVCOL_TRC_ARIB_STD_B67;
    if (text == "Linear") return AVCOL_TRC_LINEAR;
    return AVCOL_TRC_UNSPECIFIED;
}

AVColorSpace matrixOf(std::string_view text) {
    if (text == "ITU_R_709_2") return AVCOL_SPC_BT709;
    // FFmpeg's BT470BG and SMPTE170M matrices have the same coefficients, so either tag converts
    // 601 pixels alike.
    if (text == "ITU_R_601_4") return AVCOL_SPC_BT470BG;
    if (text == "ITU_R_2020") return AVCOL_SPC_BT2020_NCL;
    if (text == "SMPTE_240M_1995") return AVCOL_SPC_SMPTE240M;
    return AVCOL_SPC_UNSPECIFIED;
}

// The view points into the map's own string, so it must be used before the map changes or goes
// away. A null map and a missing key both give an empty view.
std::string_view attachment(const std::map<std::string, std::string, std::less<>>* attachments,
                            std::string_view key) {
    if (!attachments) return {};
    auto found = attachments->find(key);
    return found == attachments->end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace

ColourTags colourTags(const std::optional<ColorProperties>& settings,
                      const std::map<std::string, std::string, std::less<>>* attachments) {
    if (settings)
        return {primariesOf(settings->primaries), transferOf(settings->transferFunction),
                matrixOf(settings->yCbCrMatrix)};
    return {primariesOf(attachment(attachments, attachmentColorPrimaries)),
            transferOf(attachment(attachments, attachmentTransferFunction)),
            matrixOf(attachment(attachments, attachmentYCbCrMatrix))};
}

ColourTags colourTags(const std::optional<ColorProperties>& settings, const AVFrame& frame) {
    if (settings) return colourTags(settings, nullptr);
    // Every encoder here takes luma and chroma: a picture stored as RGB (the identity
    // matrix) is converted to them, with the BT.709 matrix, and must say so. Kept as
    // it was, the tag would tell players to show the chroma planes as green and
    // magenta.
    const AVColorSpace matrix = frame.colorspace == AVCOL_SPC_RGB ? AVCOL_SPC_BT709 : frame.colorspace;
    return {frame.color_primaries, frame.color_trc, matrix};
}

}  // namespace media::av
