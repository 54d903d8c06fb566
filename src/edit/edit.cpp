/*
 * Runs one edit from its arguments to its closing lines. The output is opened and the media module
 * loaded before the sandbox is entered, and only then is the source parsed. What the load finds
 * becomes a plan, which configures the reader, the writer and, when pictures must change, an image
 * engine. One pump per stream then moves samples across while this thread waits on a latch. A
 * failed step ends the process through fail, so nothing here unwinds or returns an error.
 */
#include "edit/edit.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <latch>
#include <semaphore>
#include <thread>

#include "process/console.h"
#include "edit/options.h"
#include "edit/picture_pump.h"
#include "edit/plan.h"
#include "edit/range.h"
#include "edit/sound.h"
#include "edit/source.h"
#include "edit/timeline.h"
#include "media/described.h"
#include "media/image.h"
#include "media/module.h"
#include "media/reader.h"
#include "media/writer.h"
#include "process/output_path.h"
#include "process/sandbox.h"
#include "process/stop_signals.h"

namespace {

// The loads run as one task while this thread waits; the task writes one of the
// two cells before its single signal, so the semaphore orders the accesses.
Loaded loadOrFail(media::Asset& asset) {
    std::optional<Loaded> result;
    std::string message = "no picture in it";
    std::binary_semaphore loadedSignal(0);
    std::thread task([&] {
        auto loaded = loadSource(asset);
        if (auto* record = std::get_if<Loaded>(&loaded)) result = std::move(*record);
        else message = std::get<std::string>(loaded);
        loadedSignal.release();
    });
    // The wait ends once a cell is written; join then ends the task before its captured locals go
    // away.
    loadedSignal.acquire();
    task.join();
    if (!result) fail(message);
    return std::move(*result);
}

std::string sizeText(const OutputPlan& plan, std::string_view between) {
    return std::to_string(plan.width) + std::string(between) + std::to_string(plan.height);
}

}  // namespace

