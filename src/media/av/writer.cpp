// The movie writer on FFmpeg: inputs that encode on their own threads, a muxer that
// serialises the file, readiness that keeps the inputs close together in time.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "media/av/decoded_picture.h"
#include "media/av/error_text.h"
#include "media/av/muxer.h"
#include "media/av/picture_converter.h"
#include "media/av/pixel_pool.h"
#include "media/av/sound_description.h"
#include "media/av/sound_encoder.h"
#include "media/av/video_encoder.h"
#include "media/writer.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

namespace media::av {

namespace {

// How far, in seconds of media, an input may run ahead of another unfinished one.
constexpr double aheadLimit = 0.5;
// Pictures an input holds before the encoder has taken them; beyond this it is
// not ready, so memory stays flat however fast pictures come.
constexpr size_t pictureQueueDepth = 2;
// Picture times kept for working out durations: more than any encoder reorders.
constexpr size_t pictureTimesKept = 64;
// The encoder time base of a video input whose media timescale was not set.
constexpr int32_t defaultVideoTimescale = 90000;

void nameThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

void joinUnlessSelf(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
}

class InputBase;

// What the writer and its inputs share.
struct WriterCore {
    std::mutex mutex;
    std::condition_variable changed;
    WriterStatus status = WriterStatus::unknown;
    std::string error;
    bool sessionStarted = false;
    MediaTime sessionStart = MediaTime::zero();
    bool started = false;   // writing started, whatever came after
    std::vector<InputBase*> inputs;
    Muxer muxer;

    // Records a failure: the first text stays, the status becomes failed.
    void fail(const std::string& text) {
        std::lock_guard lock(mutex);
        failLocked(text);
    }
    void failLocked(const std::string& text) {
        if (status == WriterStatus::unknown || status == WriterStatus::writing) status = WriterStatus::failed;
        if (error.empty()) error = text.empty() ? "writing failed" : text;
        changed.notify_all();
    }
    double sessionSeconds() const { return sessionStart.seconds(); }
};

class InputBase : public WriterInput {
public:
    explicit InputBase(std::shared_ptr<WriterCore> core_) : core(std::move(core_)) {}

    void setExpectsMediaDataInRealTime(bool) override {}
    void setMediaTimeScale(int32_t) override {}
    void setTransform(const AffineTransform&) override {}

    bool isReadyForMoreMediaData() override {
        std::lock_guard lock(core->mutex);
        return readyLocked();
    }

    void requestMediaDataWhenReady(const std::string& label, std::function<void()> block) override {
        std::lock_guard lock(core->mutex);
        if (requester.joinable() || stopped) return;
        requester = std::thread([this, label, block = std::move(block)] {
            nameThread(label);
            while (true) {
                {
                    std::unique_lock wait(core->mutex);
                    core->changed.wait(wait, [&] { return finished || stopped || readyLocked(); });
                    if (finished || stopped) return;
                }
                block();
                std::unique_lock wait(core->mutex);
                if (core->status != WriterStatus::writing) return;
                // A block that returned while the input can still take more has
                // nothing at hand: give it a moment before asking again.
                if (!finished && readyLocked())
                    core->changed.wait_for(wait, std::chrono::milliseconds(10));
            }
        });
    }

    // Opens the encoder; false when the settings cannot be written here.
    virtual bool prepare(std::string& error) = 0;
    // Adds the input's track to the movie.
    virtual bool addTrack(std::string& error) = 0;
    // Writing has started.
    virtual void begin() {}
    // The timescale in which this input's track is exact, or 0.
    virtual int32_t exactTimescale() const = 0;
    virtual bool isSound() const { return false; }
    // Finishing: no more samples; returns once the track is complete.
    virtual void end() = 0;
    // Cancelled or destroyed: threads leave without finishing anything.
    virtual void stopThreads() {
        {
            std::lock_guard lock(core->mutex);
            stopped = true;
            core->changed.notify_all();
        }
        joinUnlessSelf(requester);
    }

    bool added = false;
    bool prepared = false;
    // Guarded by core->mutex:
    bool finished = false;
    bool stopped = false;  // the input's threads are to leave at once
    double position = 0;   // where the media appended so far ends, in seconds of the timeline

protected:
    virtual bool busyLocked() const { return false; }

