/*
 * Gathers sample durations and decode end times per track from the top-level moof boxes of a file.
 * readFragments walks the file, gets each moof payload from the window or from a buffer of its
 * own, and hands every traf in it to readTrackFragment, which adds to one map shared by the whole
 * walk. The durations movieExtends collects are the fallback for fragments that name none. A
 * single fault discards the whole map.
 */
#include "isobmff/fragments.h"

namespace {

uint64_t popcount(uint32_t bits) { return static_cast<uint64_t>(__builtin_popcount(bits)); }

// Adds one traf's samples; false when it cannot be read.
bool readTrackFragment(ByteView traf, const std::map<uint32_t, uint32_t>& defaultDurations,
                       std::map<uint32_t, FragmentTimes>& tracks) {
    const auto tfhd = child(traf, "tfhd");
    if (!tfhd || !holds(*tfhd, 0, 8)) return false;
    const auto flags = static_cast<uint32_t>(be(*tfhd, 0, 4)) & 0xFFFFFF;
    const auto trackID = static_cast<uint32_t>(be(*tfhd, 4, 4));
    // Optional fields shift the default duration: flags 0x0B put it at 8 + 8 + 4 = 20.
    int64_t p = 8;
    if (flags & 0x1) p += 8;  // base_data_offset
    if (flags & 0x2) p += 4;  // sample_description_index
    std::optional<uint64_t> defaultDuration;
    if (flags & 0x8) {
        if (!holds(*tfhd, p, 4)) return false;
        defaultDuration = be(*tfhd, p, 4);
    }
    // The tfhd's own default wins over the trex one; with neither, samples last 0.
    if (!defaultDuration) {
        auto trex = defaultDurations.find(trackID);
        defaultDuration = trex != defaultDurations.end() ? trex->second : 0;
    }

    // Kept apart from the track's samples because this fragment's own total is needed to advance
    // end.
    SampleTimes samples;
    for (const Box& box : childrenOf(traf)) {
        if (box.type != "trun") continue;
        const ByteView trun = payloadOf(traf, box);
        if (!holds(trun, 0, 8)) return false;
        const auto runFlags = static_cast<uint32_t>(be(trun, 0, 4)) & 0xFFFFFF;
        const uint64_t count = be(trun, 4, 4);
        int64_t at = 8;
        if (runFlags & 0x1) at += 4;  // data_offset
        if (runFlags & 0x4) at += 4;  // first_sample_flags
        // Each of the four flag bits adds a 4-byte field to every entry: run flags 0x301 put the
        // table at 12 with 8 bytes per sample.
        const auto perSample = static_cast<int64_t>(4 * popcount(runFlags & 0xF00));
        if (!holds(trun, 0, at)) return false;
        // Without per-sample durations the whole run is added at once, and its table is never
        // looked at.
        if (!(runFlags & 0x100)) {
            samples.add(count, *defaultDuration);
            continue;
        }
        // Has to precede the loop: count comes straight from the file and be() leaves bounds to
        // its caller.
        if (tableFault(trun, at, count, perSample)) return false;
        // The duration, when present, is the first field of an entry, so the entry's start is its
        // offset.
        for (uint64_t i = 0; i < count; ++i) samples.add(1, be(trun, at + static_cast<int64_t>(i) * perSample, 4));
    }

    FragmentTimes& track = tracks[trackID];
    track.samples.add(samples);
    if (auto tfdt = child(traf, "tfdt"); tfdt && holds(*tfdt, 0, 8)) {
        const bool wide = (*tfdt)[0] == 1;
        if (wide && !holds(*tfdt, 0, 12)) return false;
        // An absolute time replaces the end carried over from earlier fragments; without a tfdt
        // the fragment continues from there. A tfdt of 9000 and samples totalling 3000 leave end
        // at 12000.
        track.end = be(*tfdt, 4, wide ? 8 : 4);
        track.anchored = true;
    }
    track.end += samples.total;
    return true;
}

}  // namespace

MovieExtends movieExtends(ByteView mvex) {
    MovieExtends extends;
    if (auto mehd = child(mvex, "mehd"); mehd && holds(*mehd, 0, 8)) {
        const bool wide = (*mehd)[0] == 1;
        if (!wide || holds(*mehd, 0, 12)) extends.fragmentDuration = be(*mehd, 4, wide ? 8 : 4);
    }
    for (const Box& box : childrenOf(mvex)) {
        const ByteView trex = payloadOf(mvex, box);
        // try_emplace keeps the first trex when a track ID is repeated.
        if (box.type == "trex" && holds(trex, 0, 16))
            extends.defaultDurations.try_emplace(static_cast<uint32_t>(be(trex, 4, 4)), static_cast<uint32_t>(be(trex, 12, 4)));
    }
    return extends;
}

FragmentsRead readFragments(const FileHandle& file, int64_t length, const std::map<uint32_t, uint32_t>& defaultDurations) {
    // A small window: a fragment's header and the header of the media data after it
    // usually share one read, and the media data itself, often larger than the
    // window, is stepped over rather than copied.
    FileWindow window(file, length, 4096);
    std::map<uint32_t, FragmentTimes> tracks;
    std::optional<FragmentFault> fault;
    std::optional<Payload> large;  // a fragment header larger than the window
    const Walk walk = walkBoxes(window, 0, length, [&](const FileBox& box) {
        // Ends the walk without setting a fault, so the complete fragments before a truncated box
        // still count.
        if (box.cut) return false;
        if (box.type != "moof") return true;
        const int64_t size = box.to() - box.from;
        if (size > fragmentHeaderLimit) {
            fault = FragmentFault::headerTooLarge;
            return false;
        }
        std::optional<ByteView> moof;
        if (size <= window.size()) {
            moof = window.bytes(box.from, size);
        } else if ((large = readPayload(file, box.from, box.to()))) {
            moof = large->bytes();
        }
        if (!moof || sizeOf(*moof) != size) {
            fault = FragmentFault::fileUnreadable;
            return false;
        }
        // This view may point into the window's buffer; it holds because nothing below asks the
        // window for bytes before the visit returns.
        const ByteView fragment = *moof;
        for (const Box& traf : childrenOf(fragment)) {
            if (traf.type == "traf" && !readTrackFragment(payloadOf(fragment, traf), defaultDurations, tracks)) {
                fault = FragmentFault::fragmentUnreadable;
                return false;
            }
        }
        return true;
    });
    if (walk == Walk::failed) return {std::nullopt, FragmentFault::fileUnreadable};
    if (fault) return {std::nullopt, *fault};
    return {std::move(tracks)};
}
