// The movie writer on FFmpeg: it makes the inputs, takes them through starting,
// finishing and cancelling, and is the module's entry point for writing.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <type_traits>
#include <memory>
#include <optional>
#include <vector>

#include "media/av/base/error_text.h"
#include "media/av/base/owned_thread.h"
#include "media/av/writer/pixel_buffer_adaptor.h"
#include "media/av/writer/sound_input.h"
#include "media/av/writer/stored_sound_input.h"
#include "media/av/writer/video_input.h"
#include "media/av/writer/writer_core.h"
#include "media/writer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace media::av {

namespace {

class AvWriter : public Writer {
public:
    AvWriter() : core(std::make_shared<WriterCore>()) {}
    // A writer that goes while writing stops writing: its inputs refuse samples
    // from now on, and their threads leave.
    ~AvWriter() override {
        std::lock_guard lock(core->mutex);
        if (core->status == WriterStatus::unknown || core->status == WriterStatus::writing)
            core->status = WriterStatus::cancelled;
        for (auto& input : made) input->state()->stopped = true;
        core->changed.notify_all();
    }

    bool prepare(const std::string& path, FileHandle file, FileType type, PlaceCheck check, std::string& error) {
        return core->muxer.prepare(path, std::move(file), type, check, error);
    }

    std::shared_ptr<WriterInput> makeVideoInput(const VideoSettings& settings) override {
        return keep(std::make_shared<VideoInput>(core, settings));
    }

    std::shared_ptr<WriterInput> makeAudioInput(const AudioSettings& settings) override {
        return keep(std::make_shared<SoundInput>(core, settings));
    }

    std::shared_ptr<WriterInput> makePassthroughAudioInput(const FormatDescription& sourceFormatHint) override {
        return keep(std::make_shared<StoredSoundInput>(core, sourceFormatHint));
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
        core->inputs.push_back(ours->state());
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
        core->muxer.setMovieTimescale(movieTimescale());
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
        for (auto& input : made)
            if (input->added) input->begin();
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
        finisher.start("finish writing", nullptr, [this, completion = std::move(completion)] {
            finishInputsAndMovie();
            // The last thing this thread does: the completion may let the writer go.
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
        for (auto& input : made) input->stopAfterRunningBlock();
        {
            std::lock_guard lock(core->mutex);
            // Finishing may have completed the movie meanwhile; it stays.
            if (core->status != WriterStatus::unknown && core->status != WriterStatus::writing) return;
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
    std::shared_ptr<WriterInput> keep(std::shared_ptr<InputBase> input) {
        made.push_back(input);
        return input;
    }

    InputBase* owned(const std::shared_ptr<WriterInput>& input) {
        for (auto& candidate : made)
            if (candidate == input) return candidate.get();
        return nullptr;
    }

    // Edit lists are measured in the movie's timescale: the sound's rate keeps the
    // sound's length exact (encoders' priming makes such a list), else the
    // pictures' timescale keeps theirs.
    int32_t movieTimescale() const {
        for (const auto& input : made)
            if (input->added && input->isSound() && input->exactTimescale() > 0) return input->exactTimescale();
        for (const auto& input : made)
            if (input->added && input->exactTimescale() > 0) return input->exactTimescale();
        return 0;
    }

    void finishInputsAndMovie() {
        {
            std::lock_guard lock(core->mutex);
            if (core->status == WriterStatus::unknown) core->failLocked("writing never started");
            if (core->status != WriterStatus::writing) return;
        }
        for (auto& input : made)
            if (input->added) input->end();
        std::string error;
        std::lock_guard lock(core->mutex);
        if (core->status != WriterStatus::writing) return;
        // The trailer is written under the lock: nothing else touches the movie once
        // every input has ended, and cancelling waits for the outcome.
        if (core->muxer.finish(error)) core->status = WriterStatus::completed;
        else core->failLocked(error);
        core->changed.notify_all();
    }

    std::shared_ptr<WriterCore> core;
    std::vector<std::shared_ptr<InputBase>> made;
    // Last, so that it goes first: the finishing thread uses the members above.
    OwnedThread finisher;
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

extern "C" std::unique_ptr<media::Writer> kestrumCreateWriter(const std::string& path, FileHandle file,
                                                              media::FileType type, std::string& error,
                                                              media::PlaceCheck check) {
    // Nothing may reach standard error: the libraries' own messages are dropped.
    av_log_set_callback(media::av::silence);
    // A file handed over is there already; a path alone must be able to take one.
    if (!file && !media::av::checkWritable(path, error)) return nullptr;
    auto writer = std::make_unique<media::av::AvWriter>();
    if (!writer->prepare(path, std::move(file), type, check, error)) return nullptr;
    return writer;
}

// The loader finds this function by the name and calls it through the type that
// writer.h gives: both must stay what it says.
static_assert(std::is_same_v<decltype(&kestrumCreateWriter), media::CreateWriterFunction>);
#define KESTRUM_NAME_OF(function) #function
static_assert(std::string_view(media::createWriterSymbol) == KESTRUM_NAME_OF(kestrumCreateWriter));
