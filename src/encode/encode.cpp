#include "encode/encode.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <latch>
#include <semaphore>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

#include "process/console.h"
#include "encode/frame_ring.h"
#include "encode/kinds.h"
#include "encode/options.h"
#include "encode/picture_pump.h"
#include "encode/sound.h"
#include "file_handle.h"
#include "encode/video_settings.h"
#include "isobmff/alpha_mark.h"
#include "media/described.h"
#include "media/writer.h"
#include "process/output_path.h"
#include "process/sandbox.h"
#include "process/stop_signals.h"

namespace {

// The writer's own description of what went wrong, or the fallback when it has none.
std::string writerError(media::Writer& writer, std::string_view fallback) {
    return media::describedOr(writer.error(), fallback);
}

// A descriptor open for reading on path; none when it cannot be opened or is a
// directory, which opens but gives no bytes.
FileHandle openForReading(const std::string& path) {
    FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd && (::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode))) fd.reset();
    return fd;
}

// The files the job reads are never taken for an old output.
std::vector<JobInput> jobInputs(const EncodeOptions& options) {
    std::vector<JobInput> inputs;
    if (options.ring) inputs.push_back({*options.ring, "the ring file"});
    if (options.sound) inputs.push_back({*options.sound, "the sound file"});
    return inputs;
}

}  // namespace

void runEncode(const std::vector<std::string>& args) {
    stopOnSignals();
    auto parsed = parseEncodeOptions(args);
    if (auto* message = std::get_if<std::string>(&parsed)) fail(*message);
    const EncodeOptions& options = std::get<EncodeOptions>(parsed);
    const std::string size = std::to_string(options.width) + " x " + std::to_string(options.height);
    // Pictures are tagged with the sRGB transfer function, as the newer platforms
    // write them.
    const std::string_view transferFunction = media::transferFunctionSRGB;

    auto created = createOutput(options.output, jobInputs(options));
    if (auto* refused = std::get_if<std::string>(&created)) fail(*refused);

    FileHandle output = std::get<FileHandle>(std::move(created));
    // The alpha marking patches the finished movie through a descriptor of its own,
    // since it cannot open the movie again by name.
    const FileHandle patchable(options.alpha ? ::fcntl(output.get(), F_DUPFD_CLOEXEC, 0) : -1);
    std::string createError;
    const std::shared_ptr<media::Writer> writer =
        media::createWriter(options.output, std::move(output), media::FileType::quickTimeMovie, createError,
                            lookAtCreatedOutput);
    if (!writer) fail(createError.empty() ? "cannot write it" : createError);

    const Kind* kind = findKind(options.kind);
    if (!kind) fail("no such kind: " + options.kind);
    const media::VideoSettings settings = videoSettings(*kind, options, transferFunction);

    // The sound file and the ring are opened now, while the job may still open
    // files; either failing is reported where the host looks for it, below.
    const auto soundFile = std::make_shared<FileHandle>();
    if (options.sound) *soundFile = openForReading(*options.sound);
    auto ringFile = std::make_shared<FileHandle>();
    if (options.ring) *ringFile = openForReading(*options.ring);
    // Takes effect when the host connects standard input through a socket; on a
    // pipe or a file it fails, which is fine.
    const int receiveBuffer = 8 * 1024 * 1024;
    (void)::setsockopt(0, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);

    // Everything the job will open is open: the output, the sound file, the ring
    // and the media module. The encoders open below, inside the sandbox: they
    // start their threads as they open, and only threads started from here on are
    // held by every rule of it (sandbox.h).
    enterSandbox();
    startStopSignalWaiter();

    const auto video = writer->makeVideoInput(settings);
    std::shared_ptr<media::PixelBufferAdaptor> adaptor;
    if (video) {
        video->setExpectsMediaDataInRealTime(false);
        video->setMediaTimeScale(options.num);
        adaptor = writer->makeAdaptor(video, pixelBufferAttributes(options));
    }
    if (!video || !adaptor || !writer->canAddInput(video))
        fail("this Mac cannot write " + options.kind + " at " + size);
    writer->addInput(video);

    std::shared_ptr<media::WriterInput> sound;
    int32_t soundScale = 0;
    if (options.sound) {
        if (!*soundFile) fail("cannot read the sound file");
        // The timestamps count whole frames of the rate; a rate without a usable
        // integer part cannot time them.
        const auto scale = soundTimescale(options.soundRate);
        if (!scale) fail("the sound rate must be from 1 to 2147483647 frames a second");
        soundScale = *scale;
        sound = writer->makeAudioInput(soundSettings(options.kind, options.soundRate));
        if (sound) sound->setExpectsMediaDataInRealTime(false);
        if (!sound || !writer->canAddInput(sound)) fail("this Mac cannot write the sound");
        writer->addInput(sound);
    }

    if (!writer->startWriting()) fail(writerError(*writer, "cannot write it"));
    writer->startSession(media::MediaTime::zero());

    // Counted down once by the sound pump when the whole file is in.
    const auto soundDone = std::make_shared<std::latch>(sound ? 1 : 0);
    if (sound) pumpSound(sound, soundFile, options.soundRate, soundScale, soundDone);

    say("ready");

    const int64_t frameBytes = options.input.frameBytes;
    const auto ring = makeFrameRing(frameBytes);
    if (!ring) fail("no memory for three pictures of " + std::to_string(frameBytes) + " bytes");
    if (options.synthetic >= 1 && !options.ring) generatePictures(*ring, options.input, options.width, options.height);
    if (options.ring && !*ringFile) fail("cannot read the frame ring");
    ReaderSource source;
    source.controlFd = 0;
    source.ringFd = ringFile->get();
    source.synthetic = options.ring ? 0 : options.synthetic;
    source.took = [](int64_t index) { say("took " + std::to_string(index)); };
    // Never joined: the process ends while the reader may still wait for a free
    // slot or for input. The thread holds the ring and the file for as long as it runs.
    std::thread([ring, ringFile, source] { readPictures(*ring, source); }).detach();

    const auto start = std::chrono::steady_clock::now();
    const auto pictures = std::make_shared<PicturesEnd>();
    const auto picturesEnded = std::make_shared<std::latch>(1);
    pumpPictures(writer, video, adaptor, ring, options, transferFunction, pictures, picturesEnded);
    picturesEnded->wait();
    const int64_t n = pictures->count;

    if (pictures->last.cut)
        fail("the last frame was cut short (" + std::to_string(pictures->last.length) + " of " +
             std::to_string(frameBytes) + " bytes)");
    if (n == 0) {
        writer->cancelWriting();
        fail("no frames came");
    }

    video->markAsFinished();
    soundDone->wait();
    std::binary_semaphore finished{0};
    writer->finishWriting([&finished] { finished.release(); });
    finished.acquire();
    if (writer->status() != media::WriterStatus::completed) fail(writerError(*writer, "writing failed"));

    if (options.alpha && kind->codec == media::VideoCodec::proRes4444 && !markAlpha(patchable))
        fail("could not mark the movie's alpha");

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "seconds %.3f", seconds);
    succeed(std::vector<std::string>{"frames " + std::to_string(n), elapsed, "done"});
}
