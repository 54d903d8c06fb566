// The writer's threads and objects under the orders a host may choose: finishing
// and cancelling at once, inputs and adaptors that outlive the writer, a requested
// block that holds the last reference to its own input. Each must end cleanly;
// run under AddressSanitizer and ThreadSanitizer they must also report nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <semaphore>
#include <thread>

#include "movie_writing.h"
#include "support/run.h"

using namespace media;

namespace {

class Ownership : public testing::Test {
protected:
    void SetUp() override { folder = makeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string folder;
};

struct Made {
    std::unique_ptr<Writer> writer;
    std::shared_ptr<WriterInput> video, sound;
    std::shared_ptr<PixelBufferAdaptor> adaptor;
};

Made startWriter(const std::string& path) {
    Made made;
    std::string error;
    made.writer = createWriter(path, FileType::quickTimeMovie, error);
    if (!made.writer) return made;
    made.video = made.writer->makeVideoInput(videoSettings(VideoCodec::proRes422, 64, 48, 30, 1));
    made.video->setMediaTimeScale(30);
    made.adaptor = made.writer->makeAdaptor(made.video, {pixelFormatOf("2vuy"), 64, 48});
    made.sound = made.writer->makeAudioInput(soundSettings(false, 48000));
    made.writer->addInput(made.video);
    made.writer->addInput(made.sound);
    made.writer->startWriting();
    made.writer->startSession(MediaTime::zero());
    return made;
}

bool appendGrey(PixelBufferAdaptor& adaptor, int64_t n) {
    std::optional<PixelBuffer> buffer;
    PixelBufferPool* pool = adaptor.pixelBufferPool();
    if (!pool || pool->createPixelBuffer(buffer) != 0 || !buffer) return false;
    for (int64_t row = 0; row < buffer->height; ++row)
        memset(buffer->planeAddress[0] + row * buffer->bytesPerRow[0], 128, static_cast<size_t>(buffer->width * 2));
    return adaptor.appendPixelBuffer(*buffer, MediaTime::make(n, 30));
}

TEST_F(Ownership, FinishingAndCancellingAtOnceEndWithOneOutcome) {
    // The finishing thread ends the inputs while another thread cancels: each of
    // the inputs' threads is still joined once, and the writer ends completed or
    // cancelled, never both and never hanging.
    for (int round = 0; round < 8; ++round) {
        Made made = startWriter(folder + "/movie" + std::to_string(round) + ".mov");
        ASSERT_TRUE(made.writer);
        for (int n = 0; n < 3; ++n) ASSERT_TRUE(appendGrey(*made.adaptor, n));
        made.video->markAsFinished();
        made.sound->markAsFinished();
        std::binary_semaphore done(0);
        made.writer->finishWriting([&] { done.release(); });
        std::thread canceller([&] { made.writer->cancelWriting(); });
        done.acquire();
        canceller.join();
        const WriterStatus status = made.writer->status();
        EXPECT_TRUE(status == WriterStatus::completed || status == WriterStatus::cancelled) << static_cast<int>(status);
    }
}

TEST_F(Ownership, InputsAndAdaptorsMayOutliveTheWriter) {
    Made made = startWriter(folder + "/movie.mov");
    ASSERT_TRUE(made.writer);
    ASSERT_TRUE(appendGrey(*made.adaptor, 0));
    // The writer and the sound input go; the video input and its adaptor stay.
    made.writer.reset();
    made.sound.reset();
    // Readiness no longer weighs the sound input, which is gone, and refuses nothing
    // it should not: the writer stopped, so appends are refused.
    EXPECT_TRUE(made.video->isReadyForMoreMediaData());
    EXPECT_FALSE(appendGrey(*made.adaptor, 1));
    made.video->markAsFinished();
}

TEST_F(Ownership, ABlockMayHoldTheLastReferenceToTheWriter) {
    Made made = startWriter(folder + "/movie.mov");
    ASSERT_TRUE(made.writer);
    std::binary_semaphore gate(0), released(0);
    auto holder = std::make_shared<std::shared_ptr<Writer>>(std::move(made.writer));
    made.sound->requestMediaDataWhenReady("sound", [holder, &gate, &released] {
        if (!*holder) return;
        gate.acquire();
        // The last reference goes here, on the sound input's own requester thread:
        // the writer, and with it the inputs, are destroyed on this thread.
        holder->reset();
        released.release();
    });
    made.sound.reset();
    made.video.reset();
    made.adaptor.reset();
    holder.reset();
    gate.release();
    ASSERT_TRUE(released.try_acquire_for(std::chrono::seconds(10)));
    // Whatever the requester does after the block returns, it must not touch the
    // input it no longer has: give it the time to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST_F(Ownership, ABlockRunsOnceMoreWhenTheWriterFailsAsItReturns) {
    // The block fills the sound input until it is half a second ahead of the
    // pictures; as it returns, the writer fails. Its feeding side learns of that
    // only through a refused append, so the block must be called once more.
    Made made = startWriter(folder + "/movie.mov");
    ASSERT_TRUE(made.writer);
    std::vector<float> tone(4800 * 2, 0.25f);
    std::atomic<int> runs = 0;
    std::atomic<bool> refusedAfterFailure = false;
    std::binary_semaphore secondRun(0);
    made.sound->requestMediaDataWhenReady("sound", [&] {
        if (++runs == 1) {
            int64_t chunks = 0;
            while (made.sound->isReadyForMoreMediaData() && chunks < 100)
                made.sound->appendSampleBuffer(soundChunk(tone.data(), 4800, 4800 * chunks++, 48000));
            // A picture time that does not increase fails the writer.
            appendGrey(*made.adaptor, 0);
            appendGrey(*made.adaptor, 0);
            return;
        }
        if (runs == 2) {
            refusedAfterFailure = !made.sound->appendSampleBuffer(soundChunk(tone.data(), 4800, 0, 48000));
            secondRun.release();
        }
    });
    ASSERT_TRUE(secondRun.try_acquire_for(std::chrono::seconds(10))) << "the block was never called again";
    EXPECT_TRUE(refusedAfterFailure);
    EXPECT_EQ(made.writer->status(), WriterStatus::failed);
    EXPECT_EQ(made.writer->error(), "picture times must increase");
}

}  // namespace
