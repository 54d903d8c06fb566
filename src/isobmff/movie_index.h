#pragma once
// Where the boxes a movie's loads use lie inside its movie box, found by walking box
// headers alone: the tables that grow with the movie's length (sample sizes, chunk
// offsets, sync samples) are stepped over, never read.
#include <cstdint>
#include <optional>
#include <vector>

#include "isobmff/file_boxes.h"

// A payload's place in the file.
struct Extent {
    int64_t from = 0, to = 0;
};

// The boxes of one 'trak' the loads use, each the first of its type on its path.
struct TrackIndex {
    std::optional<Extent> tkhd;
    std::optional<Extent> elst;  // edts/elst
    std::optional<Extent> mdhd;  // mdia/mdhd
    std::optional<Extent> hdlr;  // mdia/hdlr
    std::optional<Extent> stsd;  // mdia/minf/stbl/stsd
    std::optional<Extent> stts;  // mdia/minf/stbl/stts
};

struct MovieIndex {
    std::optional<Extent> mvhd;
    std::optional<Extent> mvex;
    std::vector<TrackIndex> tracks;  // in file order
};

// The index of the movie box whose payload lies between from and to. Boxes inside it
// end where they stop making sense, as boxes() does; absent only when the file could
// not be read.
std::optional<MovieIndex> indexMovie(FileWindow& window, int64_t from, int64_t to);