    bool readyLocked() const {
        switch (core->status) {
        case WriterStatus::writing: break;
        // A failed or cancelled writer refuses every append: being ready lets the
        // feeding side find that out and report the writer's error, where waiting
        // for readiness would wait for ever.
        case WriterStatus::failed:
        case WriterStatus::cancelled: return true;
        default: return false;
        }
        // Readiness does not wait for the timeline: a feeding side may start it
        // with its own first sample.
        if (finished || busyLocked()) return false;
        for (const InputBase* other : core->inputs)
            if (other != this && !other->finished && position > other->position + aheadLimit) return false;
        return true;
    }

    bool acceptingLocked() const {
        return core->status == WriterStatus::writing && core->sessionStarted && !finished && added;
    }

    std::shared_ptr<WriterCore> core;
    std::thread requester;
};

class VideoInput : public InputBase {
public:
    VideoInput(std::shared_ptr<WriterCore> core_, const VideoSettings& settings_)
        : InputBase(std::move(core_)), settings(settings_) {}
    ~VideoInput() override { stopThreads(); }

    void setMediaTimeScale(int32_t timescale_) override {
        if (timescale_ > 0 && !prepared) timescale = timescale_;
    }
    void setTransform(const AffineTransform& transform_) override { transform = transform_; }

    bool prepare(std::string& error) override {
        if (prepared) return true;
        const auto choice = videoEncoderChoice(settings.codec);
        if (!choice) {
            error = "no encoder for this codec";
            return false;
        }
        openedFormat = PictureFormat{choice->pixelFormat, colourTags(settings.color, nullptr)};
        encoder = openVideoEncoder(settings, effectiveTimescale(), openedFormat, error);
        prepared = encoder != nullptr;
        if (prepared) timeBase = encoder->time_base;
        return prepared;
    }

    bool addTrack(std::string& error) override {
        stream = core->muxer.addStream(*encoder, videoEncoderChoice(settings.codec)->sampleEntry, error);
        if (stream < 0) return false;
        if (timescale > 0) core->muxer.setVideoTimescale(timescale);
        if (transform) core->muxer.setTransform(stream, *transform);
        return true;
    }

    void begin() override {
        worker = std::thread([this] { encodePictures(); });
    }

    int32_t exactTimescale() const override { return timescale; }

    // A sample carries its picture as an image buffer, or (from the reader) as the
    // decoder's frame alone.
    bool appendSampleBuffer(const SampleBuffer& sample) override {
        if (sample.imageBuffer) return appendPicture(*sample.imageBuffer, sample.presentationTime);
        if (dynamic_cast<const DecodedPicture*>(sample.native.get())) {
            PixelBuffer picture;
            picture.native = sample.native;
            return appendPicture(picture, sample.presentationTime);
        }
        core->fail("this writer takes pictures, not compressed samples");
        return false;
    }

    bool appendPicture(const PixelBuffer& picture, MediaTime time) {
        std::lock_guard lock(core->mutex);
        if (!acceptingLocked()) return false;
        if (!time.valid || time.timescale <= 0) {
            core->failLocked("a picture came without a valid time");
            return false;
        }
        const int64_t pts = av_rescale_q(time.value, AVRational{1, time.timescale}, timeBase) -
                            av_rescale_q(core->sessionStart.value, AVRational{1, core->sessionStart.timescale}, timeBase);
        if (havePicture && pts <= lastPts) {
            core->failLocked("picture times must increase");
            return false;
        }
        havePicture = true;
        lastPts = pts;
        jobs.push_back(Job{picture, pts, false});
        position = static_cast<double>(pts) * av_q2d(timeBase);
        core->changed.notify_all();
        return true;
    }

    void markAsFinished() override {
        std::lock_guard lock(core->mutex);
        if (finished) return;
        finished = true;
        jobs.push_back(Job{{}, 0, true});
        core->changed.notify_all();
    }

    void end() override {
        markAsFinished();
        if (worker.joinable()) worker.join();
    }

    void stopThreads() override {
        InputBase::stopThreads();
        joinUnlessSelf(worker);
    }

private:
    struct Job {
        PixelBuffer picture;
        int64_t pts = 0;
        bool end = false;
    };

    int32_t effectiveTimescale() const { return timescale > 0 ? timescale : defaultVideoTimescale; }

    bool busyLocked() const override { return jobs.size() >= pictureQueueDepth; }

