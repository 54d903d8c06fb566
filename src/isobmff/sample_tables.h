#pragma once
// The arithmetic of a track's timing tables: the sample durations of 'stts', the
// edit list 'elst', and media times made from the sums, which never wrap.
#include <cstdint>
#include <optional>

#include "isobmff/box.h"
#include "media_time.h"

// Sums of sample counts and durations: 32-bit counts times 32-bit durations over
// millions of entries do not fit 64 bits, and must not wrap.
__extension__ using uint128 = unsigned __int128;

// A table longer than a week of 30 fps at one entry a frame is refused.
inline constexpr uint64_t tableEntryLimit = 30ull * 60 * 60 * 24 * 7;

// Why a table cannot be read.
enum class TableFault { unreadable, tooLarge, cutShort };

// A table's value, or why it cannot be had.
template <typename T>
struct TableRead {
    std::optional<T> value;
    TableFault fault = TableFault::unreadable;  // meaningful when value is absent

    static TableRead failure(TableFault why) { return {std::nullopt, why}; }
};

// Whether a table of count entries of entrySize bytes from entriesAt fits both the
// limit and the bytes of box; the fault when it does not.
std::optional<TableFault> tableFault(ByteView box, int64_t entriesAt, uint64_t count, int64_t entrySize);

// Sample counts and durations of a track (its sample table, its fragments, or both).
struct SampleTimes {
    uint128 count = 0;
    uint128 total = 0;        // sum of the sample durations
    uint64_t minNonZero = 0;  // 0: no sample with a duration

    void add(uint128 samples, uint64_t each);
    void add(const SampleTimes& other);
};

// The durations of an stts payload.
TableRead<SampleTimes> decodingTimes(ByteView stts);

// An edit list summed up, in movie time.
struct Edits {
    uint64_t start = 0;    // the leading empty edit: only an empty first edit moves the start
    uint128 duration = 0;  // the sum of the non-empty edits
};

// The edits of an elst payload.
TableRead<Edits> editList(ByteView elst);

// A media time from a count of ticks, when both fit.
std::optional<media::MediaTime> mediaTime(uint128 value, uint64_t timescale);