void runEdit(const std::vector<std::string>& args) {
    stopOnSignals();
    const auto parsed = parseEditOptions(args);
    if (!parsed) fail(editUsage);
    const EditOptions& options = *parsed;

    // Checked before createOutput, so a mistyped source path ends the job before the output is
    // touched.
    struct stat source {};
    if (::stat(options.source.c_str(), &source) != 0) fail("no such file");
    const JobInput sourceMovie{options.source, "the source movie"};
    auto created = createOutput(options.output, std::span(&sourceMovie, 1));
    // The variant holds either a refusal or the open output file; the file stays in it until it is
    // moved into the writer below.
    if (auto* refused = std::get_if<std::string>(&created)) fail(*refused);

    // Everything the job will open is open now (the output, the source, the media
    // module and its libraries); the source's first byte is parsed in the sandbox.
    media::Asset asset(options.source);
    media::loadModule();
    enterSandbox();
    startStopSignalWaiter();
    const Loaded loaded = loadOrFail(asset);

    // The output plan.
    const PictureFacts facts = pictureFacts(loaded.fd);
    const auto planned = planOutput(facts, loaded.natural, loaded.fps, options);
    if (auto* message = std::get_if<std::string>(&planned)) fail(*message);
    const OutputPlan& plan = std::get<OutputPlan>(planned);

    std::string error;
    const std::unique_ptr<media::AssetReader> reader = media::createReader(asset, error);
    if (!reader) fail(error.empty() ? "cannot read it" : error);
    const std::unique_ptr<media::Writer> writer = media::createWriter(
        options.output, std::get<FileHandle>(std::move(created)), media::FileType::mpeg4, error, lookAtCreatedOutput);
    if (!writer) fail(error.empty() ? "cannot write it" : error);

    // With neither a positive start nor a positive length there is no range, and the reader is
    // left at its default.
    if (const auto range = readRange(options, loaded.duration)) reader->setTimeRange(*range);
    const auto pictures = reader->makePictureOutput(loaded.video, pictureOutputSettings(plan));
    if (pictures) pictures->setAlwaysCopiesSampleData(false);
    if (!pictures || !reader->canAddOutput(pictures)) fail("cannot read its picture");
    reader->addOutput(pictures);

    const auto video = writer->makeVideoInput(pictureSettings(plan));
    std::shared_ptr<media::PixelBufferAdaptor> adaptor;
    if (video) {
        video->setExpectsMediaDataInRealTime(false);
        // A rotated source keeps its matrix, with the translation scaled: a quarter turn of 3840 x
        // 2160 with tx 2160, reduced to 1920 x 1080, gets tx 1080.
        video->setTransform(outputTransform(plan, loaded.transform, loaded.natural));
        video->setMediaTimeScale(loaded.timescale);
        // The adaptor supplies 8-bit buffers at the output's size for the engine to render into.
        // Without a tone map or rescale, decoded samples go straight to the input.
        if (plan.toneMap || plan.rescale)
            adaptor = writer->makeAdaptor(video, {media::pixelFormat420v, plan.width, plan.height});
    }
    // A null adaptor is an error only when the plan needs one.
    if (!video || ((plan.toneMap || plan.rescale) && !adaptor) || !writer->canAddInput(video))
        fail("cannot write H.264 at " + sizeText(plan, " x ") + " here");
    writer->addInput(video);

    const std::optional<SoundRoute> sound = addSoundRoute(loaded, asset.fileHandle(), *reader, *writer);

    // Engine and adaptor exist together or not at all; the pump tests only the adaptor before it
    // uses the engine.
    std::unique_ptr<media::ImageEngine> engine;
    if (adaptor) {
        engine = media::createImageEngine(error);
        if (!engine) fail(error.empty() ? "no image engine" : error);
    }

    // The run.
    if (!reader->startReading()) fail(media::describedOr(reader->error(), "cannot read it"));
    if (!writer->startWriting()) fail(media::describedOr(writer->error(), "cannot write it"));
    // The timeline and the latch are given the same number of streams. A pump that never counted
    // down would leave the wait below blocked for good.
    Timeline timeline(*writer, sound ? 2 : 1);
    std::latch pumpsDone(sound ? 2 : 1);
    const auto startClock = std::chrono::steady_clock::now();

    // The callbacks hold references to these locals, so every field must be set before the request
    // that starts them. The locals outlive the callbacks because this function never returns.
    PicturePump picturePump;
    picturePump.output = pictures;
    picturePump.input = video;
    picturePump.adaptor = adaptor;
    picturePump.engine = engine.get();
    picturePump.request = renderRequest(plan, facts, loaded.natural);
    picturePump.width = plan.width;
    picturePump.height = plan.height;
    picturePump.writer = writer.get();
    picturePump.timeline = &timeline;
    picturePump.done = &pumpsDone;
    picturePump.progress = Progress(options.start, progressSpan(options, loaded.duration));
    video->requestMediaDataWhenReady("video", [&picturePump] { picturePump(); });

    SoundPump soundPump;
    if (sound) {
        soundPump.route = *sound;
        soundPump.writer = writer.get();
        soundPump.timeline = &timeline;
        soundPump.done = &pumpsDone;
        sound->input->requestMediaDataWhenReady("audio", [&soundPump] { soundPump(); });
    }
    // Counting down the latch orders the pumps' writes before this point, so frames and progress
    // can be read below without a lock.
    pumpsDone.wait();

    // A reader failure comes first: it explains a short or empty output.
    if (reader->status() == media::ReaderStatus::failed) fail(media::describedOr(reader->error(), "reading failed"));
    if (picturePump.frames == 0) {
        writer->cancelWriting();
        fail("no frames were read");
    }
    // The callback carries no result, so it only wakes this thread; the writer's status then tells
    // whether the file was completed.
    std::binary_semaphore finished(0);
    writer->finishWriting([&finished] { finished.release(); });
    finished.acquire();
    if (writer->status() != media::WriterStatus::completed) fail(media::describedOr(writer->error(), "writing failed"));
    // Said only after the file is complete, and only if no earlier line already read 1.000.
    if (auto line = picturePump.progress.finalLine()) say(*line);

    // The time runs from just after the writer started until the file was finished; loading and
    // planning are not in it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startClock).count();
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "seconds %.3f", seconds);
    succeed(std::vector<std::string>{"frames " + std::to_string(picturePump.frames), "size " + sizeText(plan, "x"),
                                     "tonemap " + toneMapLabel(plan, facts), elapsed, "done"});
}
