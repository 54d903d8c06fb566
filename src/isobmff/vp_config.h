#pragma once
// What a VP8/VP9 movie's configuration record (vpcC) says of its pictures.
#include <cstdint>
#include <optional>

#include "isobmff/box.h"

struct VpConfig {
    int64_t bitDepth = 8;
    std::optional<int> transfer;  // the transfer characteristics code, when the record has one
};

// Absent when the payload is shorter than the fields read.
std::optional<VpConfig> vpConfig(ByteView vpcC);
