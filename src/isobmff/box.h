#pragma once
// Reading ISO base media (QuickTime / MP4) boxes that are in memory: a big-endian
// integer, the list of boxes lying one after another in a range, and the way down a
// tree of them. Every offset is checked against the bytes before it is read.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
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

// What a box header at offset p of a range ending at to says: the box's size and the
// header's length (8, or 16 with a 64-bit size). header holds the bytes from p on,
// at least 8 and up to 16 of them. Absent when the size is malformed: below the
// header, or a 64-bit size that is cut off or beyond the signed range. A size of 0
// runs to the end of the range. The box may still run past to: the caller checks.
struct BoxHeader {
    int64_t size = 0;
    int64_t length = 8;
};
std::optional<BoxHeader> boxHeader(ByteView header, int64_t p, int64_t to);

// The boxes between offsets from and to (0 <= from, to <= bytes.size()), in order.
// Never fails: the first box that cannot be read ends the list, and a range that
// does not lie inside bytes gives an empty one.
std::vector<Box> boxes(ByteView bytes, int64_t from, int64_t to);

// Bytes decoded as UTF-8, each maximal invalid subpart becoming U+FFFD.
std::string decodeUTF8(ByteView bytes);

// In-memory navigation: views of payloads found by type.

inline int64_t sizeOf(ByteView bytes) { return static_cast<int64_t>(bytes.size()); }

// Whether count bytes at offset lie inside bytes.
inline bool holds(ByteView bytes, int64_t offset, int64_t count) {
    return offset >= 0 && count >= 0 && offset <= sizeOf(bytes) - count;
}

inline ByteView payloadOf(ByteView bytes, const Box& box) {
    return bytes.subspan(static_cast<size_t>(box.from), static_cast<size_t>(box.to - box.from));
}

// The boxes inside a payload, from offset start on.
std::vector<Box> childrenOf(ByteView payload, int64_t start = 0);

// The payload of the first child of that type.
std::optional<ByteView> child(ByteView payload, std::string_view type, int64_t start = 0);

// The payload at the end of a path of child types.
std::optional<ByteView> descend(ByteView payload, std::initializer_list<std::string_view> path);
