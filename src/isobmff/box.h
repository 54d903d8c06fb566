#pragma once
// The two primitives of reading ISO base media (QuickTime / MP4) bytes: a
// big-endian integer and the list of boxes lying one after another in a range.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

using ByteView = std::span<const uint8_t>;

// One box found in a buffer. Offsets are relative to the buffer given to boxes().
struct Box {
    std::string type;  // the four type bytes as UTF-8, invalid bytes as U+FFFD
    int64_t from = 0;  // first payload byte, after the 8- or 16-byte header
    int64_t to = 0;    // one past the box's last byte

    bool operator==(const Box&) const = default;
};

// count bytes at offset as an unsigned big-endian integer. The caller makes sure
// the bytes lie inside the buffer.
uint64_t be(ByteView bytes, int64_t offset, int count);

// The boxes between offsets from and to (0 <= from, to <= bytes.size()), in order.
// Never fails: the first box that cannot be read ends the list, and a range that
// does not lie inside bytes gives an empty one.
std::vector<Box> boxes(ByteView bytes, int64_t from, int64_t to);

// Bytes decoded as UTF-8, each maximal invalid subpart becoming U+FFFD.
std::string decodeUTF8(ByteView bytes);
