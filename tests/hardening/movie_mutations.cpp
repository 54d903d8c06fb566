// Broken copies of real movies (see movie_mutations.h).
#include "hardening/movie_mutations.h"

#include <random>

namespace mutations {

namespace {

// Takes count bytes from at, highest byte first, so 00 00 01 02 reads as 258. It checks no bounds:
// each caller must first know that at + count lies inside bytes. A count above 8 would push the
// first bytes out of the 64-bit value.
uint64_t readBE(const Bytes& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

// Fills from the last byte backwards, taking the low 8 bits each round. Bits that do not fit in
// count bytes are dropped: 0x100000010 written with count 4 leaves 00 00 00 10.
void writeBE(Bytes& bytes, size_t at, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i, value >>= 8) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value);
}

std::optional<BoxAt> childOf(const Bytes& bytes, const BoxAt& parent, const std::string& type, size_t skip = 0) {
    for (const BoxAt& b : boxesIn(bytes, parent.body + skip, parent.to))
        if (b.type == type) return b;
    return std::nullopt;
}

// The first track whose handler is "vide" wins; later video tracks are left alone. The result
// holds positions, not bytes, so it fits any copy of movie that has the same layout.
std::optional<TrackTables> pictureTrack(const Bytes& movie) {
    for (const TrackTables& t : trackTables(movie))
        if (t.handler == "vide") return t;
    return std::nullopt;
}

}  // namespace

