/*
 * Finds the first top-level moov by its header and, in a separate step, reads the payload that the
 * resulting MovieBox describes.
 */
#include "isobmff/movie_box.h"

#include <algorithm>
#include <new>

#include "isobmff/file_boxes.h"

std::optional<MovieBox> findMovieBox(const FileHandle& file, int64_t length) {
    std::optional<MovieBox> movie;
    FileWindow window(file, length, 16);  // the headers alone, never media data
    walkBoxes(window, 0, length, [&](const FileBox& box) {
        if (box.type == "moov") movie = MovieBox{box.offset, box.size, box.from - box.offset};
        // Stops at the moov before its cut flag matters, so one running past the end is still
        // returned.
        return !movie;
    });
    return movie;
}

std::optional<MoviePayload> readMoviePayload(const FileHandle& file, int64_t length, const MovieBox& box) {
    const int64_t start = box.offset + box.header;
    const int64_t wanted = std::min(box.size - box.header, length - start);
    if (wanted <= 0) return std::nullopt;
    MoviePayload payload;
    try {
        payload.data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(wanted));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const int64_t got = file.readAt(start, {payload.data.get(), static_cast<size_t>(wanted)});
    // A short read is accepted, and size records only the bytes that arrived.
    if (got <= 0) return std::nullopt;
    payload.size = static_cast<size_t>(got);
    return payload;
}
