/*
 * Drains a movie through the reader into plain records, and gathers ffmpeg's and ffprobe's account
 * of the same movie by running them in a shell and parsing their output. One path creates a
 * reader, attaches up to two outputs, starts it, reads each attached output to its end and only
 * then takes the final status and error. The other path turns command text into times, digests,
 * counts or bytes. The two share no state, so results from one can be checked against the other.
 */
#include "reading.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "media/asset.h"
#include "media/module.h"
#include "support/run.h"

using namespace media;

namespace {

// Single quotes make the shell take a path with spaces or dollar signs as one literal word.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

using DigestFunction = bool (*)(const PixelBuffer&, std::string&, std::string&);

// The cast is unchecked, so DigestFunction must match the signature of the function looked up by
// name. The error text is dropped; readPictures tests the pointer, and a null one leaves layout
// and md5 empty.
DigestFunction digestFunction() {
    std::string error;
    return reinterpret_cast<DigestFunction>(moduleFunction("kestrumDecodedPictureDigest", error));
}

void readPictures(TrackOutput& output, bool digests, std::vector<ReadPicture>& pictures) {
    DigestFunction digest = digests ? digestFunction() : nullptr;
    while (auto sample = output.copyNextSampleBuffer()) {
        ReadPicture picture;
        picture.time = sample->presentationTime;
        if (sample->imageBuffer) {
            picture.pixelFormat = sample->imageBuffer->pixelFormat;
            picture.width = sample->imageBuffer->width;
            picture.height = sample->imageBuffer->height;
            // Two null handles would compare equal, so the sample's own handle has to be present
            // as well.
            picture.native = sample->native && sample->imageBuffer->native == sample->native;
            if (digest) digest(*sample->imageBuffer, picture.layout, picture.md5);
        }
        pictures.push_back(picture);
    }
}

void readSounds(TrackOutput& output, std::vector<ReadSound>& sounds) {
    while (auto sample = output.copyNextSampleBuffer()) {
        ReadSound sound;
        sound.time = sample->presentationTime;
        sound.sampleCount = sample->sampleCount;
        // Copies the bytes, so the record stays valid after the sample is released at the end of
        // this pass.
        if (sample->data) sound.data = *sample->data;
        sound.attachments = sample->attachments;
        if (sample->audioFormat) sound.format = *sample->audioFormat;
        sound.native = sample->native != nullptr;
        sounds.push_back(std::move(sound));
    }
}

}  // namespace

// Failure to create a reader returns early with createError set and status still unknown. The
// range and the outputs are set before startReading, and an output that was refused is never read.
ReadResult readMovie(const std::string& path, const ReadRequest& request) {
    ReadResult result;
    Asset asset(path);
    std::unique_ptr<AssetReader> reader = createReader(asset, result.createError);
    if (!reader) return result;
    if (request.range) reader->setTimeRange(*request.range);
    std::shared_ptr<TrackOutput> pictureOutput, soundOutput;
    if (request.pictures) {
        auto tracks = asset.tracks(MediaType::video);
        if (tracks && !tracks.value->empty()) {
            pictureOutput = reader->makePictureOutput(tracks.value->front(), PictureOutputSettings{});
            result.pictureAdded = reader->canAddOutput(pictureOutput);
            if (result.pictureAdded) reader->addOutput(pictureOutput);
        }
    }
    if (request.sound != SoundRead::none) {
        auto tracks = asset.tracks(MediaType::audio);
        if (tracks && !tracks.value->empty()) {
            std::optional<SoundOutputSettings> settings;
            // Settings left empty ask for packets as stored; a default-constructed value asks for
            // decoded sound.
            if (request.sound == SoundRead::decoded) settings = SoundOutputSettings{};
            soundOutput = reader->makeSoundOutput(tracks.value->front(), settings);
            result.soundAdded = reader->canAddOutput(soundOutput);
            if (result.soundAdded) reader->addOutput(soundOutput);
        }
    }
    result.started = reader->startReading();
    // Here one output is drained completely while the other, though attached, goes unread.
    if (result.started && request.order != ReadOrder::together) {
        auto readPicturesNow = [&] {
            if (result.pictureAdded) readPictures(*pictureOutput, request.digests, result.pictures);
        };
        auto readSoundsNow = [&] {
            if (result.soundAdded) readSounds(*soundOutput, result.sounds);
        };
        if (request.order == ReadOrder::soundFirst) {
            readSoundsNow();
            readPicturesNow();
        } else {
            readPicturesNow();
            readSoundsNow();
        }
    } else if (result.started) {
        // The two outputs are read at once, as edit's two pumps do.
        std::thread pictures, sounds;
        // Each thread fills its own vector in result, so the two need no lock between them.
        if (result.pictureAdded)
            pictures = std::thread([&] { readPictures(*pictureOutput, request.digests, result.pictures); });
        if (result.soundAdded) sounds = std::thread([&] { readSounds(*soundOutput, result.sounds); });
        // A thread that was never started is not joinable, and joining it would throw. Both joins
        // must precede the return, since the lambdas hold references to locals.
        if (pictures.joinable()) pictures.join();
        if (sounds.joinable()) sounds.join();
    }
    result.status = reader->status();
    result.error = reader->error().value_or("");
    return result;
}

