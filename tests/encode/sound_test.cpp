// The sound track's settings and the pump that feeds the raw file to the writer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

#include "encode/sound.h"
#include "support/run.h"

namespace {

// Checks the sound track from its settings to the delivery of its samples. The kind's name decides
// between linear PCM and AAC, while soundSourceFormat and soundTimescale describe the raw file
// from its rate. pumpSound then cuts the file into sample buffers and appends them to a
// WriterInput, here a RecordingInput that calls the pump's block from its own thread. pumpAll
// waits for the pump's latch and joins that thread, and only then do the tests read the recorded
// samples without the lock.
TEST(SoundSettings, LinearPcmForProResAacOtherwise) {
    const auto pcm = soundSettings("prores4444", 44100);
    EXPECT_EQ(pcm.formatID, media::audioFormatLinearPCM);
    EXPECT_EQ(pcm.sampleRate, 44100);
    EXPECT_EQ(pcm.channels, 2);
    EXPECT_EQ(pcm.linearPCMBitDepth, 24);
    EXPECT_EQ(pcm.linearPCMIsFloat, false);
    EXPECT_EQ(pcm.linearPCMIsBigEndian, false);
    EXPECT_EQ(pcm.linearPCMIsNonInterleaved, false);
    EXPECT_FALSE(pcm.encoderBitRate.has_value());

    // The PCM fields must be unset for these kinds, not merely zero or false.
    for (const char* kind : {"h264", "hevc10", "hevcAlpha"}) {
        const auto aac = soundSettings(kind, 48000);
        EXPECT_EQ(aac.formatID, media::audioFormatMPEG4AAC) << kind;
        EXPECT_EQ(aac.encoderBitRate, 256000) << kind;
        EXPECT_FALSE(aac.linearPCMBitDepth.has_value()) << kind;
        EXPECT_FALSE(aac.linearPCMIsFloat.has_value()) << kind;
    }
    const std::vector<uint8_t> stereo = {0x02, 0x00, 0x65, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Both codecs are given the same channel layout, compared byte for byte.
    EXPECT_EQ(pcm.channelLayout, stereo);
    EXPECT_EQ(soundSettings("h264", 48000).channelLayout, stereo);
}

// A frame is two 32-bit channels, so 8 bytes, and a packet is one frame. The rate keeps its
// fraction here, unlike the timescale below.
TEST(SoundSettings, SourceFormatIsPackedFloatStereo) {
    const auto format = soundSourceFormat(44100.7);
    EXPECT_EQ(format.sampleRate, 44100.7);
    EXPECT_EQ(format.formatID, media::audioFormatLinearPCM);
    EXPECT_EQ(format.formatFlags, 9u);
    EXPECT_EQ(format.bytesPerPacket, 8u);
    EXPECT_EQ(format.framesPerPacket, 1u);
    EXPECT_EQ(format.bytesPerFrame, 8u);
    EXPECT_EQ(format.channelsPerFrame, 2u);
    EXPECT_EQ(format.bitsPerChannel, 32u);
}

// The fraction is cut off and the result must lie between 1 and 2147483647. So 2147483647.9 still
// fits, while 0.9 becomes 0 and gives none, as do negative rates, NaN and infinity.
TEST(SoundTimescale, WholeFramesOfTheRateOrNone) {
    EXPECT_EQ(soundTimescale(48000), 48000);
    EXPECT_EQ(soundTimescale(44100.7), 44100);
    EXPECT_EQ(soundTimescale(1), 1);
    EXPECT_EQ(soundTimescale(2147483647.9), 2147483647);
    EXPECT_EQ(soundTimescale(2147483648.0), std::nullopt);
    EXPECT_EQ(soundTimescale(0.9), std::nullopt);
    EXPECT_EQ(soundTimescale(0), std::nullopt);
    EXPECT_EQ(soundTimescale(-48000), std::nullopt);
    EXPECT_EQ(soundTimescale(NAN), std::nullopt);
    EXPECT_EQ(soundTimescale(INFINITY), std::nullopt);
}

// A sound input that records what it is handed. It runs the pump's block on a
// thread of its own until the input is finished, and turns not-ready after every
// second append, so the pump must return and be called again.
class RecordingInput : public media::WriterInput {
public:
    // Guards samples and pausedOnce_, which the runner thread uses while the pump is at work.
    std::mutex lock;
    std::vector<media::SampleBuffer> samples;
    std::string label;
    // A count and not a flag, so that finishing twice would be noticed. It also ends the runner's
    // loop, hence atomic.
    std::atomic<int> finishedCount{0};
    std::atomic<bool> refuse{false};
    std::thread runner;

    ~RecordingInput() override {
        // Destroying a thread that is still joinable terminates the process. After pumpAll it has
        // already been joined, and this does nothing.
        if (runner.joinable()) runner.join();
    }
    void setExpectsMediaDataInRealTime(bool) override {}
    void setMediaTimeScale(int32_t) override {}
    void setTransform(const media::AffineTransform&) override {}
    bool isReadyForMoreMediaData() override {
        std::lock_guard guard(lock);
        // insert reports true only the first time a count is seen. With one sample recorded the
        // first question is answered no and the next yes; with two the answer is yes at once.
        return samples.size() % 2 == 0 || !pausedOnce_.insert(samples.size()).second;
    }
    void requestMediaDataWhenReady(const std::string& name, std::function<void()> block) override {
        label = name;
        // The block is captured by value because the parameter is only a reference and may be gone
        // once this call returns. One request per input: assigning over a joinable thread would
        // terminate the process.
        runner = std::thread([this, block] {
            while (finishedCount == 0) block();
        });
    }
    bool appendSampleBuffer(const media::SampleBuffer& sample) override {
        // A refused sample is not recorded.
        if (refuse) return false;
        std::lock_guard guard(lock);
        samples.push_back(sample);
        return true;
    }
    void markAsFinished() override { ++finishedCount; }

private:
    std::set<size_t> pausedOnce_;
};

struct SoundFile {
    // Must be declared before path, whose initializer uses it; members are initialized in order of
    // declaration.
    std::string dir = makeTempDir();
    std::string path = dir + "/sound.raw";
    std::vector<uint8_t> bytes;

    explicit SoundFile(size_t size) : bytes(size) {
        // i * 7 alone repeats every 256 bytes. Adding i / 256 makes the second 32768-byte chunk
        // differ from the first by 128 in each byte, so a chunk read from the wrong place shows.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(::write(fd, bytes.data(), size), static_cast<ssize_t>(size));
        ::close(fd);
    }
    ~SoundFile() { std::filesystem::remove_all(dir); }
    // Each call opens a new descriptor, which starts at the beginning of the file.
    std::shared_ptr<FileHandle> open() const {
        return std::make_shared<FileHandle>(::open(path.c_str(), O_RDONLY));
    }
};

// The rate must have a timescale, since the optional is dereferenced unchecked. The latch is the
// pump's signal that it is done; without its count down the wait would never return.
void pumpAll(const std::shared_ptr<RecordingInput>& input, const SoundFile& file, double rate) {
    auto done = std::make_shared<std::latch>(1);
    pumpSound(input, file.open(), rate, *soundTimescale(rate), done);
    done->wait();
    input->runner.join();
}

TEST(SoundPump, ChunksOf4096FramesTimedInWholeFramesOfTheRate) {
    // Two whole chunks, one of 100 frames, and 5 bytes that make no frame.
    const SoundFile file(2 * 32768 + 800 + 5);
    auto input = std::make_shared<RecordingInput>();
    pumpAll(input, file, 44100.7);
    EXPECT_EQ(input->label, "sound");
    EXPECT_EQ(input->finishedCount, 1);
    ASSERT_EQ(input->samples.size(), 3u);
    // 32768 bytes are 4096 frames of 8 bytes, and 800 bytes are 100. Start times count frames, so
    // the third chunk starts at 8192 in units of 1/44100 second.
    const int64_t counts[] = {4096, 4096, 100}, starts[] = {0, 4096, 8192};
    size_t offset = 0;
    for (size_t i = 0; i < 3; ++i) {
        const auto& s = input->samples[i];
        EXPECT_EQ(s.sampleCount, counts[i]);
        EXPECT_EQ(s.presentationTime.value, starts[i]);
        EXPECT_EQ(s.presentationTime.timescale, 44100);
        EXPECT_TRUE(s.presentationTime.valid);
        ASSERT_TRUE(s.data);
        ASSERT_EQ(s.data->size(), static_cast<size_t>(counts[i] * 8));
        EXPECT_TRUE(std::equal(s.data->begin(), s.data->end(), file.bytes.begin() + static_cast<long>(offset)));
        offset += s.data->size();
        ASSERT_TRUE(s.audioFormat);
        EXPECT_EQ(s.audioFormat->sampleRate, 44100.7);
        EXPECT_EQ(s.audioFormat->bytesPerFrame, 8u);
    }
}

// Seven bytes are one short of a frame. The input must still be marked finished once, or the
// runner's loop would not end.
TEST(SoundPump, EmptyOrFrameLessFilesFinishAtOnce) {
    for (size_t size : {size_t{0}, size_t{7}}) {
        const SoundFile file(size);
        auto input = std::make_shared<RecordingInput>();
        pumpAll(input, file, 48000);
        EXPECT_TRUE(input->samples.empty()) << size;
        EXPECT_EQ(input->finishedCount, 1) << size;
    }
}

// After the full chunk 5 bytes remain, less than a frame, and they must not produce an empty
// second sample.
TEST(SoundPump, FileOf32773BytesGivesOneSampleOf4096Frames) {
    const SoundFile file(32773);
    auto input = std::make_shared<RecordingInput>();
    pumpAll(input, file, 48000);
    ASSERT_EQ(input->samples.size(), 1u);
    EXPECT_EQ(input->samples[0].sampleCount, 4096);
    EXPECT_EQ(input->finishedCount, 1);
}

// EXPECT_EXIT runs the block in a child process and matches the pattern against its standard
// error. refuse is set before pumpAll, so the first append already fails.
TEST(SoundPumpDeathTest, ARefusedSampleEndsTheProcess) {
    const SoundFile file(1024);
    EXPECT_EXIT(
        {
            ::dup2(2, 1);  // the error line goes to standard output; let the test see it
            auto input = std::make_shared<RecordingInput>();
            input->refuse = true;
            pumpAll(input, file, 48000);
        },
        testing::ExitedWithCode(1), "^error the sound was refused\n$");
}

}  // namespace