    void encodePictures() {
        nameThread("video encoder");
        std::string error;
        while (true) {
            Job job;
            {
                std::unique_lock lock(core->mutex);
                core->changed.wait(lock, [&] { return !jobs.empty() || stopped; });
                if (stopped) return;
                job = jobs.front();
            }
            if (job.end) {
                if (!flush(error) || !core->muxer.endStream(stream, error)) core->fail(error);
                return;
            }
            if (!encodePicture(job, error)) {
                core->fail(error);
                std::lock_guard lock(core->mutex);
                jobs.clear();
                return;
            }
            std::lock_guard lock(core->mutex);
            jobs.pop_front();
            core->changed.notify_all();
        }
    }

    // The first picture settles what the encoder was only guessing: whether a
    // ProRes 4444 picture carries straight alpha, and, when the settings name no
    // colours, the picture's own colour tags. A decoded picture whose layout the
    // encoder takes as it is (nv12 into x264) opens the encoder in that layout, so
    // no picture needs converting.
    bool settleFormat(const PixelBuffer& picture, const AVFrame* decoded, std::string& error) {
        const auto choice = videoEncoderChoice(settings.codec);
        PictureFormat wanted;
        if (decoded) {
            const auto format = static_cast<AVPixelFormat>(decoded->format);
            wanted = PictureFormat{takesAsItIs(*choice, format) ? format : choice->pixelFormat,
                                   colourTags(settings.color, *decoded)};
        } else {
            auto alphaMode = picture.attachments.find(attachmentAlphaChannelMode);
            const bool straightAlpha =
                alphaMode != picture.attachments.end() && alphaMode->second == alphaChannelModeStraight;
            wanted = PictureFormat{straightAlpha && choice->alphaFormat != AV_PIX_FMT_NONE ? choice->alphaFormat
                                                                                            : choice->pixelFormat,
                                   colourTags(settings.color, &picture.attachments)};
        }
        if (!(wanted == openedFormat)) {
            CodecContext reopened = openVideoEncoder(settings, effectiveTimescale(), wanted, error);
            if (!reopened) return false;
            encoder = std::move(reopened);
            openedFormat = wanted;
            if (!core->muxer.updateStream(stream, *encoder, error)) return false;
        }
        converter.emplace(encoder->width, encoder->height, openedFormat.pixelFormat, openedFormat.colour, 1);
        return true;
    }

    static const AVFrame* decodedFrame(const PixelBuffer& picture) {
        const auto* decoded = dynamic_cast<const DecodedPicture*>(picture.native.get());
        return decoded && decoded->frame ? decoded->frame.get() : nullptr;
    }

    bool encodePicture(const Job& job, std::string& error) {
        const AVFrame* decoded = decodedFrame(job.picture);
        if (!converter && !settleFormat(job.picture, decoded, error)) return false;
        Frame frame = decoded ? converter->convert(*decoded, error) : converter->convert(job.picture, error);
        if (!frame) return false;
        frame->pts = job.pts;
        if (int code = avcodec_send_frame(encoder.get(), frame.get()); code < 0) {
            error = errorText("the encoder stopped", code);
            return false;
        }
        sentTimes.push_back(job.pts);
        return drain(false, error);
    }

    bool flush(std::string& error) {
        if (int code = avcodec_send_frame(encoder.get(), nullptr); code < 0 && code != AVERROR_EOF) {
            error = errorText("the encoder stopped", code);
            return false;
        }
        return drain(true, error);
    }

