/*
 * Records where selected payloads lie in the file, reading box headers only. walkChildren notes
 * the first child of each wanted type under one parent; indexTrack repeats that level by level
 * from trak down to stbl, and indexMovie runs it over the movie box and then over each trak. A box
 * that is not there leaves its Extent absent, while a failed read makes the whole index absent.
 */
#include "isobmff/movie_index.h"

#include <string_view>

namespace {

// Records the payload of the first child of each wanted type, and gives every child
// to each (when given); false when the file could not be read.
struct Wanted {
    std::string_view type;
    // Points at the caller's optional; one that is already filled is left alone.
    std::optional<Extent>* found;
};

bool walkChildren(FileWindow& window, Extent parent, std::initializer_list<Wanted> wanted,
                  const std::function<bool(const FileBox&)>& inside = {}) {
    bool ok = true;
    const Walk walk = walkBoxes(window, parent.from, parent.to, [&](const FileBox& box) {
        // Ends this level but is no failure: the walk then reports stopped, and ok is still true.
        if (box.cut) return false;
        for (const Wanted& w : wanted)
            if (box.type == w.type && !*w.found) *w.found = Extent{box.from, box.to()};
        if (inside && !inside(box)) ok = false;
        return ok;
    });
    return ok && walk != Walk::failed;
}

// The first child of that type, by its payload.
std::optional<Extent> firstChild(FileWindow& window, Extent parent, std::string_view type, bool& ok) {
    std::optional<Extent> found;
    // The walk stands before ok so that it runs even after an earlier failure, which still carries
    // through.
    ok = walkChildren(window, parent, {{type, &found}}) && ok;
    return found;
}

bool indexTrack(FileWindow& window, Extent trak, TrackIndex& track) {
    std::optional<Extent> edts, mdia;
    bool ok = walkChildren(window, trak, {{"tkhd", &track.tkhd}, {"edts", &edts}, {"mdia", &mdia}});
    if (edts) track.elst = firstChild(window, *edts, "elst", ok);
    if (!mdia) return ok;
    std::optional<Extent> minf;
    ok = walkChildren(window, *mdia, {{"mdhd", &track.mdhd}, {"hdlr", &track.hdlr}, {"minf", &minf}}) && ok;
    const auto stbl = minf ? firstChild(window, *minf, "stbl", ok) : std::nullopt;
    if (stbl) ok = walkChildren(window, *stbl, {{"stsd", &track.stsd}, {"stts", &track.stts}}) && ok;
    return ok;
}

}  // namespace

std::optional<MovieIndex> indexMovie(FileWindow& window, int64_t from, int64_t to) {
    MovieIndex movie;
    std::vector<Extent> traks;
    const bool ok = walkChildren(window, {from, to}, {{"mvhd", &movie.mvhd}, {"mvex", &movie.mvex}}, [&](const FileBox& box) {
        if (box.type == "trak") traks.push_back({box.from, box.to()});
        return true;
    });
    if (!ok) return std::nullopt;
    // Tracks are opened only after the outer walk, in the order found, which keeps them in file
    // order.
    for (const Extent& trak : traks) {
        TrackIndex& track = movie.tracks.emplace_back();
        if (!indexTrack(window, trak, track)) return std::nullopt;
    }
    return movie;
}
