#pragma once
// The colour texts of settings and buffer attachments as FFmpeg's colour enums.
#include <map>
#include <optional>
#include <string>

#include "media/av/base/handles.h"
#include "media/writer.h"

namespace media::av {

struct ColourTags {
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;

    bool operator==(const ColourTags&) const = default;
};

// The settings' colour properties decide when they are given; otherwise the
// buffer's attachments do, and texts that name nothing known stay unspecified.
ColourTags colourTags(const std::optional<ColorProperties>& settings,
                      const std::map<std::string, std::string, std::less<>>* attachments);

// The same choice for a decoded picture: the settings' colours when given, else
// the frame's own tags, with BT.709 in place of the identity (RGB) matrix.
ColourTags colourTags(const std::optional<ColorProperties>& settings, const AVFrame& frame);

}  // namespace media::av