    bool drain(bool ending, std::string& error) {
        while (true) {
            Packet packet = makePacket();
            if (!packet) {
                error = "out of memory";
                return false;
            }
            const int code = avcodec_receive_packet(encoder.get(), packet.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
            if (code < 0) {
                error = errorText("the encoder stopped", code);
                return false;
            }
            heldPackets.push_back(std::move(packet));
        }
        return writeHeld(ending, error);
    }

    // A picture lasts until the next picture's time. A packet whose picture is the
    // latest sent waits for the next one; the very last takes the step before it.
    bool writeHeld(bool ending, std::string& error) {
        while (!heldPackets.empty()) {
            AVPacket& packet = *heldPackets.front();
            const auto next = std::upper_bound(sentTimes.begin(), sentTimes.end(), packet.pts);
            if (next != sentTimes.end()) {
                lastStep = *next - packet.pts;
                packet.duration = lastStep;
            } else if (ending) {
                packet.duration = lastStep > 0 ? lastStep : std::max<int64_t>(pictureDuration(settings, effectiveTimescale()), 1);
            } else {
                break;
            }
            if (!core->muxer.write(stream, packet, encoder->time_base, error)) return false;
            heldPackets.pop_front();
        }
        // Times before every packet still to come are no longer needed.
        const int64_t oldestNeeded = heldPackets.empty() ? INT64_MAX : heldPackets.front()->pts;
        while (sentTimes.size() > pictureTimesKept && sentTimes.front() < oldestNeeded) sentTimes.pop_front();
        return true;
    }

    VideoSettings settings;
    int32_t timescale = 0;
    std::optional<AffineTransform> transform;
    AVRational timeBase{1, defaultVideoTimescale};  // the encoder's, fixed once prepared
    // The encoder thread's own once writing has started (it may open the encoder
    // again for the first picture):
    CodecContext encoder;
    PictureFormat openedFormat;
    std::optional<PictureConverter> converter;
    int stream = -1;
    std::thread worker;
    // The encoder thread's own: times of the pictures sent, in order, and packets
    // waiting to learn how long their pictures last.
    std::deque<int64_t> sentTimes;
    std::deque<Packet> heldPackets;
    int64_t lastStep = 0;
    // Guarded by core->mutex:
    std::deque<Job> jobs;
    bool havePicture = false;
    int64_t lastPts = 0;
};

class SoundInput : public InputBase {
public:
    SoundInput(std::shared_ptr<WriterCore> core_, const AudioSettings& settings_)
        : InputBase(std::move(core_)), settings(settings_) {}
    ~SoundInput() override { stopThreads(); }

    bool prepare(std::string& error) override {
        if (!prepared) prepared = encoder.open(settings, error);
        return prepared;
    }

    bool addTrack(std::string& error) override {
        stream = core->muxer.addStream(*encoder.context(), 0, error);
        return stream >= 0;
    }

    int32_t exactTimescale() const override { return encoder.sampleRate(); }
    bool isSound() const override { return true; }

    bool appendSampleBuffer(const SampleBuffer& sample) override {
        std::lock_guard feeding(feedMutex);
        double startTime = 0;
        {
            std::lock_guard lock(core->mutex);
            if (!acceptingLocked()) return false;
            if (!sample.presentationTime.valid) {
                core->failLocked("a sound sample came without a valid time");
                return false;
            }
            startTime = sample.presentationTime.seconds() - core->sessionSeconds();
        }
        std::string error;
        if (!encoder.encode(sample, startTime, deliverer(error), error)) {
            core->fail(error);
            return false;
        }
        std::lock_guard lock(core->mutex);
        position = encoder.endTime();
        core->changed.notify_all();
        return true;
    }

    void markAsFinished() override {
        std::lock_guard feeding(feedMutex);
        {
            std::lock_guard lock(core->mutex);
            if (finished) return;
            finished = true;
            core->changed.notify_all();
            if (core->status != WriterStatus::writing) return;
        }
        std::string error;
        if (!encoder.finish(deliverer(error), error) || !core->muxer.endStream(stream, error)) core->fail(error);
    }

    void end() override { markAsFinished(); }

private:
    SoundEncoder::Deliver deliverer(std::string& error) {
        return [this, &error](AVPacket& packet) {
            return core->muxer.write(stream, packet, encoder.context()->time_base, error);
        };
    }

    AudioSettings settings;
    SoundEncoder encoder;
    int stream = -1;
    std::mutex feedMutex;  // one sample at a time into the encoder
};

// Compressed sound stored as it comes (AAC packets from a source movie), byte for
// byte. A sample's time is that of its first frame, trimmed ones included.
// Frames the samples' trim attachments mark as not to be played are skipped by the
// track's edit list; that list can skip only what lies before the start of the
// timeline, so the track keeps its times and the trimmed priming of a source
// (timed before its first played frame) falls there. Without attachments every
// frame plays: a track that would begin before the timeline is moved to its start.
class PassthroughSoundInput : public InputBase {
public:
    PassthroughSoundInput(std::shared_ptr<WriterCore> core_, const FormatDescription& hint_)
        : InputBase(std::move(core_)), hint(hint_), parameters(avcodec_parameters_alloc()) {}
    ~PassthroughSoundInput() override {
        stopThreads();
        avcodec_parameters_free(&parameters);
    }

