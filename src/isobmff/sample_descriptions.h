#pragma once
// The sample descriptions of a track ('stsd'): one format description per sample
// entry, with what its codec configuration says (transfer, bit depth, the sound's
// esds, rate and channel count).
#include <cstdint>
#include <optional>
#include <vector>

#include "isobmff/box.h"
#include "format_description.h"

// One description per entry of an stsd payload, of the track's media type, never
// more than its count says. Absent when the payload is too short for its header.
std::optional<std::vector<media::FormatDescription>> sampleDescriptions(ByteView stsd, media::MediaType type);

// The width and height of the first entry of a visual stsd payload; absent when there
// is no entry or it is too short for them.
struct EntrySize {
    int64_t width = 0, height = 0;
};
std::optional<EntrySize> firstVisualEntrySize(ByteView stsd);
