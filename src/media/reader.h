#pragma once
// The movie reader: decodes (or hands over as stored) the samples of an asset's
// tracks, optionally within a time range. Calling order, as the commands rely on it:
//   createReader; setTimeRange; make outputs; canAddOutput / addOutput;
//   startReading; copyNextSampleBuffer on each output until it gives none;
//   then status() and error().
// The implementation lives in the module loaded at run time (src/media/av/), beside
// the writer, so that probe and version never load the codec libraries.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "media/asset.h"
#include "media_time.h"
#include "media/writer.h"

namespace media {

enum class ReaderStatus { unknown, reading, completed, failed, cancelled };

// Decoded picture layouts a caller may ask for: pixelFormat420v or pixelFormatX420
// of writer.h (8-bit or 10-bit 4:2:0, video range).

struct PictureOutputSettings {
    // The least the caller needs. Decoded pictures keep the decoder's own layout
    // when it holds at least this depth (converting here would only cost a pass
    // that the image engine or the encoder makes anyway); they are known by the
    // sample's native frame.
    uint32_t pixelFormat = pixelFormat420v;
    // With a range: the pictures of up to this many seconds before its start
    // (none before the movie's own start) are given too, marked with
    // attachmentDoNotDisplay, so that a caller can follow what leads up to the
    // range. 0: only the range's pictures.
    double leadInSeconds = 0;
};

// A picture sample given only to show what leads up to the range: it is not part
// of the output ("true" when present).
inline constexpr std::string_view attachmentDoNotDisplay = "DoNotDisplay";

struct SoundOutputSettings {
    // Decoded to linear PCM: interleaved 32-bit float at the source's rate and
    // channel count, described by the sample's audioFormat.
    uint32_t formatID = audioFormatLinearPCM;
};

class TrackOutput {
public:
    virtual ~TrackOutput() = default;
    // When false, samples may share memory with the reader's own buffers.
    virtual void setAlwaysCopiesSampleData(bool copies) = 0;
    // The next sample (pictures in presentation order, sound in stored order), or
    // none at the end of the range or after a reader failure.
    virtual std::optional<SampleBuffer> copyNextSampleBuffer() = 0;
};

class AssetReader {
public:
    virtual ~AssetReader() = default;
    // Only samples that show within the range are given: the first picture is the
    // one on screen at range.start (not the key frame before it).
    virtual void setTimeRange(const TimeRange& range) = 0;
    // Decoded pictures of track.
    virtual std::shared_ptr<TrackOutput> makePictureOutput(const Track& track, const PictureOutputSettings& settings) = 0;
    // Sound of track: as stored when settings is absent, else decoded.
    virtual std::shared_ptr<TrackOutput> makeSoundOutput(const Track& track,
                                                         const std::optional<SoundOutputSettings>& settings) = 0;
    virtual bool canAddOutput(const std::shared_ptr<TrackOutput>& output) = 0;
    virtual void addOutput(const std::shared_ptr<TrackOutput>& output) = 0;
    virtual bool startReading() = 0;
    virtual ReaderStatus status() = 0;
    virtual std::optional<std::string> error() = 0;
};

// A reader on the asset's file, or none with the reason in error.
std::unique_ptr<AssetReader> createReader(const Asset& asset, std::string& error);

// The module's entry point behind createReader.
// fd: the asset's open file, read through; path only names it in error lines.
using CreateReaderFunction = std::unique_ptr<AssetReader> (*)(const std::string& path, int fd, std::string& error);
inline constexpr const char* createReaderSymbol = "kestrumCreateReader";

}  // namespace media