    bool prepare(std::string& error) override {
        if (prepared) return true;
        if (!parameters) {
            error = "out of memory";
            return false;
        }
        prepared = describeStoredSound(hint, *parameters, error);
        if (prepared) timeBase = AVRational{1, parameters->sample_rate};
        return prepared;
    }

    bool addTrack(std::string& error) override {
        stream = core->muxer.addStream(*parameters, timeBase, error);
        return stream >= 0;
    }

    int32_t exactTimescale() const override { return timeBase.den; }
    bool isSound() const override { return true; }

    bool appendSampleBuffer(const SampleBuffer& sample) override {
        std::lock_guard feeding(feedMutex);
        int64_t time = 0;
        {
            std::lock_guard lock(core->mutex);
            if (!acceptingLocked()) return false;
            if (!sample.presentationTime.valid || sample.presentationTime.timescale <= 0) {
                core->failLocked("a sound sample came without a valid time");
                return false;
            }
            if (!sample.data || sample.data->empty() || sample.data->size() > INT32_MAX / 2 || sample.sampleCount < 1 ||
                sample.sampleCount > INT32_MAX) {
                core->failLocked("a sound packet came without its bytes or its frame count");
                return false;
            }
            time = av_rescale_q(sample.presentationTime.value, AVRational{1, sample.presentationTime.timescale}, timeBase) -
                   av_rescale_q(core->sessionStart.value, AVRational{1, core->sessionStart.timescale}, timeBase);
        }
        const auto trimStart = trimAttachment(sample, attachmentTrimDurationAtStart);
        const auto trimEnd = trimAttachment(sample, attachmentTrimDurationAtEnd);
        if (!havePacket) {
            // Untrimmed sound plays whole: a start before the timeline's moves to it.
            shift = trimStart ? 0 : std::min<int64_t>(time, 0);
        }
        time -= shift;
        std::string error;
        if (havePacket && time <= held.time) {
            core->fail("sound packet times must increase");
            return false;
        }
        if (havePacket && !writeHeld(held.frames, error)) {
            core->fail(error);
            return false;
        }
        held = Held{time, sample.sampleCount, trimEnd.value_or(0), sample.data};
        havePacket = true;
        std::lock_guard lock(core->mutex);
        position = static_cast<double>(time + sample.sampleCount) * av_q2d(timeBase);
        core->changed.notify_all();
        return true;
    }

    void markAsFinished() override {
        std::lock_guard feeding(feedMutex);
        {
            std::lock_guard lock(core->mutex);
            if (finished) return;
            finished = true;
            core->changed.notify_all();
            if (core->status != WriterStatus::writing) return;
        }
        // The last packet lasts as long as its frames that play.
        std::string error;
        if ((havePacket && !writeHeld(std::max<int64_t>(held.frames - held.trimEnd, 1), error)) ||
            !core->muxer.endStream(stream, error))
            core->fail(error);
    }

    void end() override { markAsFinished(); }

private:
    // A packet waits for the next to learn whether it is the last.
    struct Held {
        int64_t time = 0;
        int64_t frames = 0;
        int64_t trimEnd = 0;
        std::shared_ptr<const std::vector<uint8_t>> bytes;
    };

    // A trim attachment's frame count, within the sample's; none when absent.
    static std::optional<int64_t> trimAttachment(const SampleBuffer& sample, std::string_view key) {
        auto found = sample.attachments.find(key);
        if (found == sample.attachments.end()) return std::nullopt;
        char* end = nullptr;
        const double frames = std::strtod(found->second.c_str(), &end);
        if (end == found->second.c_str() || !std::isfinite(frames) || frames < 0) return int64_t{0};
        return static_cast<int64_t>(std::min(std::round(frames), static_cast<double>(sample.sampleCount)));
    }

