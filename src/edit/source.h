#pragma once
// The facts about edit's source movie that the rest of the command works from,
// loaded from the asset in one task.
#include <optional>
#include <string>
#include <variant>

#include "media/asset.h"

struct Loaded {
    media::Track video;
    std::optional<media::Track> audio;
    media::MediaTime duration;
    media::FormatDescription fd;
    media::Size natural;
    media::AffineTransform transform;
    float fps = 0;
    int32_t timescale = 0;
    std::optional<media::FormatDescription> audioFD;
};

// The loads in their order, stopping at the first failure: the record, or the
// message to end with ("no picture in it" when there is no picture to edit: no
// picture track, or a sound file's cover; "the movie is encrypted (cenc)" when an
// entry of the picture or the sound track is protected).
std::variant<Loaded, std::string> loadSource(media::Asset& asset);
