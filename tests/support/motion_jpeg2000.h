#pragma once
// Motion JPEG 2000 (.mj2) as film archives keep it, made from the MPEG-4 movie that
// ffmpeg writes of JPEG 2000 pictures (ffmpeg 5.1 stores them in an 'mp4v' entry
// with an esds): the JPEG 2000 family's 12-byte signature box before the ftyp,
// whose brand becomes 'mjp2', and an 'mjp2' sample entry holding a JP2 header box
// (image header and colour) in place of the esds.
#include <string>

#include "support/box_splice.h"

inline std::string jp2Box(const std::string& type, const std::string& payload) {
    std::string box(4, '\0');
    box_splice::putBe32(box, 0, static_cast<uint32_t>(8 + payload.size()));
    return box + type + payload;
}

// The movie rewritten; empty when it is not laid out as ffmpeg writes it.
inline std::string asMotionJpeg2000(std::string mp4, uint32_t width, uint32_t height) {
    using namespace box_splice;
    const auto stbl = sampleTable(mp4, "vide");
    const auto stsd = stbl ? into(mp4, *stbl, "stsd") : std::nullopt;
    const auto entry = stsd ? into(mp4, *stsd, "mp4v", 8) : std::nullopt;
    const auto esds = entry ? into(mp4, *entry, "esds", 78) : std::nullopt;
    if (!esds || mp4.compare(4, 4, "ftyp") != 0) return {};

    // Height, width, three components of 8 bits (stored minus 1), JPEG 2000 coded,
    // colour known; then the colour as an enumerated space, sYCC (18).
    std::string ihdr(14, '\0'), colr(7, '\0');
    putBe32(ihdr, 0, height);
    putBe32(ihdr, 4, width);
    ihdr[9] = 3;
    ihdr[10] = 7;
    ihdr[11] = 7;
    colr[0] = 1;
    putBe32(colr, 3, 18);
    const std::string jp2h = jp2Box("jp2h", jp2Box("ihdr", ihdr) + jp2Box("colr", colr));
    mp4.replace(static_cast<size_t>(entry->back().from - 4), 4, "mjp2");
    splice(mp4, *entry, esds->back().from - 8, esds->back().to - esds->back().from + 8, jp2h);
    mp4.replace(8, 4, "mjp2");

    const std::string signature("\x00\x00\x00\x0C" "jP  " "\x0D\x0A\x87\x0A", 12);
    moveChunkOffsets(mp4, static_cast<int64_t>(signature.size()));
    return signature + mp4;
}
