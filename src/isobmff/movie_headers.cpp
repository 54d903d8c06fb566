/*
 * Decodes header payloads whose field offsets depend on the version in their first byte. Version 1
 * widens the times and the duration to 64 bits, which moves what follows them. A payload of
 * another version, or too short for its own, gives an absent result.
 */
#include "isobmff/movie_headers.h"

namespace {

constexpr uint64_t allOnes32 = 0xFFFFFFFFull;

}  // namespace

std::optional<MovieHeader> movieHeader(ByteView mvhd) {
    if (!holds(mvhd, 0, 4)) return std::nullopt;
    if (mvhd[0] == 0 && holds(mvhd, 12, 8)) {
        const uint64_t duration = be(mvhd, 16, 4);
        // The raw duration is kept beside the flag, whereas trackHeader turns all ones into 0.
        return MovieHeader{static_cast<uint32_t>(be(mvhd, 12, 4)), duration, duration == 0 || duration == allOnes32};
    }
    if (mvhd[0] == 1 && holds(mvhd, 20, 12)) {
        const uint64_t duration = be(mvhd, 24, 8);
        return MovieHeader{static_cast<uint32_t>(be(mvhd, 20, 4)), duration, duration == 0 || duration == UINT64_MAX};
    }
    return std::nullopt;
}

std::optional<TrackHeader> trackHeader(ByteView tkhd) {
    if (!holds(tkhd, 0, 4)) return std::nullopt;
    TrackHeader header;
    int64_t rest = 0;
    if (tkhd[0] == 0 && holds(tkhd, 0, 84)) {
        header.trackID = static_cast<uint32_t>(be(tkhd, 12, 4));
        header.duration = be(tkhd, 20, 4);
        if (header.duration == allOnes32) header.duration = 0;
        // Offset just past the duration; from here on both versions share one layout.
        rest = 24;
    } else if (tkhd[0] == 1 && holds(tkhd, 0, 96)) {
        header.trackID = static_cast<uint32_t>(be(tkhd, 20, 4));
        header.duration = be(tkhd, 28, 8);
        if (header.duration == UINT64_MAX) header.duration = 0;
        rest = 36;
    } else {
        return std::nullopt;
    }
    // Version 0 has the matrix at 40, width at 76 and height at 80, ending at the 84 bytes checked
    // above; version 1 lies 12 bytes further on.
    const int64_t matrixAt = rest + 16;  // after reserved, layer, alternate group, volume
    // The narrowing to 32 bits brings back the sign: 0xFFFF0000 becomes -65536.
    for (int i = 0; i < 9; ++i) header.matrix[i] = static_cast<int32_t>(static_cast<uint32_t>(be(tkhd, matrixAt + 4 * i, 4)));
    header.width = static_cast<uint32_t>(be(tkhd, matrixAt + 36, 4));
    header.height = static_cast<uint32_t>(be(tkhd, matrixAt + 40, 4));
    return header;
}


std::optional<MediaHeader> mediaHeader(ByteView mdhd) {
    if (!holds(mdhd, 0, 4)) return std::nullopt;
    // Same offsets as in mvhd, but the duration is passed on as stored, all ones included.
    if (mdhd[0] == 0 && holds(mdhd, 12, 8)) return MediaHeader{static_cast<uint32_t>(be(mdhd, 12, 4)), be(mdhd, 16, 4)};
    if (mdhd[0] == 1 && holds(mdhd, 20, 12)) return MediaHeader{static_cast<uint32_t>(be(mdhd, 20, 4)), be(mdhd, 24, 8)};
    return std::nullopt;
}

std::optional<uint32_t> handlerType(ByteView hdlr) {
    // Version and flags, a pre-defined field, then the type.
    if (!holds(hdlr, 0, 12)) return std::nullopt;
    // The four characters are packed first byte highest, so 'vide' is 0x76696465.
    return static_cast<uint32_t>(be(hdlr, 8, 4));
}
