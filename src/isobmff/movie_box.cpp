#include "isobmff/movie_box.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "isobmff/box.h"

std::optional<MovieBox> findMovieBox(const FileHandle& file, int64_t length) {
    int64_t offset = 0;
    while (true) {
        std::array<uint8_t, 16> header{};
        const int64_t got = file.readAt(offset, header);
        if (got < 8) return std::nullopt;
        const ByteView bytes(header.data(), static_cast<size_t>(got));
        int64_t size = static_cast<int64_t>(be(bytes, 0, 4));
        int64_t headerLength = 8;
        if (size == 0) {
            size = length - offset;
        } else if (size == 1) {
            if (got < 16) return std::nullopt;
            const uint64_t large = be(bytes, 8, 8);
            // A size beyond the signed range would run past the end of any file.
            if (large < 16 || large > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
            size = static_cast<int64_t>(large);
            headerLength = 16;
        } else if (size < 8) {
            return std::nullopt;
        }
        if (std::memcmp(header.data() + 4, "moov", 4) == 0) return MovieBox{offset, size, headerLength};
        // offset + size + 8 > length, written so that nothing can overflow.
        if (size > length - offset || offset + size > length - 8) return std::nullopt;
        offset += size;
    }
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
    if (got <= 0) return std::nullopt;
    payload.size = static_cast<size_t>(got);
    return payload;
}
