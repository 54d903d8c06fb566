#pragma once
// Finding and reading the top-level movie box ("moov") of a file without reading
// anything else: only the header bytes of each box before it are read, so media
// data of any size is stepped over.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "file_handle.h"

// The largest movie box any reader here takes: a movie header that claims more is
// refused before anything is allocated for it. Real movie boxes stay far below:
// a week of 30 fps pictures with all their tables fits in about 100 MiB.
inline constexpr int64_t movieBoxLimit = int64_t{512} << 20;

struct MovieBox {
    int64_t offset = 0;  // file offset of the box's first byte
    int64_t size = 0;    // the box's size as declared, header included
    int64_t header = 0;  // 8, or 16 with a 64-bit size
};

// Walks the top-level boxes of file, whose length is length, from offset 0 to the
// first "moov", which may claim to run past the end of the file. Absent when a
// header cannot be read, a size is malformed or a box would run past the end of the
// file before a movie box is found.
std::optional<MovieBox> findMovieBox(const FileHandle& file, int64_t length);

// The bytes of a movie box after its header, as far as they were read.
struct MoviePayload {
    std::unique_ptr<uint8_t[]> data;  // left uninitialised before the read: it can be 512 MiB
    size_t size = 0;

    std::span<const uint8_t> bytes() const { return {data.get(), size}; }
};

// The movie box's payload: up to size - header bytes, never more than the file
// holds after the header, so a size that claims more than is there costs nothing.
// Absent when the read fails or yields nothing (or the buffer cannot be had).
std::optional<MoviePayload> readMoviePayload(const FileHandle& file, int64_t length, const MovieBox& box);