std::vector<BoxAt> boxesIn(const Bytes& bytes, size_t from, size_t to) {
    std::vector<BoxAt> found;
    // A box needs at least 8 bytes, 4 of size and 4 of type; a shorter rest at the end is ignored.
    for (size_t at = from; at + 8 <= to;) {
        uint64_t size = readBE(bytes, at, 4);
        size_t header = 8;
        // Size 1 means that the real size follows the type as 64 bits, which makes the header 16
        // bytes long.
        if (size == 1) {
            if (at + 16 > to) break;
            size = readBE(bytes, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            // Size 0 means that the box runs to the end of the range, so it is the last one found.
            size = to - at;
        }
        // A size below the header would let the walk stand still or step into the header.
        // Comparing with to - at, not at + size with to, keeps a huge 64-bit size from wrapping
        // round: at 100 with to 150, a size of 60 is more than the 50 left and ends the walk.
        if (size < header || size > to - at) break;
        found.push_back({std::string(bytes.begin() + long(at) + 4, bytes.begin() + long(at) + 8), at, at + header,
                         at + static_cast<size_t>(size)});
        at += static_cast<size_t>(size);
    }
    return found;
}

std::optional<BoxAt> firstBox(const Bytes& bytes, const std::string& type) {
    for (const BoxAt& b : boxesIn(bytes, 0, bytes.size()))
        if (b.type == type) return b;
    return std::nullopt;
}

// Goes down moov, trak, mdia, minf and stbl by position, copying no box contents. A track without
// mdia is dropped; one without hdlr or stbl is still listed, with an empty handler or empty
// tables.
std::vector<TrackTables> trackTables(const Bytes& bytes) {
    std::vector<TrackTables> tracks;
    const auto moov = firstBox(bytes, "moov");
    if (!moov) return tracks;
    for (const BoxAt& trak : boxesIn(bytes, moov->body, moov->to)) {
        if (trak.type != "trak") continue;
        TrackTables t;
        t.tkhd = childOf(bytes, trak, "tkhd");
        const auto mdia = childOf(bytes, trak, "mdia");
        if (!mdia) continue;
        // hdlr: version and flags, pre_defined, then the handler type.
        if (const auto hdlr = childOf(bytes, *mdia, "hdlr"); hdlr && hdlr->body + 12 <= hdlr->to)
            t.handler = std::string(bytes.begin() + long(hdlr->body) + 8, bytes.begin() + long(hdlr->body) + 12);
        const auto minf = childOf(bytes, *mdia, "minf");
        const auto stbl = minf ? childOf(bytes, *minf, "stbl") : std::nullopt;
        if (stbl) {
            t.stsz = childOf(bytes, *stbl, "stsz");
            t.stco = childOf(bytes, *stbl, "stco");
            t.co64 = childOf(bytes, *stbl, "co64");
        }
        tracks.push_back(t);
    }
    return tracks;
}

std::optional<Bytes> withSampleSizes(const Bytes& movie,
                                     const std::function<std::optional<uint32_t>(uint32_t, uint32_t)>& size) {
    const auto track = pictureTrack(movie);
    if (!track || !track->stsz) return std::nullopt;
    // version and flags, sample_size, sample_count, then the entries when
    // sample_size is 0.
    const BoxAt& stsz = *track->stsz;
    // A sample_size other than 0 is shared by all samples, and then there are no entries to
    // change.
    if (stsz.body + 12 > stsz.to || readBE(movie, stsz.body + 4, 4) != 0) return std::nullopt;
    const auto count = static_cast<uint32_t>(readBE(movie, stsz.body + 8, 4));
    // The product is taken in 64 bits, since a damaged count times 4 could wrap in 32. Ten entries
    // need 12 + 40 = 52 bytes of body.
    if (count == 0 || stsz.body + 12 + uint64_t{count} * 4 > stsz.to) return std::nullopt;
    Bytes out = movie;
    for (uint32_t i = 0; i < count; ++i)
        if (const auto value = size(i, count)) writeBE(out, stsz.body + 12 + size_t{i} * 4, *value, 4);
    return out;
}

std::optional<Bytes> withChunkOffsets(const Bytes& movie,
                                      const std::function<std::optional<uint64_t>(uint32_t, uint32_t)>& offset) {
    const auto track = pictureTrack(movie);
    if (!track || !(track->stco || track->co64)) return std::nullopt;
    // A track with both tables has its 32-bit one used.
    const BoxAt& table = track->stco ? *track->stco : *track->co64;
    const int width = track->stco ? 4 : 8;
    if (table.body + 8 > table.to) return std::nullopt;
    const auto count = static_cast<uint32_t>(readBE(movie, table.body + 4, 4));
    // Checked before any write, so the loop below stays inside the box. With 64-bit entries, entry
    // 3 begins at body + 8 + 24.
    if (count == 0 || table.body + 8 + uint64_t{count} * static_cast<uint64_t>(width) > table.to) return std::nullopt;
    Bytes out = movie;
    for (uint32_t i = 0; i < count; ++i)
        if (const auto value = offset(i, count))
            writeBE(out, table.body + 8 + size_t{i} * static_cast<size_t>(width), *value, width);
    return out;
}

std::optional<Bytes> withNaturalSize(const Bytes& movie, uint16_t width, uint16_t height) {
    const auto track = pictureTrack(movie);
    // The header ends with the width and the height, 16.16 fixed point.
    if (!track || !track->tkhd || track->tkhd->to < track->tkhd->body + 8) return std::nullopt;
    Bytes out = movie;
    // Counted from the end because the times earlier in the header are 32 or 64 bits wide by
    // version, which moves the fields after them. A width of 320 becomes 01 40 00 00.
    writeBE(out, track->tkhd->to - 8, uint64_t{width} << 16, 4);
    writeBE(out, track->tkhd->to - 4, uint64_t{height} << 16, 4);
    return out;
}

// Swaps the whole box, header included, and leaves the tables of indexed as they are. Their chunk
// offsets still count from the start of the file, so they may now point at other bytes.
std::optional<Bytes> withMediaDataOf(const Bytes& indexed, const Bytes& data) {
    const auto mine = firstBox(indexed, "mdat");
    const auto theirs = firstBox(data, "mdat");
    if (!mine || !theirs) return std::nullopt;
    Bytes out(indexed.begin(), indexed.begin() + long(mine->from));
    out.insert(out.end(), data.begin() + long(theirs->from), data.begin() + long(theirs->to));
    out.insert(out.end(), indexed.begin() + long(mine->to), indexed.end());
    return out;
}

std::vector<uint64_t> pictureChunkOffsets(const Bytes& movie) {
    std::vector<uint64_t> offsets;
    const auto track = pictureTrack(movie);
    if (!track || !(track->stco || track->co64)) return offsets;
    const BoxAt& table = track->stco ? *track->stco : *track->co64;
    const int width = track->stco ? 4 : 8;
    if (table.body + 8 > table.to) return offsets;
    const uint64_t count = readBE(movie, table.body + 4, 4);
    // Unlike withChunkOffsets, a count too large for the box is no refusal: the entries that fit
    // are returned. A body of 20 bytes with 32-bit entries gives 3, whatever larger count it
    // claims.
    for (uint64_t i = 0; i < count && table.body + 8 + (i + 1) * uint64_t(width) <= table.to; ++i)
        offsets.push_back(readBE(movie, table.body + 8 + size_t(i) * size_t(width), width));
    return offsets;
}

Bytes cutAt(const Bytes& movie, size_t length) { return Bytes(movie.begin(), movie.begin() + long(std::min(length, movie.size()))); }

Bytes withFlippedBytes(const Bytes& movie, uint32_t seed, int count) {
    std::mt19937 random(seed);
    Bytes out = movie;
    // The value is drawn before the place, as C++17 evaluates the right side of an assignment
    // first; another order would change what a seed produces. Places may repeat and a value may
    // equal the old byte, so count is an upper limit on the changes.
    for (int i = 0; i < count && !out.empty(); ++i) out[random() % out.size()] = static_cast<uint8_t>(random());
    return out;
}

}  // namespace mutations
