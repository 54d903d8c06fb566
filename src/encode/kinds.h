#pragma once
// The kinds of movie encode writes: which codec, which encoder profile, whether
// the encoder is rate-controlled and whether --alpha means anything.
#include <optional>
#include <string_view>

#include "media/writer.h"

using media::ProfileLevel;
using media::VideoCodec;

struct Kind {
    std::string_view name;
    VideoCodec codec;
    ProfileLevel profileLevel;       // the profile property of the kind, if any
    bool rateControlled;
    bool alphaHonoured;
    double alphaQuality = 0;         // the alpha's quality from 0 to 1, where it has its own; else 0
};

// The kind named exactly (case-sensitive), or none.
const Kind* findKind(std::string_view name);

// ProRes kinds get linear PCM sound, the others AAC.
bool soundIsLinearPCM(std::string_view kindName);