    bool writeHeld(int64_t duration, std::string& error) {
        Packet packet = makePacket();
        // The packet refers to the sample's own bytes, which it keeps alive.
        auto* keeper = new std::shared_ptr<const std::vector<uint8_t>>(held.bytes);
        AVBufferRef* reference = packet ? av_buffer_create(
            const_cast<uint8_t*>(held.bytes->data()), held.bytes->size(),
            [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<const std::vector<uint8_t>>*>(opaque); },
            keeper, AV_BUFFER_FLAG_READONLY) : nullptr;
        if (!reference) {
            delete keeper;
            error = "out of memory";
            return false;
        }
        packet->buf = reference;
        packet->data = reference->data;
        packet->size = static_cast<int>(reference->size);
        packet->pts = packet->dts = held.time;
        packet->duration = duration;
        packet->flags = AV_PKT_FLAG_KEY;
        return core->muxer.write(stream, *packet, timeBase, error);
    }

    FormatDescription hint;
    AVCodecParameters* parameters;
    AVRational timeBase{1, 48000};
    int stream = -1;
    std::mutex feedMutex;  // one sample at a time
    // Guarded by feedMutex:
    bool havePacket = false;
    int64_t shift = 0;  // subtracted from every packet's time
    Held held;
};

class Adaptor : public PixelBufferAdaptor {
public:
    Adaptor(std::shared_ptr<WriterCore> core_, std::shared_ptr<VideoInput> input_, const PixelBufferAttributes& attributes_)
        : core(std::move(core_)), input(std::move(input_)), attributes(attributes_) {}

    PixelBufferPool* pixelBufferPool() override {
        {
            std::lock_guard lock(core->mutex);
            if (!core->started) return nullptr;
        }
        std::call_once(poolMade, [&] { pool.emplace(attributes); });
        return &*pool;
    }

    bool appendPixelBuffer(const PixelBuffer& buffer, MediaTime presentationTime) override {
        return input->appendPicture(buffer, presentationTime);
    }

private:
    std::shared_ptr<WriterCore> core;
    std::shared_ptr<VideoInput> input;
    PixelBufferAttributes attributes;
    std::once_flag poolMade;
    std::optional<PixelPool> pool;
};

class AvWriter : public Writer {
public:
    AvWriter() : core(std::make_shared<WriterCore>()) {}
    ~AvWriter() override {
        for (auto& input : made) input->stopThreads();
        joinUnlessSelf(finisher);
    }

    bool prepare(const std::string& path, FileType type, std::string& error) {
        return core->muxer.prepare(path, type, error);
    }

    std::shared_ptr<WriterInput> makeVideoInput(const VideoSettings& settings) override {
        auto input = std::make_shared<VideoInput>(core, settings);
        made.push_back(input);
        return input;
    }

    std::shared_ptr<WriterInput> makeAudioInput(const AudioSettings& settings) override {
        auto input = std::make_shared<SoundInput>(core, settings);
        made.push_back(input);
        return input;
    }

    std::shared_ptr<WriterInput> makePassthroughAudioInput(const FormatDescription& sourceFormatHint) override {
        auto input = std::make_shared<PassthroughSoundInput>(core, sourceFormatHint);
        made.push_back(input);
        return input;
    }

    std::shared_ptr<PixelBufferAdaptor> makeAdaptor(const std::shared_ptr<WriterInput>& input,
                                                    const PixelBufferAttributes& attributes) override {
        auto video = std::dynamic_pointer_cast<VideoInput>(input);
        if (!video) return nullptr;
        return std::make_shared<Adaptor>(core, std::move(video), attributes);
    }

    bool canAddInput(const std::shared_ptr<WriterInput>& input) override {
        InputBase* ours = owned(input);
        {
            std::lock_guard lock(core->mutex);
            if (!ours || ours->added || core->status != WriterStatus::unknown) return false;
        }
        std::string reason;
        return ours->prepare(reason);
    }

    void addInput(const std::shared_ptr<WriterInput>& input) override {
        if (!canAddInput(input)) return;
        InputBase* ours = owned(input);
        std::string error;
        if (!ours->addTrack(error)) {
            core->fail(error);
            return;
        }
        std::lock_guard lock(core->mutex);
        ours->added = true;
        core->inputs.push_back(ours);
    }

