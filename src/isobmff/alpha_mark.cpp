#include "isobmff/alpha_mark.h"

#include <array>
#include <cstring>

#include "isobmff/box.h"
#include "isobmff/movie_box.h"

namespace {

// The movie box is read whole and scanned byte by byte. Alpha marking runs only on a
// movie encode has just written, whose movie box stays far below this; the cap is
// half the other readers' (movieBoxLimit) so that the scan and its buffer stay small
// inside an encode that still holds its writer's memory, and a movie box that
// claims more is taken for a damaged one, not patched.
constexpr int64_t largestMovieBox = 0xFFFFFFF;

// A video sample entry's fixed part ends with the 2-byte colour table id after the
// depth field.
constexpr int64_t fixedEntryLength = 86;
constexpr int64_t depthOffset = 82;
constexpr int64_t scanWindow = 88;

}  // namespace

bool markAlpha(const std::string& path) {
    return markAlpha(FileHandle(path, O_RDWR | O_NONBLOCK));
}

bool markAlpha(const FileHandle& file) {
    if (!file.valid()) return false;
    const int64_t length = file.length();
    if (length < 8) return false;
    const auto movie = findMovieBox(file, length);
    if (!movie || movie->size > largestMovieBox) return false;
    const auto payload = readMoviePayload(file, length, *movie);
    if (!payload) return false;

    static constexpr std::array<uint8_t, 2> depth32 = {0x00, 0x20};
    const int64_t payloadOffset = movie->offset + movie->header;
    const ByteView bytes = payload->bytes();
    const auto n = static_cast<int64_t>(bytes.size());
    bool marked = false;
    // Byte by byte rather than box by box: a sample entry is recognised wherever it
    // sits, whatever the boxes around it look like.
    for (int64_t i = 0; i + scanWindow <= n; ++i) {
        const uint8_t* type = bytes.data() + i + 4;
        if (std::memcmp(type, "ap4h", 4) != 0 && std::memcmp(type, "ap4x", 4) != 0) continue;
        const auto entrySize = static_cast<int64_t>(be(bytes, i, 4));
        if (entrySize < fixedEntryLength) continue;
        const uint64_t depth = be(bytes, i + depthOffset, 2);
        if (entrySize <= n - i && depth == 24) {
            // A movie only half marked must not pass for marked.
            if (!file.writeAt(payloadOffset + i + depthOffset, depth32)) return false;
            marked = true;
        } else if (depth == 32) {
            marked = true;
        }
    }
    return marked;
}
