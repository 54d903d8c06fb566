#pragma once
// The few facts about a video track's coding that probe and edit both need.
#include <cstdint>
#include <map>
#include <string>

#include "format_description.h"

struct PictureFacts {
    std::string fourcc;
    std::string codec;
    int64_t bitDepth = 8;
    std::string transfer = "sdr";  // "sdr", "pq" or "hlg"
    bool dolbyVision = false;
    bool alpha = false;

    bool operator==(const PictureFacts&) const = default;
};

// A 32-bit code as four characters, most significant byte first, decoded as UTF-8.
std::string fourcc(uint32_t code);

// Four-character code text to codec name, built once on first use.
const std::map<std::string, std::string>& fourccNames();

// The facts of one video format description. Never fails: whatever is missing or
// of an unexpected type falls back to a default.
PictureFacts pictureFacts(const media::FormatDescription& description);