std::vector<int64_t> probeFrameTimes(const std::string& path) {
    auto run = runShell("ffprobe -v error -select_streams v:0 -print_format json -show_entries "
                        "frame=best_effort_timestamp " + quoted(path));
    std::vector<int64_t> times;
    // With exceptions turned off, malformed output gives a discarded value, which the next line
    // tests.
    auto parsed = nlohmann::json::parse(run.out, nullptr, false);
    if (run.status != 0 || parsed.is_discarded() || !parsed.contains("frames")) return times;
    // A frame without a timestamp still gets an entry, INT64_MIN, so indexes keep matching frames.
    for (const auto& frame : parsed["frames"]) times.push_back(frame.value("best_effort_timestamp", INT64_MIN));
    return times;
}

int32_t probeTimeBase(const std::string& path, const std::string& selector) {
    auto run = runShell("ffprobe -v error -select_streams " + selector +
                        " -print_format json -show_entries stream=time_base " + quoted(path));
    auto parsed = nlohmann::json::parse(run.out, nullptr, false);
    // A missing streams key reads as null, which counts as empty and gives 0.
    if (run.status != 0 || parsed.is_discarded() || parsed["streams"].empty()) return 0;
    const std::string base = parsed["streams"][0].value("time_base", "");
    const auto slash = base.find('/');
    // For "1/44100" the slash is at index 1, so the text from index 2 gives 44100.
    return slash == std::string::npos ? 0 : std::stoi(base.substr(slash + 1));
}

std::vector<FrameDigest> ffmpegDigests(const std::string& path, const std::string& selector,
                                       const std::string& pixelFormat) {
    // Passthrough keeps ffmpeg from duplicating or dropping frames, and the encoder time base of
    // -1 keeps the input's, so the pts stay comparable with the reader's times.
    const std::string coding = pixelFormat.empty()
                                   ? std::string("-c copy")
                                   : "-fps_mode passthrough -enc_time_base -1 -c:v rawvideo -pix_fmt " + pixelFormat;
    auto run = runShell("ffmpeg -v error -i " + quoted(path) + " -map 0:" + selector + " " + coding + " -f framemd5 -");
    std::vector<FrameDigest> digests;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) fields.push_back(cell.substr(cell.find_first_not_of(' ')));
        if (fields.size() < 6) continue;
        // A line such as "0, 0, 1024, 512, 371, ab12" holds stream, dts, pts, duration, size and
        // hash, giving pts 1024, size 371 and md5 ab12.
        digests.push_back({std::stoll(fields[2]), std::stoll(fields[4]), fields[5]});
    }
    return digests;
}

int64_t ffmpegSoundFrames(const std::string& path, int channels) {
    auto run = runShell("ffmpeg -v error -i " + quoted(path) + " -map 0:a:0 -f f32le - | wc -c");
    if (run.status != 0 || channels <= 0) return -1;
    // Each float takes 4 bytes: 352800 bytes of stereo are 88200 samples, or 44100 frames.
    return std::stoll(run.out) / 4 / channels;
}

std::vector<uint8_t> ffmpegStoredBytes(const std::string& path, const std::string& selector) {
    const std::string scratch = makeTempDir() + "/stored.data";
    auto run = runShell("ffmpeg -v error -y -i " + quoted(path) + " -map 0:" + selector + " -c copy -f data " +
                        quoted(scratch));
    std::ifstream in(scratch, std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(scratch);
    // Bytes left by a failed run are discarded rather than passed off as the whole stream.
    return run.status == 0 ? bytes : std::vector<uint8_t>{};
}

bool makeMovie(const std::string& arguments) {
    return runShell("ffmpeg -v error -y " + arguments).status == 0;
}

// The length rounds down: 1001 bytes at 0.5 leave 500. A fraction above 1 would pad with zeros
// instead of cutting.
std::string truncatedCopy(const std::string& source, const std::string& folder, double fraction) {
    std::ifstream in(source, std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * fraction));
    const std::string path = folder + "/cut-" + std::filesystem::path(source).filename().string();
    // The temporary stream closes at the end of this statement, so the file is flushed before its
    // path is returned.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}
