#pragma once
// Building ISO base media bytes by hand, a few dozen bytes at a time, so each
// test shows exactly the structure it is about.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace fixture {

using Bytes = std::vector<uint8_t>;

inline Bytes u16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline Bytes u32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}
inline Bytes u64(uint64_t v) {
    Bytes out = u32(static_cast<uint32_t>(v >> 32));
    const Bytes low = u32(static_cast<uint32_t>(v));
    out.insert(out.end(), low.begin(), low.end());
    return out;
}
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes zeros(size_t n) { return Bytes(n, 0); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A box with a 32-bit size.
inline Bytes box(std::string_view type, const Bytes& payload = {}) {
    return cat({u32(static_cast<uint32_t>(8 + payload.size())), text(type), payload});
}
// A box with size field 1 and the 64-bit size after the type.
inline Bytes box64(std::string_view type, const Bytes& payload = {}) {
    return cat({u32(1), text(type), u64(16 + payload.size()), payload});
}
// A box whose size field holds any value, followed by payload.
inline Bytes rawBox(uint32_t size, std::string_view type, const Bytes& payload = {}) {
    return cat({u32(size), text(type), payload});
}
// A full box: version 0 and no flags ahead of payload.
inline Bytes fullBox(std::string_view type, const Bytes& payload = {}) { return box(type, cat({u32(0), payload})); }

inline Bytes hdlr(std::string_view handler) {
    return fullBox("hdlr", cat({u32(0), text(handler), zeros(12), text("Handler"), zeros(1)}));
}
inline Bytes mdhd() { return fullBox("mdhd", cat({u32(0), u32(0), u32(600), u32(1200), u16(0x55C4), u16(0)})); }
inline Bytes elst() { return fullBox("elst", cat({u32(1), u32(1200), u32(0), u32(0x00010000)})); }
inline Bytes edts() { return box("edts", elst()); }
inline Bytes tkhd() { return fullBox("tkhd", zeros(80)); }
inline Bytes mvhd() { return fullBox("mvhd", zeros(96)); }
inline Bytes minf() { return box("minf", box("stbl", fullBox("stsd", u32(0)))); }

struct TrackParts {
    std::string_view handler = "soun";
    bool withEdts = true;
    bool withElst = true;
    bool withMdhd = true;
};

// A track in the usual order: tkhd, edts (with elst), mdia (mdhd, hdlr, minf).
inline Bytes trak(TrackParts parts) {
    Bytes edtsBox = parts.withEdts ? box("edts", parts.withElst ? elst() : Bytes{}) : Bytes{};
    Bytes mdia = box("mdia", cat({parts.withMdhd ? mdhd() : Bytes{}, hdlr(parts.handler), minf()}));
    return box("trak", cat({tkhd(), edtsBox, mdia}));
}

inline Bytes ftyp() { return box("ftyp", cat({text("qt  "), u32(0x200), text("qt  ")})); }

// A QuickTime video sample entry of the given type, size field and depth: the
// 86-byte fixed part, then extra bytes. The depth sits at offset 82.
inline Bytes videoEntry(std::string_view type, uint16_t depth, uint32_t size = 0, size_t extra = 0) {
    Bytes entry = cat({u32(0), text(type), zeros(6), u16(1), zeros(16), u16(64), u16(48), u32(0x00480000),
                       u32(0x00480000), u32(0), u16(1), zeros(32), u16(depth), u16(0xFFFF), zeros(extra)});
    const Bytes declared = u32(size ? size : static_cast<uint32_t>(entry.size()));
    std::copy(declared.begin(), declared.end(), entry.begin());
    return entry;
}

// A video track whose sample description holds the given entries.
inline Bytes videoTrak(std::initializer_list<Bytes> entries) {
    Bytes stsd = cat({u32(0), u32(static_cast<uint32_t>(entries.size()))});
    for (const auto& e : entries) stsd.insert(stsd.end(), e.begin(), e.end());
    const Bytes stbl = box("stbl", cat({box("stsd", stsd), fullBox("stts", u32(0))}));
    const Bytes mdia = box("mdia", cat({mdhd(), hdlr("vide"), box("minf", stbl)}));
    return box("trak", cat({tkhd(), mdia}));
}

}  // namespace fixture
