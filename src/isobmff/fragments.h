#pragma once
// Movie fragments: the defaults of the movie's 'mvex', and what the track fragments
// of each top-level 'moof' add to a track's samples. Only fragment headers are read,
// never media data.
#include <cstdint>
#include <map>
#include <optional>

#include "isobmff/file_boxes.h"
#include "isobmff/sample_tables.h"

// A movie fragment header larger than this is refused before it is read.
inline constexpr int64_t fragmentHeaderLimit = int64_t{64} << 20;

// What the movie box says of its fragments.
struct MovieExtends {
    std::optional<uint64_t> fragmentDuration;      // mehd, movie time scale
    std::map<uint32_t, uint32_t> defaultDurations;  // trex, by track ID
};
MovieExtends movieExtends(ByteView mvex);

// What the movie's fragments add to one track.
struct FragmentTimes {
    SampleTimes samples;
    uint128 end = 0;        // decode time after the last fragment
    bool anchored = false;  // end counts from a tfdt; otherwise from the sample table's end
};

enum class FragmentFault { fileUnreadable, headerTooLarge, fragmentUnreadable };

struct FragmentsRead {
    std::optional<std::map<uint32_t, FragmentTimes>> tracks;  // by track ID
    FragmentFault fault = FragmentFault::fileUnreadable;      // meaningful when tracks is absent
};

// The samples of every fragment of the file, whose length is length, from its
// top-level 'moof' boxes.
FragmentsRead readFragments(const FileHandle& file, int64_t length, const std::map<uint32_t, uint32_t>& defaultDurations);
