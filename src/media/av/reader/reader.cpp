// The movie reader on FFmpeg: one demuxer shared by a picture output and a sound
// output, a time range that starts at the picture on screen at its start.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "media/av/reader/demuxer.h"
#include "media/av/reader/picture_output.h"
#include "media/av/reader/reader_range.h"
#include "media/av/reader/sound_output.h"
#include "media/reader.h"

extern "C" {
#include <libavutil/log.h>
}

namespace media::av {

namespace {

// Positioning before a range's start tries this many times, each time further
// back, to find a key frame whose picture shows at or before the start (a key
// frame's decoding time may lie before the start while its picture lies after).
constexpr int seekAttempts = 6;

class AvReader : public AssetReader {
public:
    explicit AvReader(std::shared_ptr<Demuxer> demuxer_) : demuxer(std::move(demuxer_)) {}

    void setTimeRange(const TimeRange& range_) override {
        std::lock_guard lock(mutex);
        if (state == ReaderStatus::unknown) range = ReaderRange::of(range_);
    }

    std::shared_ptr<TrackOutput> makePictureOutput(const Track& track, const PictureOutputSettings& settings) override {
        auto output = std::make_shared<PictureOutput>(demuxer, demuxer->streamOfTrack(track.trackID), settings.leadInSeconds);
        std::lock_guard lock(mutex);
        pictureOutputs.push_back(output);
        return output;
    }

    std::shared_ptr<TrackOutput> makeSoundOutput(const Track& track,
                                                 const std::optional<SoundOutputSettings>& settings) override {
        auto output = std::make_shared<SoundOutput>(demuxer, demuxer->streamOfTrack(track.trackID), settings.has_value());
        std::lock_guard lock(mutex);
        soundOutputs.push_back(output);
        return output;
    }

    bool canAddOutput(const std::shared_ptr<TrackOutput>& output) override {
        std::lock_guard lock(mutex);
        return canAddLocked(output);
    }

    void addOutput(const std::shared_ptr<TrackOutput>& output) override {
        std::lock_guard lock(mutex);
        if (!canAddLocked(output)) return;
        const int stream = streamOf(output)->index;
        demuxer->take(stream);
        taken.push_back(stream);
        if (auto picture = findIn(pictureOutputs, output)) picture_ = picture;
        else sound_ = findIn(soundOutputs, output);
    }

    bool startReading() override {
        std::lock_guard lock(mutex);
        if (state != ReaderStatus::unknown) return false;
        if (!picture_ && !sound_) {
            startError = "the reader has no outputs";
            state = ReaderStatus::failed;
            return false;
        }
        if (picture_) picture_->setRange(range);
        if (sound_) sound_->setRange(range);
        if (range.start && !range.empty()) positionAtStart();
        if (demuxer->failure()) {
            state = ReaderStatus::failed;
            return false;
        }
        state = ReaderStatus::reading;
        return true;
    }

    ReaderStatus status() override {
        std::lock_guard lock(mutex);
        if (demuxer->failure()) return ReaderStatus::failed;
        if (state == ReaderStatus::reading && (!picture_ || picture_->finished()) && (!sound_ || sound_->finished()))
            return ReaderStatus::completed;
        return state;
    }

    std::optional<std::string> error() override {
        if (auto failure = demuxer->failure()) return failure;
        std::lock_guard lock(mutex);
        if (startError.empty()) return std::nullopt;
        return startError;
    }

private:
    template <typename Output>
    static std::shared_ptr<Output> findIn(const std::vector<std::shared_ptr<Output>>& made,
                                          const std::shared_ptr<TrackOutput>& output) {
        for (const auto& candidate : made)
            if (candidate == output) return candidate;
        return nullptr;
    }

    AVStream* streamOf(const std::shared_ptr<TrackOutput>& output) const {
        if (auto picture = findIn(pictureOutputs, output)) return picture->stream();
        if (auto sound = findIn(soundOutputs, output)) return sound->stream();
        return nullptr;
    }

    // One output of each kind, each on a stream of its own that this build reads.
    bool canAddLocked(const std::shared_ptr<TrackOutput>& output) {
        if (state != ReaderStatus::unknown) return false;
        AVStream* stream = streamOf(output);
        if (!stream || std::find(taken.begin(), taken.end(), stream->index) != taken.end()) return false;
        if (auto picture = findIn(pictureOutputs, output)) return !picture_ && picture->prepare();
        if (auto sound = findIn(soundOutputs, output)) return !sound_ && sound->prepare();
        return false;
    }

    // Seeks to the key frame at or before the range's start (or before its lead-in
    // when the pictures leading up to it are wanted), further back when the first
    // picture decoded from there shows after the start.
    void positionAtStart() {
        AVStream* stream = picture_ ? picture_->stream() : sound_->stream();
        int64_t target = *range.startIn(stream->time_base);
        if (picture_ && picture_->leadIn() > 0)
            target -= av_rescale_q(std::llround(picture_->leadIn() * 1000), AVRational{1, 1000}, stream->time_base);
        int64_t step = std::max<int64_t>(av_rescale_q(1, AVRational{1, 1}, stream->time_base), 1);
        for (int attempt = 0; attempt < seekAttempts; ++attempt) {
            const bool last = attempt + 1 == seekAttempts;
            const bool sought = !last && demuxer->seek(stream->index, target);
            if (!sought) demuxer->rewind(stream->index);
            if (picture_) picture_->reset();
            if (sound_) sound_->reset();
            if (!picture_ || !sought || picture_->primeAt() || demuxer->failure()) return;
            target -= step;
            step *= 2;
        }
    }

    std::shared_ptr<Demuxer> demuxer;
    std::mutex mutex;
    ReaderStatus state = ReaderStatus::unknown;
    std::string startError;
    ReaderRange range;
    std::vector<std::shared_ptr<PictureOutput>> pictureOutputs;
    std::vector<std::shared_ptr<SoundOutput>> soundOutputs;
    std::vector<int> taken;
    std::shared_ptr<PictureOutput> picture_;
    std::shared_ptr<SoundOutput> sound_;
};

void silence(void*, int, const char*, va_list) {}

}  // namespace

}  // namespace media::av

extern "C" std::unique_ptr<media::AssetReader> kestrumCreateReader(const std::string& path, int fd, std::string& error) {
    // Nothing may reach standard error: the libraries' own messages are dropped.
    av_log_set_callback(media::av::silence);
    auto demuxer = std::make_shared<media::av::Demuxer>();
    if (!demuxer->open(fd, path, error)) return nullptr;
    return std::make_unique<media::av::AvReader>(std::move(demuxer));
}
