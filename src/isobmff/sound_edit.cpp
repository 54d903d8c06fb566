#include "isobmff/sound_edit.h"

#include <cstring>

#include "isobmff/box.h"
#include "isobmff/movie_box.h"

namespace {

// The first box of that type, by value: the lists are built one level at a time
// and do not outlive the expression that asks.
std::optional<Box> first(const std::vector<Box>& list, std::string_view type) {
    for (const auto& box : list)
        if (box.type == type) return box;
    return std::nullopt;
}

}  // namespace

std::optional<SoundEdit> isoSound(const std::string& path) {
    // O_NONBLOCK keeps a path naming a FIFO from blocking the open; it changes
    // nothing for regular files.
    return isoSound(FileHandle(path, O_RDONLY | O_NONBLOCK));
}

std::optional<SoundEdit> isoSound(const FileHandle& file) {
    if (!file.valid()) return std::nullopt;
    const int64_t length = file.length();
    if (length < 8) return std::nullopt;
    const auto movie = findMovieBox(file, length);
    if (!movie || movie->size > movieBoxLimit) return std::nullopt;
    const auto payload = readMoviePayload(file, length, *movie);
    if (!payload) return std::nullopt;

    const ByteView bytes = payload->bytes();
    for (const Box& trak : boxes(bytes, 0, static_cast<int64_t>(bytes.size()))) {
        if (trak.type != "trak") continue;
        const auto trackChildren = boxes(bytes, trak.from, trak.to);
        const auto mdia = first(trackChildren, "mdia");
        if (!mdia) continue;
        const auto mediaChildren = boxes(bytes, mdia->from, mdia->to);
        const auto hdlr = first(mediaChildren, "hdlr");
        // Version and flags, then a 4-byte pre-defined field, then the handler type.
        if (!hdlr || hdlr->to - hdlr->from < 12) continue;
        if (std::memcmp(bytes.data() + hdlr->from + 8, "soun", 4) != 0) continue;

        const auto edts = first(trackChildren, "edts");
        const bool elst = edts && first(boxes(bytes, edts->from, edts->to), "elst");
        const bool mdhd = first(mediaChildren, "mdhd").has_value();
        return SoundEdit{elst && mdhd};
    }
    return std::nullopt;
}
