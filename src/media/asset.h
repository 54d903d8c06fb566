#pragma once
// An asset: a movie file opened on a path, and the loads of its properties and of
// its tracks' properties. The loads are read straight from the QuickTime / ISO base
// media box tree (mvhd, tkhd, mdhd, hdlr, stsd, stts, elst, and for fragmented files
// mvex/trex/mehd and moof/traf/tfhd/tfdt/trun), so every time stays the exact
// rational the file stores and no decoder is needed.
//
// The file is opened when the asset is made, and read from the first load on, so a
// job can open its source before it gives up opening files (process/sandbox.h).
// Opening never fails; a file that cannot be read fails at its first load. Each load
// gives its value or a one-line reason. Loads run one after another on one thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_handle.h"
#include "format_description.h"
#include "geometry.h"
#include "media_time.h"

namespace media {

// The value of one load, or the reason it could not be loaded.
template <typename T>
struct Load {
    std::optional<T> value;
    std::string error;  // set when value is absent

    static Load success(T v) { return {std::move(v), {}}; }
    static Load failure(std::string reason) { return {std::nullopt, std::move(reason)}; }
    explicit operator bool() const { return value.has_value(); }
};

struct TimeRange {
    MediaTime start;
    MediaTime duration;
};

// One track of an asset: which trak box of the movie it is (counting from 0 in file
// order), its track ID and its media type. Only meaningful with the asset it came from.
struct Track {
    int index = 0;
    uint32_t trackID = 0;
    MediaType mediaType = MediaType::other;
};

// The limits that keep a lying file from costing memory or time live with the
// byte-level reading: tableEntryLimit (isobmff/sample_tables.h), movieBoxLimit
// (isobmff/movie_box.h) and fragmentHeaderLimit (isobmff/fragments.h).

struct AssetFile;

class Asset {
public:
    explicit Asset(std::string path);
    ~Asset();
    Asset(const Asset&) = delete;
    Asset& operator=(const Asset&) = delete;

    const std::string& path() const { return path_; }
    // The open file, for readers of the same movie (the decoding reader, the sound
    // edit check); not valid when it could not be opened. The asset keeps it.
    const FileHandle& fileHandle() const;

    // The movie's duration: mvhd duration at the mvhd time scale. A fragmented movie
    // whose header gives no duration: the mehd fragment duration, else the end of the
    // last fragment of the longest track.
    Load<MediaTime> duration();

    // The tracks whose handler is 'vide' (video) or 'soun' (audio), in file order.
    Load<std::vector<Track>> tracks(MediaType type);

    // One description per sample entry of the track's stsd; none when the track has
    // no stsd (or no sample table). An stsd too short for its header fails the load.
    // An encrypted entry is described as stored ('encv', 'enca', with its 'sinf'):
    // whether that ends a job is the job's to say.
    Load<std::vector<FormatDescription>> formatDescriptions(const Track& track);

    // The tkhd width and height; the first sample entry's when both are 0.
    Load<Size> naturalSize(const Track& track);

    // The tkhd matrix.
    Load<AffineTransform> preferredTransform(const Track& track);

    // Sample count / (sum of sample durations / media time scale), fragments included;
    // 0 when the track has no sample time.
    Load<float> nominalFrameRate(const Track& track);

    // The number of samples: the sample table's and the fragments'.
    Load<int64_t> sampleCount(const Track& track);

    // The mdhd time scale.
    Load<int32_t> naturalTimeScale(const Track& track);

    // The smallest non-zero sample duration at the media time scale; invalid when the
    // track has no such sample.
    Load<MediaTime> minFrameDuration(const Track& track);

    // Where the track lies in movie time: from its leading empty edit (or 0), for the
    // sum of its non-empty edits; without edits the tkhd duration, and for a fragmented
    // track without either, the media duration. An edit list whose edits sum to 0
    // gives the media duration too, from 0.
    Load<TimeRange> timeRange(const Track& track);

private:
    AssetFile& file();  // read on the first load

    std::string path_;
    std::unique_ptr<AssetFile> file_;
    bool read_ = false;
};

}  // namespace media
