/*
 * Finds two facts in an AV1 configuration record. The bit depth comes from flags in its four fixed
 * bytes; the transfer code needs a walk over the OBUs behind them to the first sequence header,
 * which is then read bit by bit. Fields there have no fixed positions, so each one must be read or
 * skipped in order: one wrong width shifts everything after it.
 */
#include "isobmff/av1_config.h"

#include "isobmff/bit_reader.h"

namespace {

std::optional<int> av1SequenceHeaderTransfer(ByteView obu) {
    BitReader r(obu);
    const uint64_t profile = r.bits(3);
    r.skip(1);  // still_picture
    const bool reduced = r.flag();
    bool decoderModel = false;
    if (reduced) {
        r.skip(5);
    } else {
        uint64_t bufferDelayLength = 0;
        if (r.flag()) {  // timing_info_present_flag
            r.skip(64);
            if (r.flag()) r.uvlc();  // equal_picture_interval
            decoderModel = r.flag();
            if (decoderModel) {
                // Stored less one, and used below for two delays and a flag: a stored 9 means 10
                // bits each, so 21 are skipped.
                bufferDelayLength = r.bits(5) + 1;
                r.skip(32 + 5 + 5);
            }
        }
        const bool initialDelay = r.flag();
        const uint64_t points = r.bits(5) + 1;
        // A failed reader yields zeros from then on, so the loop stops early and one check at the
        // end covers the fields in between.
        for (uint64_t i = 0; i < points && !r.failed(); ++i) {
            r.skip(12);
            if (r.bits(5) > 7) r.skip(1);  // seq_level_idx, seq_tier
            if (decoderModel && r.flag()) r.skip(2 * static_cast<int64_t>(bufferDelayLength) + 1);
            if (initialDelay && r.flag()) r.skip(4);
        }
    }
    const auto widthBits = static_cast<int64_t>(r.bits(4)) + 1;
    const auto heightBits = static_cast<int64_t>(r.bits(4)) + 1;
    r.skip(widthBits + heightBits);
    if (!reduced && r.flag()) r.skip(4 + 3);  // frame_id_numbers_present_flag
    r.skip(3);  // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
    if (!reduced) {
        r.skip(4);  // interintra, masked compound, warped motion, dual filter
        const bool orderHint = r.flag();
        if (orderHint) r.skip(2);
        // 2 stands for a choice made per frame and counts as above 0; only an explicit 0 leaves
        // out the integer motion vector bits.
        uint64_t forceScreenContent = 2;
        if (!r.flag()) forceScreenContent = r.bits(1);
        if (forceScreenContent > 0 && !r.flag()) r.skip(1);
        if (orderHint) r.skip(3);
    }
    r.skip(3);  // superres, cdef, restoration
    const bool highBitDepth = r.flag();
    if (profile == 2 && highBitDepth) r.skip(1);
    if (profile != 1) r.skip(1);  // mono_chrome
    if (!r.flag()) return std::nullopt;  // color_description_present_flag
    r.skip(8);
    const auto transfer = static_cast<int>(r.bits(8));
    if (r.failed()) return std::nullopt;
    return transfer;
}

}  // namespace

std::optional<int> av1CTransfer(ByteView av1C) {
    int64_t p = 4;
    while (holds(av1C, p, 1)) {
        const uint8_t header = av1C[static_cast<size_t>(p)];
        const int type = (header >> 3) & 0xF;
        const bool extension = header & 4, hasSize = header & 2;
        p += extension ? 2 : 1;
        // An OBU without a size field runs to the end of the record.
        int64_t size = sizeOf(av1C) - p;
        if (hasSize) {
            uint64_t value = 0;
            int i = 0;
            for (;; ++i) {
                if (i == 8 || !holds(av1C, p, 1)) return std::nullopt;
                const uint8_t byte = av1C[static_cast<size_t>(p++)];
                // Seven bits a byte, lowest first: 0x85 0x01 gives 5 + 128 = 133.
                value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
                if (!(byte & 0x80)) break;
            }
            if (value > static_cast<uint64_t>(sizeOf(av1C))) return std::nullopt;
            size = static_cast<int64_t>(value);
        }
        if (!holds(av1C, p, size)) return std::nullopt;
        if (type == 1) return av1SequenceHeaderTransfer(av1C.subspan(static_cast<size_t>(p), static_cast<size_t>(size)));
        p += size;
    }
    return std::nullopt;
}

std::optional<int64_t> av1CBitDepth(ByteView av1C) {
    if (!holds(av1C, 0, 4)) return std::nullopt;
    const uint8_t flags = av1C[2];  // high_bitdepth, twelve_bit
    // The second flag counts only with the first: 0x60 gives 12, 0x40 gives 10, 0x20 alone 8.
    return (flags & 0x40) ? ((flags & 0x20) ? 12 : 10) : 8;
}
