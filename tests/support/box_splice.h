#pragma once
// Rewriting the boxes of a movie that ffmpeg or GStreamer wrote, for the fixtures
// that need one box changed the way other writers' files have it: the way down to
// a box by its ancestors' types, and bytes put in the place of others with the size
// of every box around them mended. Meant for movies whose movie box follows their
// media, as those tools write them: a movie box that grows or shrinks there moves
// no sample.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "isobmff/box.h"

namespace box_splice {

// Boxes from the outermost in, each inside the one before; offsets in the file.
using Chain = std::vector<Box>;

inline ByteView viewOf(const std::string& file) { return {reinterpret_cast<const uint8_t*>(file.data()), file.size()}; }

inline uint32_t be32(const std::string& file, int64_t at) {
    return static_cast<uint32_t>(be(viewOf(file), at, 4));
}

inline void putBe32(std::string& file, int64_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) file[static_cast<size_t>(at + k)] = static_cast<char>(value >> (24 - 8 * k));
}

// The chain grown by the first box of that type inside its last box (the file's
// top level for an empty chain), from skip bytes into its payload on: 8 for an
// stsd's entries, 78 for the boxes of a visual sample entry.
inline std::optional<Chain> into(const std::string& file, Chain chain, std::string_view type, int64_t skip = 0) {
    const int64_t from = chain.empty() ? 0 : chain.back().from + skip;
    const int64_t to = chain.empty() ? static_cast<int64_t>(file.size()) : chain.back().to;
    for (const Box& box : boxes(viewOf(file), from, to)) {
        if (box.type != type) continue;
        chain.push_back(box);
        return chain;
    }
    return std::nullopt;
}

// The sample table of the first track whose handler is handler ("vide", "soun"):
// moov, trak, mdia, minf, stbl.
inline std::optional<Chain> sampleTable(const std::string& file, std::string_view handler) {
    const auto moov = into(file, {}, "moov");
    if (!moov) return std::nullopt;
    for (const Box& trak : boxes(viewOf(file), moov->back().from, moov->back().to)) {
        if (trak.type != "trak") continue;
        auto mdia = into(file, {moov->back(), trak}, "mdia");
        const auto hdlr = mdia ? into(file, *mdia, "hdlr") : std::nullopt;
        if (!hdlr || file.compare(static_cast<size_t>(hdlr->back().from + 8), 4, handler) != 0) continue;
        const auto minf = into(file, *mdia, "minf");
        return minf ? into(file, *minf, "stbl") : std::nullopt;
    }
    return std::nullopt;
}

// A whole box, header and all (an 8-byte header, as these writers give them).
inline std::string boxBytes(const std::string& file, const Box& box) {
    return file.substr(static_cast<size_t>(box.from - 8), static_cast<size_t>(box.to - box.from + 8));
}

// The removed bytes at at replaced by inserted, and the 32-bit size of each box of
// chain (which all hold that spot) mended to match.
inline void splice(std::string& file, const Chain& chain, int64_t at, int64_t removed, const std::string& inserted) {
    const auto change = static_cast<int64_t>(inserted.size()) - removed;
    for (const Box& box : chain) putBe32(file, box.from - 8, static_cast<uint32_t>(be32(file, box.from - 8) + change));
    file.replace(static_cast<size_t>(at), static_cast<size_t>(removed), inserted);
}

// Every chunk offset (stco) of every track moved by delta, for bytes put before
// the media.
inline void moveChunkOffsets(std::string& file, int64_t delta) {
    for (const char* handler : {"vide", "soun"}) {
        const auto stbl = sampleTable(file, handler);
        const auto stco = stbl ? into(file, *stbl, "stco") : std::nullopt;
        if (!stco) continue;
        const int64_t entries = stco->back().from + 8;
        for (uint32_t k = 0, count = be32(file, stco->back().from + 4); k < count; ++k)
            putBe32(file, entries + 4 * k, static_cast<uint32_t>(be32(file, entries + 4 * k) + delta));
    }
}

}  // namespace box_splice
