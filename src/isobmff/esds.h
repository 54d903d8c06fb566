#pragma once
// The MPEG-4 elementary stream descriptor ('esds'): the chain of descriptors that
// says which MPEG audio or video a sample entry carries and how its decoder is set up.
#include <cstdint>
#include <optional>

#include "isobmff/box.h"

struct DecoderConfig {
    uint8_t objectType = 0;  // objectTypeIndication: 0x40 is MPEG-4 audio (AAC), 0x6B MP3, ...
    // The DecoderSpecificInfo bytes (for AAC the AudioSpecificConfig); absent when the
    // configuration carries none. A view into the esds payload given.
    std::optional<ByteView> specificInfo;
};

// The DecoderConfigDescriptor of an esds payload (version and flags first). Absent
// when the ES descriptor or the decoder configuration that must follow it cannot be read.
std::optional<DecoderConfig> decoderConfig(ByteView esds);
