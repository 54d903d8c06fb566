// Box headers, box lists and the way down a tree of boxes in memory.
#include "isobmff/box.h"

#include <algorithm>
#include <cassert>

// Most significant byte first: 00 00 01 02 gives 258. Staying in range is the caller's duty, as
// the assert vanishes under NDEBUG; a count above 8 would push the leading bytes out.
uint64_t be(ByteView bytes, int64_t offset, int count) {
    assert(offset >= 0 && count >= 0 && offset + count <= static_cast<int64_t>(bytes.size()));
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[static_cast<size_t>(offset + i)];
    return value;
}

// header starts at p and must hold at least 4 bytes; p and to matter only for a size of 0, which
// means the box runs to the end of the range.
std::optional<BoxHeader> boxHeader(ByteView header, int64_t p, int64_t to) {
    BoxHeader box{static_cast<int64_t>(be(header, 0, 4)), 8};
    if (box.size == 0) return BoxHeader{to - p, 8};
    if (box.size == 1) {
        // Size 1 announces a 64-bit size after the type, which makes the header 16 bytes long; a
        // smaller total could not cover it.
        if (header.size() < 16) return std::nullopt;
        const uint64_t large = be(header, 8, 8);
        // Sizes beyond the signed range run past any range there can be.
        if (large < 16 || large > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return BoxHeader{static_cast<int64_t>(large), 16};
    }
    // Refusing 2 to 7 also means every accepted box moves the loop in boxes on by at least 8
    // bytes.
    if (box.size < 8) return std::nullopt;
    return box;
}

// Stops at the first malformed or overlong box and keeps those before it, so a short list may mean
// damage. Offsets count from the start of bytes, not from from.
std::vector<Box> boxes(ByteView bytes, int64_t from, int64_t to) {
    std::vector<Box> found;
    if (from < 0 || to > static_cast<int64_t>(bytes.size())) return found;
    int64_t p = from;
    while (p <= to - 8) {
        const auto header = boxHeader(bytes.subspan(static_cast<size_t>(p), static_cast<size_t>(std::min<int64_t>(16, to - p))), p, to);
        if (!header || header->size > to - p) break;  // p + size > to, without overflowing
        const int64_t end = p + header->size;
        // A type that is not valid UTF-8 changes here: A9 6E 61 6D becomes U+FFFD followed by
        // "nam".
        found.push_back({decodeUTF8(bytes.subspan(static_cast<size_t>(p + 4), 4)), p + header->length, end});
        p = end;
    }
    return found;
}

std::vector<Box> childrenOf(ByteView payload, int64_t start) {
    if (start < 0 || start > sizeOf(payload)) return {};
    return boxes(payload, start, sizeOf(payload));
}

std::optional<ByteView> child(ByteView payload, std::string_view type, int64_t start) {
    for (const Box& box : childrenOf(payload, start))
        if (box.type == type) return payloadOf(payload, box);
    return std::nullopt;
}

// Follows the first match at each level and never backtracks: if the first box of a type lacks the
// next name, its later siblings are not tried. An empty path gives payload itself.
std::optional<ByteView> descend(ByteView payload, std::initializer_list<std::string_view> path) {
    std::optional<ByteView> at = payload;
    for (std::string_view type : path) {
        at = child(*at, type);
        if (!at) return std::nullopt;
    }
    return at;
}

std::string decodeUTF8(ByteView bytes) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string text;
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Expected continuation count and the allowed range of the first one, so that
        // overlong forms, surrogates and values beyond U+10FFFF are refused.
        int need = 0;
        uint8_t low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) need = 1;
        else if (lead == 0xE0) { need = 2; low = 0xA0; }
        else if (lead >= 0xE1 && lead <= 0xEC) need = 2;
        else if (lead == 0xED) { need = 2; high = 0x9F; }
        else if (lead >= 0xEE && lead <= 0xEF) need = 2;
        else if (lead == 0xF0) { need = 3; low = 0x90; }
        else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
        else if (lead == 0xF4) { need = 3; high = 0x8F; }
        else {
            // Stray continuation bytes, C0, C1 and F5 upwards can start no character, so each is
            // replaced alone.
            text += replacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < n) {
            const uint8_t c = bytes[j];
            const uint8_t lo = got == 0 ? low : 0x80, hi = got == 0 ? high : 0xBF;
            // The offending byte is not consumed but starts the next round: E2 82 41 gives one
            // U+FFFD, then "A".
            if (c < lo || c > hi) break;
            ++j;
            ++got;
        }
        if (got == need) text.append(reinterpret_cast<const char*>(&bytes[i]), j - i);
        else text += replacement;  // the maximal subpart i..j becomes one U+FFFD
        i = j;
    }
    return text;
}
