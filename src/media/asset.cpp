#include "media/asset.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <limits>
#include <map>
#include <sys/stat.h>

#include "file_handle.h"
#include "isobmff/file_boxes.h"
#include "isobmff/fragments.h"
#include "isobmff/movie_headers.h"
#include "isobmff/movie_box.h"
#include "isobmff/movie_index.h"
#include "isobmff/sample_descriptions.h"
#include "isobmff/sample_tables.h"
#include "isobmff/type_code.h"

namespace media {

namespace {

const char* const cannotRead = "the file cannot be read";

// The first box of a movie file is one of these. Motion JPEG 2000 (.mj2) opens with
// the JPEG 2000 family's 12-byte signature box, 'jP  ', and goes on as any movie.
bool isMovieFamilyType(std::string_view type) {
    static constexpr std::string_view types[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot",
                                                  "uuid", "moof", "styp", "sidx", "junk", "pdin", "PICT", "jP  "};
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// The boxes of a track the loads read, each read from the file on first use.
enum TrackBox { tkhd, elst, mdhd, hdlr, stsd, stts, trackBoxCount };

struct LazyBox {
    std::optional<Extent> where;  // absent: the track has no such box
    std::optional<Payload> bytes;
};

// The payloads a load asked for; an absent box gives an empty view.
struct TrackBytes {
    std::array<std::optional<ByteView>, trackBoxCount> boxes;

    ByteView operator[](TrackBox box) const { return boxes[box].value_or(ByteView()); }
    bool has(TrackBox box) const { return boxes[box].has_value(); }
};

std::string tableError(TableFault fault, std::string_view table, std::string_view unreadable) {
    switch (fault) {
        case TableFault::tooLarge: return "the " + std::string(table) + " is too large";
        case TableFault::cutShort: return "the " + std::string(table) + " is cut short";
        case TableFault::unreadable: break;
    }
    return std::string(unreadable);
}

std::string fragmentError(FragmentFault fault) {
    switch (fault) {
        case FragmentFault::headerTooLarge: return "a movie fragment header is too large";
        case FragmentFault::fragmentUnreadable: return "a movie fragment cannot be read";
        case FragmentFault::fileUnreadable: break;
    }
    return cannotRead;
}

}  // namespace

// ---------------------------------------------------------------------------
// The file behind an asset, opened on the first load and kept open: its movie box
// is walked by box headers, and each box a load uses is read when first asked for.

struct AssetFile {
    std::optional<std::string> error;  // why the file cannot be loaded at all
    FileHandle file;
    int64_t length = 0;
    MovieHeader header;
    bool fragmented = false;
    MovieExtends extends;
    std::vector<std::array<LazyBox, trackBoxCount>> tracks;
    std::optional<FragmentsRead> fragments;  // read on first use

    // The payloads of the track's boxes that are asked for; absent when one of them
    // could not be read.
    std::optional<TrackBytes> read(size_t track, std::initializer_list<TrackBox> wanted) {
        TrackBytes bytes;
        for (TrackBox box : wanted) {
            LazyBox& lazy = tracks[track][box];
            if (!lazy.where) continue;
            if (!lazy.bytes) lazy.bytes = readPayload(file, lazy.where->from, lazy.where->to);
            if (!lazy.bytes) return std::nullopt;
            bytes.boxes[box] = lazy.bytes->bytes();
        }
        return bytes;
    }

