#pragma once
// Broken copies of real movies: a walk over the box tree finds the sample tables
// and the media data in the copy, and each mutator breaks one thing the way a
// damaged download or a careless muxer does. A mutator that finds nothing to break
// (a fragmented movie has no sample sizes in its movie box) gives nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "asset/movie_bytes.h"

namespace mutations {

using movie_bytes::Bytes;

struct BoxAt {
    std::string type;
    size_t from = 0;  // the box's first byte
    size_t body = 0;  // the first byte after its header
    size_t to = 0;    // one past its last byte
};

// The boxes that lie whole between from and to; the walk stops at the first box
// whose size does not fit.
std::vector<BoxAt> boxesIn(const Bytes& bytes, size_t from, size_t to);
std::optional<BoxAt> firstBox(const Bytes& bytes, const std::string& type);

// The sample tables of one track of the movie box.
struct TrackTables {
    std::string handler;  // "vide", "soun", ...
    std::optional<BoxAt> tkhd, stsz, stco, co64;
};
std::vector<TrackTables> trackTables(const Bytes& bytes);

// Sets entry i of the picture track's sample-size table to size(i, count) where that
// gives a value; nothing when the table keeps no entries.
std::optional<Bytes> withSampleSizes(const Bytes& movie,
                                     const std::function<std::optional<uint32_t>(uint32_t, uint32_t)>& size);
// Sets each chunk offset of the picture track (32 or 64 bits) to offset(i, count)
// where that gives a value.
std::optional<Bytes> withChunkOffsets(const Bytes& movie,
                                      const std::function<std::optional<uint64_t>(uint32_t, uint32_t)>& offset);
// The picture track's header claims a picture of width x height (whole pixels).
std::optional<Bytes> withNaturalSize(const Bytes& movie, uint16_t width, uint16_t height);
// Everything of indexed but its media data box, which comes from data instead.
std::optional<Bytes> withMediaDataOf(const Bytes& indexed, const Bytes& data);
// Where the picture track's chunks begin, in table order.
std::vector<uint64_t> pictureChunkOffsets(const Bytes& movie);
Bytes cutAt(const Bytes& movie, size_t length);
// count bytes at places the seed picks, each set to a value it picks.
Bytes withFlippedBytes(const Bytes& movie, uint32_t seed, int count);

}  // namespace mutations
