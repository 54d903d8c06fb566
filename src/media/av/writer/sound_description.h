#pragma once
// What a compressed sound track holds, from the format description a reader gives:
// for AAC, the codec configuration (the magic cookie, an AudioSpecificConfig) tells
// the rate, the channels and the frame length; the description's own rate and
// channel count stand in where the configuration does not say.
#include <string>

#include "media/av/base/handles.h"
#include "format_description.h"

namespace media::av {

// Fills parameters (which the caller owns and frees) for a track of hint's
// samples stored as they come; false with the reason in error.
bool describeStoredSound(const FormatDescription& hint, AVCodecParameters& parameters, std::string& error);

}  // namespace media::av