    const FragmentsRead& fragmentTimes() {
        if (!fragments) fragments = readFragments(file, length, extends.defaultDurations);
        return *fragments;
    }
};

namespace {

// Opens the file and checks that it is a regular file with something in it.
std::optional<std::string> openFile(const std::string& path, AssetFile& asset) {
    // Non-blocking, so that opening a named pipe does not wait for a writer.
    asset.file = FileHandle(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!asset.file) return errno == EACCES ? "the file cannot be opened: permission denied" : "the file cannot be opened";
    struct stat info {};
    if (::fstat(asset.file.get(), &info) != 0) return cannotRead;
    if (S_ISDIR(info.st_mode)) return "it is a directory, not a movie";
    if (!S_ISREG(info.st_mode)) return "it is not a movie file";
    asset.length = info.st_size;
    if (asset.length == 0) return "the file is empty";
    return std::nullopt;
}

// The movie box among the file's top-level boxes, when the first box says the file is
// a movie; or the reason there is none.
std::optional<std::string> findMovie(FileWindow& window, std::optional<FileBox>& moov) {
    bool family = false, first = true;
    const Walk walk = walkBoxes(window, 0, window.length(), [&](const FileBox& box) {
        if (first) family = isMovieFamilyType(box.type);
        first = false;
        if (box.type == "moov" && !box.cut) moov = box;
        return family && !moov && !box.cut;
    });
    if (walk == Walk::failed) return cannotRead;
    if (first) {
        // Not even one box header: the first bytes still tell the family.
        const auto header = window.bytes(0, 8);
        if (header && header->size() == 8) family = isMovieFamilyType(decodeUTF8(header->subspan(4, 4)));
    }
    if (!family) return "it is not a QuickTime or MPEG-4 movie";
    if (!moov) return "the movie header is missing";
    return std::nullopt;
}

// The file opened, not yet read: a failure to open it is kept for the first load.
std::unique_ptr<AssetFile> openAssetFile(const std::string& path) {
    auto asset = std::make_unique<AssetFile>();
    asset->error = openFile(path, *asset);
    return asset;
}

// The movie box of an opened file, indexed; or the reason it cannot be loaded.
void readAssetFile(AssetFile* asset) {
    if (asset->error) return;
    const auto failed = [&](std::string reason) { asset->error = std::move(reason); };
    FileWindow window(asset->file, asset->length);
    std::optional<FileBox> moov;
    if (auto problem = findMovie(window, moov)) return failed(*problem);
    if (static_cast<uint64_t>(moov->to() - moov->from) > static_cast<uint64_t>(movieBoxLimit))
        return failed("the movie header is too large");

    const auto index = indexMovie(window, moov->from, moov->to());
    if (!index) return failed(cannotRead);
    const auto mvhd = index->mvhd ? readPayload(asset->file, index->mvhd->from, index->mvhd->to) : std::nullopt;
    if (index->mvhd && !mvhd) return failed(cannotRead);
    const auto header = mvhd ? movieHeader(mvhd->bytes()) : std::nullopt;
    if (!header) return failed("the movie header cannot be read");
    asset->header = *header;

    if (index->mvex) {
        const auto mvex = readPayload(asset->file, index->mvex->from, index->mvex->to);
        if (!mvex) return failed(cannotRead);
        asset->fragmented = true;
        asset->extends = movieExtends(mvex->bytes());
    }
    for (const TrackIndex& track : index->tracks) {
        auto& boxes = asset->tracks.emplace_back();
        boxes[tkhd].where = track.tkhd;
        boxes[elst].where = track.elst;
        boxes[mdhd].where = track.mdhd;
        boxes[hdlr].where = track.hdlr;
        boxes[stsd].where = track.stsd;
        boxes[stts].where = track.stts;
    }
}

// The prologue every track load shares: the file's failure, a track the movie does
// not have, or a box that cannot be read end the load; otherwise body gets the
// payloads of the boxes it asked for.
template <typename T, typename Body>
Load<T> onTrack(AssetFile& file, const Track& track, std::initializer_list<TrackBox> wanted, Body body) {
    if (file.error) return Load<T>::failure(*file.error);
    if (track.index < 0 || static_cast<size_t>(track.index) >= file.tracks.size()) return Load<T>::failure("the movie has no such track");
    const auto bytes = file.read(static_cast<size_t>(track.index), wanted);
    if (!bytes) return Load<T>::failure(cannotRead);
    return body(*bytes);
}

MediaType mediaTypeOf(ByteView hdlr) {
    const uint32_t handler = handlerType(hdlr).value_or(0);
    return handler == typeCode("vide") ? MediaType::video : handler == typeCode("soun") ? MediaType::audio : MediaType::other;
}

// The track's sample times: its sample table and its fragments.
Load<SampleTimes> sampleTimes(AssetFile& file, const TrackBytes& track) {
    SampleTimes times;  // a track without an stts has no samples of its own
    if (!track[stts].empty()) {
        auto table = decodingTimes(track[stts]);
        if (!table.value) return Load<SampleTimes>::failure(tableError(table.fault, "sample table", "the sample times cannot be read"));
        times = *table.value;
    }
    if (file.fragmented) {
        const FragmentsRead& fragments = file.fragmentTimes();
        if (!fragments.tracks) return Load<SampleTimes>::failure(fragmentError(fragments.fault));
        const auto header = trackHeader(track[tkhd]);
        if (!header) return Load<SampleTimes>::failure("the track header cannot be read");
        if (auto found = fragments.tracks->find(header->trackID); found != fragments.tracks->end()) times.add(found->second.samples);
    }
    return Load<SampleTimes>::success(times);
}

Load<MediaHeader> mediaHeaderOf(const TrackBytes& track) {
    const auto header = mediaHeader(track[mdhd]);
    if (!header || header->timescale == 0) return Load<MediaHeader>::failure("the media header cannot be read");
    if (header->timescale > static_cast<uint32_t>(INT32_MAX)) return Load<MediaHeader>::failure("the media time scale is out of range");
    return Load<MediaHeader>::success(*header);
}

// The media header and the sample times of a track: what its rate, its shortest
// frame and, for a fragmented track, its length are worked out from.
struct MediaTimes {
    MediaHeader media;
    SampleTimes samples;
};

constexpr std::initializer_list<TrackBox> mediaTimesBoxes = {mdhd, stts, tkhd};

Load<MediaTimes> mediaTimesOf(AssetFile& file, const TrackBytes& track) {
    const auto media = mediaHeaderOf(track);
    if (!media) return Load<MediaTimes>::failure(media.error);
    const auto times = sampleTimes(file, track);
    if (!times) return Load<MediaTimes>::failure(times.error);
    return Load<MediaTimes>::success({*media.value, *times.value});
}

// Where a fragmented track's decode times end, in ticks of its media time scale:
// after its last fragment, or after its sample table when no fragment has a tfdt.
// Absent for a track without a readable media or track header.
struct TrackEnd {
    uint128 ticks = 0;
    uint64_t timescale = 1;
};

std::optional<TrackEnd> fragmentedTrackEnd(const TrackBytes& track, const std::map<uint32_t, FragmentTimes>& fragments) {
    const auto media = mediaHeader(track[mdhd]);
    const auto header = trackHeader(track[tkhd]);
    if (!media || media->timescale == 0 || !header) return std::nullopt;
    const auto tableTotal = [&]() -> uint128 {
        if (track[stts].empty()) return 0;
        const auto table = decodingTimes(track[stts]);
        return table.value ? table.value->total : 0;
    };
    TrackEnd end{0, media->timescale};
    if (auto found = fragments.find(header->trackID); found != fragments.end()) {
        end.ticks = found->second.end;
        if (!found->second.anchored) end.ticks += tableTotal();
    } else {
        end.ticks = tableTotal();
    }
    return end;
}

}  // namespace

Asset::Asset(std::string path) : path_(std::move(path)), file_(openAssetFile(path_)) {}
Asset::~Asset() = default;

AssetFile& Asset::file() {
    if (!read_) readAssetFile(file_.get());
    read_ = true;
    return *file_;
}

const FileHandle& Asset::fileHandle() const {
    return file_->file;
}

Load<MediaTime> Asset::duration() {
    using Result = Load<MediaTime>;
    AssetFile& file = this->file();
    if (file.error) return Result::failure(*file.error);
    const MovieHeader& header = file.header;
    if (header.timescale == 0 || header.timescale > static_cast<uint32_t>(INT32_MAX))
        return Result::failure("the movie time scale is out of range");
    if (!file.fragmented || !header.durationUnknown) {
        if (auto time = mediaTime(header.duration, header.timescale)) return Result::success(*time);
        return Result::failure("the movie duration is out of range");
    }
    if (file.extends.fragmentDuration && *file.extends.fragmentDuration > 0) {
        if (auto time = mediaTime(*file.extends.fragmentDuration, header.timescale)) return Result::success(*time);
        return Result::failure("the movie duration is out of range");
    }
    // The end of the last fragment of the longest track.
    const FragmentsRead& fragments = file.fragmentTimes();
    if (!fragments.tracks) return Result::failure(fragmentError(fragments.fault));
    TrackEnd best{0, 1};
    long double bestSeconds = 0;
    for (size_t i = 0; i < file.tracks.size(); ++i) {
        const auto bytes = file.read(i, {mdhd, tkhd, stts});
        if (!bytes) return Result::failure(cannotRead);
        const auto end = fragmentedTrackEnd(*bytes, *fragments.tracks);
        if (!end) continue;
        const long double seconds = static_cast<long double>(end->ticks) / static_cast<long double>(end->timescale);
        if (seconds > bestSeconds) {
            bestSeconds = seconds;
            best = *end;
        }
    }
    if (best.ticks == 0) return Result::success(MediaTime::make(0, static_cast<int32_t>(header.timescale)));
    if (auto time = mediaTime(best.ticks, best.timescale)) return Result::success(*time);
    return Result::failure("the movie duration is out of range");
}

Load<std::vector<Track>> Asset::tracks(MediaType type) {
    using Result = Load<std::vector<Track>>;
    AssetFile& file = this->file();
    if (file.error) return Result::failure(*file.error);
    std::vector<Track> found;
    for (size_t i = 0; i < file.tracks.size(); ++i) {
        const auto bytes = file.read(i, {hdlr, tkhd});
        if (!bytes) return Result::failure(cannotRead);
        if (type == MediaType::other || mediaTypeOf((*bytes)[hdlr]) != type) continue;
        const auto header = trackHeader((*bytes)[tkhd]);
        found.push_back({static_cast<int>(i), header ? header->trackID : 0, type});
    }
    return Result::success(std::move(found));
}

Load<std::vector<FormatDescription>> Asset::formatDescriptions(const Track& track) {
    using Result = Load<std::vector<FormatDescription>>;
    return onTrack<std::vector<FormatDescription>>(file(), track, {stsd, hdlr}, [](const TrackBytes& bytes) {
        // A sample table without a description box (stripped, or damaged) describes
        // nothing; one that is there but cannot be read fails the load.
        if (!bytes.has(stsd)) return Result::success({});
        auto descriptions = sampleDescriptions(bytes[stsd], mediaTypeOf(bytes[hdlr]));
        if (!descriptions) return Result::failure("the sample descriptions cannot be read");
        return Result::success(std::move(*descriptions));
    });
}

Load<Size> Asset::naturalSize(const Track& track) {
    using Result = Load<Size>;
    return onTrack<Size>(file(), track, {tkhd, stsd, hdlr}, [](const TrackBytes& bytes) {
        const auto header = trackHeader(bytes[tkhd]);
        if (!header) return Result::failure("the track header cannot be read");
        if (header->width != 0 || header->height != 0)
            return Result::success({static_cast<double>(header->width) / 65536.0, static_cast<double>(header->height) / 65536.0});
        // No size in the track header: the first sample entry's.
        if (mediaTypeOf(bytes[hdlr]) == MediaType::video) {
            if (auto entry = firstVisualEntrySize(bytes[stsd]))
                return Result::success({static_cast<double>(entry->width), static_cast<double>(entry->height)});
        }
        return Result::success({0, 0});
    });
}

Load<AffineTransform> Asset::preferredTransform(const Track& track) {
    using Result = Load<AffineTransform>;
    return onTrack<AffineTransform>(file(), track, {tkhd}, [](const TrackBytes& bytes) {
        const auto header = trackHeader(bytes[tkhd]);
        if (!header) return Result::failure("the track header cannot be read");
        // a, b, u, c, d, v, tx, ty, w: all but u, v and w are 16.16 fixed point.
        const auto fixed = [&](int i) { return static_cast<double>(header->matrix[i]) / 65536.0; };
        return Result::success({fixed(0), fixed(1), fixed(3), fixed(4), fixed(6), fixed(7)});
    });
}

Load<float> Asset::nominalFrameRate(const Track& track) {
    using Result = Load<float>;
    AssetFile& file = this->file();
    return onTrack<float>(file, track, mediaTimesBoxes, [&](const TrackBytes& bytes) {
        const auto times = mediaTimesOf(file, bytes);
        if (!times) return Result::failure(times.error);
        const auto& [media, samples] = *times.value;
        if (samples.total == 0) return Result::success(0.0f);
        // count / (total / timescale), in double precision, then rounded to a float.
        const double rate = static_cast<double>(samples.count) * static_cast<double>(media.timescale) /
                            static_cast<double>(samples.total);
        // A lying table can claim more; a float cannot hold it, and converting it would
        // be undefined: it reads as infinite.
        if (rate > static_cast<double>(std::numeric_limits<float>::max())) return Result::success(std::numeric_limits<float>::infinity());
        return Result::success(static_cast<float>(rate));
    });
}

Load<int64_t> Asset::sampleCount(const Track& track) {
    using Result = Load<int64_t>;
    AssetFile& file = this->file();
    return onTrack<int64_t>(file, track, mediaTimesBoxes, [&](const TrackBytes& bytes) {
        const auto times = mediaTimesOf(file, bytes);
        if (!times) return Result::failure(times.error);
        const uint128 count = times.value->samples.count;
        const auto most = static_cast<uint128>(std::numeric_limits<int64_t>::max());
        return Result::success(static_cast<int64_t>(count < most ? count : most));
    });
}

Load<int32_t> Asset::naturalTimeScale(const Track& track) {
    using Result = Load<int32_t>;
    return onTrack<int32_t>(file(), track, {mdhd}, [](const TrackBytes& bytes) {
        const auto media = mediaHeaderOf(bytes);
        if (!media) return Result::failure(media.error);
        return Result::success(static_cast<int32_t>(media.value->timescale));
    });
}

Load<MediaTime> Asset::minFrameDuration(const Track& track) {
    using Result = Load<MediaTime>;
    AssetFile& file = this->file();
    return onTrack<MediaTime>(file, track, mediaTimesBoxes, [&](const TrackBytes& bytes) {
        const auto times = mediaTimesOf(file, bytes);
        if (!times) return Result::failure(times.error);
        const auto& [media, samples] = *times.value;
        if (samples.minNonZero == 0) return Result::success(MediaTime::invalid());
        if (auto time = mediaTime(samples.minNonZero, media.timescale)) return Result::success(*time);
        return Result::failure("the frame duration is out of range");
    });
}

Load<TimeRange> Asset::timeRange(const Track& track) {
    using Result = Load<TimeRange>;
    AssetFile& file = this->file();
    return onTrack<TimeRange>(file, track, {tkhd, elst, mdhd, stts}, [&](const TrackBytes& bytes) {
        const uint64_t movieScale = file.header.timescale;
        if (movieScale == 0 || movieScale > static_cast<uint64_t>(INT32_MAX)) return Result::failure("the movie time scale is out of range");
        const auto header = trackHeader(bytes[tkhd]);
        if (!header) return Result::failure("the track header cannot be read");
        const auto range = [&](uint128 start, uint128 duration, uint64_t scale) -> Result {
            const auto from = mediaTime(start, scale);
            const auto length = mediaTime(duration, scale);
            if (!from || !length) return Result::failure("the track's time range is out of range");
            return Result::success({*from, *length});
        };
        // An edit list whose edits sum to nothing says no length, and neither do the
        // headers beside it, which such files fill with what they please: the
        // samples tell, as in a fragmented track that states none.
        if (bytes.has(elst)) {
            const auto edits = editList(bytes[elst]);
            if (!edits.value) return Result::failure(tableError(edits.fault, "edit list", "the edit list cannot be read"));
            if (edits.value->duration > 0) return range(edits.value->start, edits.value->duration, movieScale);
        } else {
            if (header->duration > 0) return range(0, header->duration, movieScale);
            if (!file.fragmented) return range(0, 0, movieScale);
        }
        const auto times = mediaTimesOf(file, bytes);
        if (!times) return Result::failure(times.error);
        return range(0, times.value->samples.total, times.value->media.timescale);
    });
}

}  // namespace media
