#pragma once
// The headers of a movie (mvhd), a track (tkhd) and a track's media (mdhd, hdlr),
// version 0 and 1 alike.
#include <cstdint>
#include <optional>

#include "isobmff/box.h"

struct MovieHeader {
    uint32_t timescale = 0;
    uint64_t duration = 0;
    bool durationUnknown = false;  // 0 or all ones: the header does not say
};
std::optional<MovieHeader> movieHeader(ByteView mvhd);

struct TrackHeader {
    uint32_t trackID = 0;
    uint64_t duration = 0;  // movie time scale; 0 when unknown (all ones)
    int32_t matrix[9] = {};
    uint32_t width = 0, height = 0;  // 16.16
};
std::optional<TrackHeader> trackHeader(ByteView tkhd);

struct MediaHeader {
    uint32_t timescale = 0;
    uint64_t duration = 0;
};
std::optional<MediaHeader> mediaHeader(ByteView mdhd);

// The handler type of an hdlr payload ('vide', 'soun', ...); absent when it is too short.
std::optional<uint32_t> handlerType(ByteView hdlr);
