/*
 * Builds box trees from the inside out: a payload is assembled first, then wrapped by a helper
 * that measures it and prepends the header, so the size fields written by the box wrapper follow
 * from the content. The helpers return fresh byte vectors and share no state, so a test can
 * splice, swap or omit a piece at whichever level it likes. Spec structs carry the choices for
 * tracks and fragments, and an empty vector stands for an absent box because joining it adds
 * nothing. The last two functions move finished bytes to and from disk.
 */
#pragma once
// Small QuickTime / MP4 files built byte by byte, for tests that need a box tree
// with one particular property (a lying count, an edit list, a fragment).
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movie_bytes {

using Bytes = std::vector<uint8_t>;

// Big-endian, most significant byte first: be(600, 4) gives 00 00 02 58. Bits above the requested
// width are dropped silently, and count must not exceed 8 because a shift by 64 is undefined.
inline Bytes be(uint64_t value, int count) {
    Bytes out;
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}
inline Bytes u8(uint64_t v) { return be(v, 1); }
inline Bytes u16(uint64_t v) { return be(v, 2); }
inline Bytes u32(uint64_t v) { return be(v, 4); }
inline Bytes u64(uint64_t v) { return be(v, 8); }
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes zeros(size_t n) { return Bytes(n, 0); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes cat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The size counts its own 8-byte header, so an empty payload gives size 8. The type must be
// exactly four characters, since text() copies whatever length it gets and the size assumes four.
inline Bytes box(std::string_view type, const Bytes& payload) {
    return cat({u32(payload.size() + 8), text(type), payload});
}
inline Bytes box(std::string_view type, std::initializer_list<Bytes> parts) { return box(type, cat(parts)); }
// One version byte and 24 bits of flags precede the payload, which therefore starts 12 bytes into
// the box.
inline Bytes fullBox(std::string_view type, int version, uint32_t flags, const Bytes& payload) {
    return box(type, cat({u8(static_cast<uint64_t>(version)), be(flags, 3), payload}));
}

inline Bytes ftyp(std::string_view brand = "isom") { return box("ftyp", {text(brand), u32(0), text(brand)}); }

inline Bytes mvhd(uint32_t timescale, uint64_t duration, int version = 0) {
    // Version 1 widens the two timestamps and the duration to 64 bits while the timescale stays at
    // 32. In version 0 a larger duration keeps only its low 32 bits.
    const Bytes times = version == 1 ? cat({u64(0), u64(0), u32(timescale), u64(duration)})
                                     : cat({u32(0), u32(0), u32(timescale), u32(duration)});
    return fullBox("mvhd", version, 0, cat({times, zeros(80)}));
}

struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// Signed 16.16 fixed point: 1.5 becomes 0x00018000 and -1 becomes 0xFFFF0000. The step through
// int32_t is needed because converting a negative double straight to unsigned is undefined; values
// must lie within -32768 to just under 32768.
inline Bytes fixed16(double v) { return u32(static_cast<uint32_t>(static_cast<int32_t>(v * 65536.0))); }

inline Bytes tkhd(uint32_t trackID, uint64_t duration, double width, double height, Matrix m = {}, int version = 0) {
    const Bytes times = version == 1 ? cat({u64(0), u64(0), u32(trackID), u32(0), u64(duration)})
                                     : cat({u32(0), u32(0), u32(trackID), u32(0), u32(duration)});
    // The third column of each row is 2.30 rather than 16.16, so 0x40000000 there is 1.0.
    const Bytes matrix = cat({fixed16(m.a), fixed16(m.b), u32(0), fixed16(m.c), fixed16(m.d), u32(0), fixed16(m.tx),
                              fixed16(m.ty), u32(0x40000000)});
    // Flags 3 mark the track as enabled and used in the movie.
    return fullBox("tkhd", version, 3, cat({times, zeros(8), zeros(8), matrix, fixed16(width), fixed16(height)}));
}

inline Bytes mdhd(uint32_t timescale, uint64_t duration) {
    return fullBox("mdhd", 0, 0, cat({u32(0), u32(0), u32(timescale), u32(duration), u32(0)}));
}

inline Bytes hdlr(std::string_view handler) {
    return fullBox("hdlr", 0, 0, cat({u32(0), text(handler), zeros(12), u8(0)}));
}

// Consecutive samples sharing one duration in media timescale units: {30, 20} at timescale 600
// lasts 600 units, one second.
struct Run {
    uint32_t count, delta;
};

inline Bytes stts(const std::vector<Run>& runs) {
    Bytes entries;
    for (const auto& r : runs) entries = cat({entries, u32(r.count), u32(r.delta)});
    return fullBox("stts", 0, 0, cat({u32(runs.size()), entries}));
}

// The segment length is in movie timescale units, while mediaTime is in the track's media
// timescale.
struct Edit {
    uint64_t segment;
    int64_t mediaTime;  // -1: empty edit
};

inline Bytes elst(const std::vector<Edit>& edits, int version = 0) {
    Bytes entries;
    for (const auto& e : edits) {
        const int width = version == 1 ? 8 : 4;
        // A mediaTime of -1 casts to all ones, so cutting it to 4 or 8 bytes still reads back as
        // -1. The closing 0x10000 is a playback rate of 1.0.
        entries = cat({entries, be(e.segment, width), be(static_cast<uint64_t>(e.mediaTime), width), u32(0x10000)});
    }
    return box("edts", {fullBox("elst", version, 0, cat({u32(edits.size()), entries}))});
}

// A visual sample entry: the 78-byte fixed part, then children.
inline Bytes visualEntry(std::string_view type, uint16_t width, uint16_t height, uint16_t depth,
                         const Bytes& children = {}) {
    // 0x480000 is 72 dpi in 16.16, and 0xFFFF is -1, meaning no colour table follows.
    return box(type, {zeros(6), u16(1), zeros(16), u16(width), u16(height), u32(0x480000), u32(0x480000), u32(0),
                      u16(1), zeros(32), u16(depth), u16(0xFFFF), children});
}

// A sound sample entry of the given QuickTime version (0, 1 or 2), then children.
inline Bytes soundEntry(std::string_view type, int version = 0, const Bytes& children = {}) {
    const Bytes extra = version == 1 ? zeros(16) : version == 2 ? zeros(36) : Bytes{};
    // The unsigned literal matters: 48000 << 16 is 0xBB800000, which does not fit a signed 32-bit
    // int.
    return box(type, {zeros(6), u16(1), u16(static_cast<uint64_t>(version)), zeros(6), u16(2), u16(16), u16(0),
                      u16(0), u32(48000u << 16), extra, children});
}

// A sound sample entry with its own channel count and 16.16 rate, and for a
// QuickTime version 2 entry the float rate and 32-bit count of its extension.
inline Bytes soundEntryWith(std::string_view type, int version, uint16_t channels, uint32_t rate16, double rateV2,
                            uint32_t channelsV2, const Bytes& children = {}) {
    Bytes extra = version == 1 ? zeros(16) : Bytes{};
    if (version == 2) {
        uint64_t bits = 0;
        static_assert(sizeof bits == sizeof rateV2);
        // Copies the bit pattern of the double so u64 can write it big-endian: 48000.0 becomes
        // 0x40E7700000000000.
        __builtin_memcpy(&bits, &rateV2, sizeof bits);
        // 72 is the entry size up to its children: 8 header bytes, 28 common bytes and these 36.
        extra = cat({u32(72), u64(bits), u32(channelsV2), u32(0x7F000000), u32(16), u32(0xC), u32(0), u32(1)});
    }
    return box(type, {zeros(6), u16(1), u16(static_cast<uint64_t>(version)), zeros(6), u16(channels), u16(16), u16(0),
                      u16(0), u32(rate16), extra, children});
}

// A descriptor of the esds chain: tag, length in four 7-bit groups (the way FFmpeg
// writes it), payload.
inline Bytes descriptor(uint8_t tag, const Bytes& payload) {
    const auto n = payload.size();
    // A set top bit says another length byte follows. A payload of 200 bytes gets 80 80 81 48, as
    // 1 * 128 + 72 = 200; four groups hold lengths below 2^28.
    return cat({u8(tag), u8(0x80 | ((n >> 21) & 0x7F)), u8(0x80 | ((n >> 14) & 0x7F)), u8(0x80 | ((n >> 7) & 0x7F)),
                u8(n & 0x7F), payload});
}

// An esds with the given object type indication and DecoderSpecificInfo bytes.
inline Bytes esdsWith(uint8_t objectType, const Bytes& specificInfo) {
    // 0x15 packs stream type 5 (audio) in the upper six bits, a clear upstream bit and a reserved
    // 1.
    const Bytes config = descriptor(0x04, cat({u8(objectType), u8(0x15), zeros(3), u32(0), u32(0), descriptor(0x05, specificInfo)}));
    return fullBox("esds", 0, 0, descriptor(0x03, cat({u16(1), u8(0), config, descriptor(0x06, u8(2))})));
}

// An esds with the given object type indication, short lengths and no
// DecoderSpecificInfo.
inline Bytes esds(uint8_t objectType) {
    const Bytes config = cat({u8(0x04), u8(13), u8(objectType), u8(0x15), zeros(3), u32(0), u32(0)});
    // The 3 covers the two-byte ID and the flags byte. With config at 2 + 13 = 15 bytes the length
    // is 18, which fits a single length byte.
    const Bytes es = cat({u8(0x03), u8(static_cast<uint64_t>(3 + config.size())), u16(1), u8(0), config});
    return fullBox("esds", 0, 0, es);
}

// The count comes from the vector, so a count that disagrees with the entries has to be supplied
// through TrackSpec::stsdBox.
inline Bytes stsd(const std::vector<Bytes>& entries) { return fullBox("stsd", 0, 0, cat({u32(entries.size()), cat(entries)})); }

struct TrackSpec {
    uint32_t trackID = 1;
    std::string handler = "vide";
    uint32_t mediaTimescale = 600;
    uint64_t tkhdDuration = 0;
    double width = 0, height = 0;
    Matrix matrix;
    std::vector<Bytes> entries;
    std::vector<Run> times;
    std::vector<Edit> edits;  // none: no edts box
    bool withStts = true;
    std::optional<Bytes> stsdBox;  // in place of the stsd built from entries; empty: none at all
    bool withStbl = true;
    int tkhdVersion = 0;
};

inline Bytes trak(const TrackSpec& t) {
    // An unset stsdBox falls back to entries, whereas one set to an empty vector leaves the box
    // out.
    Bytes stbl = t.stsdBox ? *t.stsdBox : stsd(t.entries);
    if (t.withStts) stbl = cat({stbl, stts(t.times)});
    // Turning withStbl off discards the sample tables built above and leaves minf empty.
    return box("trak", {tkhd(t.trackID, t.tkhdDuration, t.width, t.height, t.matrix, t.tkhdVersion),
                        t.edits.empty() ? Bytes{} : elst(t.edits),
                        box("mdia", {mdhd(t.mediaTimescale, 0), hdlr(t.handler),
                                     box("minf", {t.withStbl ? box("stbl", stbl) : Bytes{}})})});
}

// Children are finished boxes appended after mvhd in the given order, so an mvex can sit beside
// the traks.
inline Bytes moov(uint32_t timescale, uint64_t duration, const std::vector<Bytes>& children) {
    return box("moov", {mvhd(timescale, duration), cat(children)});
}

// A whole file: ftyp, moov, and an empty mdat.
inline Bytes movie(uint32_t timescale, uint64_t duration, const std::vector<TrackSpec>& tracks) {
    std::vector<Bytes> traks;
    for (const auto& t : tracks) traks.push_back(trak(t));
    return cat({ftyp(), moov(timescale, duration, traks), box("mdat", Bytes{})});
}

// Fragments: trex defaults in mvex, and moof boxes with one traf each.
inline Bytes trex(uint32_t trackID, uint32_t defaultDuration) {
    return fullBox("trex", 0, 0, cat({u32(trackID), u32(1), u32(defaultDuration), u32(0), u32(0)}));
}
inline Bytes mehd(uint64_t duration) { return fullBox("mehd", 0, 0, u32(duration)); }

// The optionals separate "absent" from zero: a decodeTime of 0 still writes a tfdt.
struct TrafSpec {
    uint32_t trackID = 1;
    std::optional<uint32_t> defaultDuration;  // in tfhd
    std::optional<uint64_t> decodeTime;       // tfdt
    std::vector<uint32_t> durations;          // per-sample durations in trun
    uint32_t samplesWithoutDurations = 0;     // a trun without a duration field
};

inline Bytes moof(const std::vector<TrafSpec>& trafs) {
    Bytes children = fullBox("mfhd", 0, 0, u32(1));
    for (const auto& t : trafs) {
        // Flag 0x8 announces the default duration field, so flag and field must appear together.
        Bytes tfhd = fullBox("tfhd", 0, t.defaultDuration ? 0x8 : 0,
                             cat({u32(t.trackID), t.defaultDuration ? u32(*t.defaultDuration) : Bytes{}}));
        Bytes tfdt = t.decodeTime ? fullBox("tfdt", 1, 0, u64(*t.decodeTime)) : Bytes{};
        Bytes runs;
        if (!t.durations.empty()) {
            Bytes each;
            for (auto d : t.durations) each = cat({each, u32(d)});
            // Flag 0x100 says each sample carries a duration. Durations {100, 200} give a 24-byte
            // box: 12 header, 4 count, 8 data.
            runs = fullBox("trun", 0, 0x100, cat({u32(t.durations.size()), each}));
        }
        // Appended after any run with durations, so one traf can hold both kinds. These samples
        // take their duration from the tfhd default, or from trex when that is absent.
        if (t.samplesWithoutDurations) runs = cat({runs, fullBox("trun", 0, 0, u32(t.samplesWithoutDurations))});
        children = cat({children, box("traf", {tfhd, tfdt, runs})});
    }
    return box("moof", children);
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stream buffer iterators take raw bytes without skipping whitespace. A file that cannot be opened
// yields an empty vector.
inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace movie_bytes
