#pragma once
// Reads a movie through the reader interface the way edit does (one picture output
// and one sound output, read from two threads at once), and what ffmpeg and ffprobe
// say about the same movie, to compare against.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "media/reader.h"

enum class SoundRead { none, stored, decoded };
// Both outputs from two threads at once, or one output to its end before the other.
enum class ReadOrder { together, soundFirst, picturesFirst };

struct ReadRequest {
    std::optional<media::TimeRange> range;
    bool pictures = true;
    SoundRead sound = SoundRead::none;
    bool digests = false;  // checksum every picture's pixels
    ReadOrder order = ReadOrder::together;
};

struct ReadPicture {
    media::MediaTime time;
    uint32_t pixelFormat = 0;
    int64_t width = 0, height = 0;
    bool native = false;  // the sample and its picture carry the decoded frame
    std::string layout;   // the decoded frame's pixel format name, with digests
    std::string md5;
};

struct ReadSound {
    media::MediaTime time;
    int64_t sampleCount = 0;
    std::vector<uint8_t> data;
    std::map<std::string, std::string, std::less<>> attachments;
    std::optional<media::AudioStreamDescription> format;
    bool native = false;
};

struct ReadResult {
    std::string createError;  // set when no reader was made
    bool pictureAdded = false, soundAdded = false;
    bool started = false;
    media::ReaderStatus status = media::ReaderStatus::unknown;
    std::string error;
    std::vector<ReadPicture> pictures;
    std::vector<ReadSound> sounds;
};

ReadResult readMovie(const std::string& path, const ReadRequest& request);

// ffprobe's best_effort_timestamp of every frame of the first video stream, and
// that stream's time base denominator.
std::vector<int64_t> probeFrameTimes(const std::string& path);
int32_t probeTimeBase(const std::string& path, const std::string& selector);

struct FrameDigest {
    int64_t pts = 0;
    int64_t size = 0;
    std::string md5;
};
// ffmpeg's framemd5 lines for the selected stream: decoded pictures as rawvideo in
// pixelFormat (given), or packets as stored (pixelFormat empty, -c copy).
std::vector<FrameDigest> ffmpegDigests(const std::string& path, const std::string& selector,
                                       const std::string& pixelFormat);

// ffmpeg's decoding of the first sound stream: the number of frames.
int64_t ffmpegSoundFrames(const std::string& path, int channels);

// The selected stream's packets as stored, back to back (ffmpeg -c copy -f data).
std::vector<uint8_t> ffmpegStoredBytes(const std::string& path, const std::string& selector);

// Runs ffmpeg with arguments (output path last); false when it failed.
bool makeMovie(const std::string& arguments);

// A copy of source cut at a fraction of its length.
std::string truncatedCopy(const std::string& source, const std::string& folder, double fraction);
