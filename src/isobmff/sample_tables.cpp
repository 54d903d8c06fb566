/*
 * Sums up the timing tables of a track. decodingTimes and editList check the header, then have
 * tableFault compare the stated count with the limit and the bytes present, and only then walk the
 * entries. The sums stay in 128 bits until mediaTime narrows them, or refuses to.
 */
#include "isobmff/sample_tables.h"

std::optional<TableFault> tableFault(ByteView box, int64_t entriesAt, uint64_t count, int64_t entrySize) {
    if (count > tableEntryLimit) return TableFault::tooLarge;
    // The header test comes first so that the subtraction cannot go negative. With 24 bytes,
    // entries at 8 and 8 bytes each, two entries fit and a count of 3 is cut short.
    if (!holds(box, 0, entriesAt) || static_cast<uint64_t>(sizeOf(box) - entriesAt) / static_cast<uint64_t>(entrySize) < count)
        return TableFault::cutShort;
    return std::nullopt;
}

void SampleTimes::add(uint128 samples, uint64_t each) {
    // Without this, an entry covering no samples could still set minNonZero.
    if (samples == 0) return;
    count += samples;
    total += samples * each;
    if (each > 0 && (minNonZero == 0 || each < minNonZero)) minNonZero = each;
}

void SampleTimes::add(const SampleTimes& other) {
    count += other.count;
    total += other.total;
    if (other.minNonZero > 0 && (minNonZero == 0 || other.minNonZero < minNonZero)) minNonZero = other.minNonZero;
}

TableRead<SampleTimes> decodingTimes(ByteView stts) {
    using Result = TableRead<SampleTimes>;
    if (!holds(stts, 0, 8)) return Result::failure(TableFault::unreadable);
    const uint64_t count = be(stts, 4, 4);
    if (auto fault = tableFault(stts, 8, count, 8)) return Result::failure(*fault);
    SampleTimes times;
    for (uint64_t i = 0; i < count; ++i) {
        const auto at = static_cast<int64_t>(8 + 8 * i);
        times.add(be(stts, at, 4), be(stts, at + 4, 4));
    }
    return {times};
}

TableRead<Edits> editList(ByteView elst) {
    using Result = TableRead<Edits>;
    if (!holds(elst, 0, 8) || elst[0] > 1) return Result::failure(TableFault::unreadable);
    const bool wide = elst[0] == 1;
    const int64_t entrySize = wide ? 20 : 12;
    const uint64_t count = be(elst, 4, 4);
    if (auto fault = tableFault(elst, 8, count, entrySize)) return Result::failure(*fault);
    Edits edits;
    for (uint64_t i = 0; i < count; ++i) {
        const auto at = static_cast<int64_t>(8 + static_cast<uint64_t>(entrySize) * i);
        const uint64_t segment = be(elst, at, wide ? 8 : 4);
        const uint64_t mediaTime = be(elst, at + (wide ? 8 : 4), wide ? 8 : 4);
        // A media time of -1, all bits set at either width, marks an empty edit; one after the
        // first entry adds to neither sum.
        const bool empty = wide ? mediaTime == UINT64_MAX : mediaTime == 0xFFFFFFFFull;
        if (empty && i == 0) edits.start = segment;
        else if (!empty) edits.duration += segment;
    }
    return {edits};
}

std::optional<media::MediaTime> mediaTime(uint128 value, uint64_t timescale) {
    // Both limits are tested before the casts below, which would otherwise change a larger value.
    if (timescale == 0 || timescale > static_cast<uint64_t>(INT32_MAX) || value > static_cast<uint128>(INT64_MAX))
        return std::nullopt;
    return media::MediaTime::make(static_cast<int64_t>(value), static_cast<int32_t>(timescale));
}