    bool startWriting() override {
        {
            std::lock_guard lock(core->mutex);
            if (core->status != WriterStatus::unknown) return false;
            if (core->inputs.empty()) {
                core->failLocked("the writer has no inputs");
                return false;
            }
        }
        // Edit lists are measured in the movie's timescale: the sound's rate keeps
        // the sound's length exact (encoders' priming makes such a list), else the
        // pictures' timescale keeps theirs.
        int32_t movieTimescale = 0;
        for (InputBase* input : core->inputs)
            if (input->isSound() && input->exactTimescale() > 0) {
                movieTimescale = input->exactTimescale();
                break;
            }
        for (InputBase* input : core->inputs)
            if (!movieTimescale && input->exactTimescale() > 0) movieTimescale = input->exactTimescale();
        core->muxer.setMovieTimescale(movieTimescale);
        std::string error;
        if (!core->muxer.start(error)) {
            core->fail(error);
            return false;
        }
        {
            std::lock_guard lock(core->mutex);
            core->status = WriterStatus::writing;
            core->started = true;
            core->changed.notify_all();
        }
        for (InputBase* input : core->inputs) input->begin();
        return true;
    }

    void startSession(MediaTime sourceTime) override {
        std::lock_guard lock(core->mutex);
        if (core->sessionStarted || !sourceTime.valid || sourceTime.timescale <= 0) return;
        core->sessionStart = sourceTime;
        core->sessionStarted = true;
        core->changed.notify_all();
    }

    void finishWriting(std::function<void()> completion) override {
        if (finisher.joinable()) return;
        finisher = std::thread([this, completion = std::move(completion)] {
            nameThread("finish writing");
            bool writing;
            {
                std::lock_guard lock(core->mutex);
                writing = core->status == WriterStatus::writing;
                if (core->status == WriterStatus::unknown) core->failLocked("writing never started");
            }
            if (writing) {
                for (InputBase* input : core->inputs) input->end();
                std::string error;
                std::lock_guard lock(core->mutex);
                if (core->status == WriterStatus::writing) {
                    // The trailer is written under the lock: nothing else touches the
                    // movie once every input has ended.
                    if (core->muxer.finish(error)) core->status = WriterStatus::completed;
                    else core->failLocked(error);
                    core->changed.notify_all();
                }
            }
            if (completion) completion();
        });
    }

    void cancelWriting() override {
        {
            std::lock_guard lock(core->mutex);
            if (core->status != WriterStatus::unknown && core->status != WriterStatus::writing) return;
        }
        // A requested block that is running finishes its run while the writer still
        // takes samples: cancelling under its feet would make its next append fail,
        // and its caller report a refusal where the writer was cancelled on purpose.
        for (auto& input : made) input->stopThreads();
        {
            std::lock_guard lock(core->mutex);
            core->status = WriterStatus::cancelled;
            core->changed.notify_all();
        }
        core->muxer.abandon();
    }

    WriterStatus status() override {
        std::lock_guard lock(core->mutex);
        return core->status;
    }

    std::optional<std::string> error() override {
        std::lock_guard lock(core->mutex);
        if (core->error.empty()) return std::nullopt;
        return core->error;
    }

private:
    InputBase* owned(const std::shared_ptr<WriterInput>& input) {
        for (auto& candidate : made)
            if (candidate == input) return candidate.get();
        return nullptr;
    }

    std::shared_ptr<WriterCore> core;
    std::vector<std::shared_ptr<InputBase>> made;
    std::thread finisher;
};

void silence(void*, int, const char*, va_list) {}

// The folder that will hold path must exist and take new files; the file itself
// is created when writing starts.
bool checkWritable(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "cannot write a movie without a path";
        return false;
    }
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat facts;
    int problem = 0;
    if (stat(folder.c_str(), &facts) != 0) problem = errno;
    else if (!S_ISDIR(facts.st_mode)) problem = ENOTDIR;
    else if (access(folder.c_str(), W_OK | X_OK) != 0) problem = errno;
    else if (stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) problem = EISDIR;
    if (problem) {
        error = errorText("cannot write " + path, AVERROR(problem));
        return false;
    }
    return true;
}

}  // namespace

}  // namespace media::av

extern "C" std::unique_ptr<media::Writer> kestrumCreateWriter(const std::string& path, media::FileType type,
                                                              std::string& error) {
    // Nothing may reach standard error: the libraries' own messages are dropped.
    av_log_set_callback(media::av::silence);
    if (!media::av::checkWritable(path, error)) return nullptr;
    auto writer = std::make_unique<media::av::AvWriter>();
    if (!writer->prepare(path, type, error)) return nullptr;
    return writer;
}
