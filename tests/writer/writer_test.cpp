// The writer's behaviour around the samples: readiness between inputs, refusals,
// failures with their texts, cancelling, and a module that cannot be loaded.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <semaphore>
#include <thread>

#include "media/module.h"
#include "movie_facts.h"
#include "movie_writing.h"
#include "support/run.h"

using namespace media;

namespace {

// How long a test waits for an input to become ready.
constexpr std::chrono::milliseconds readyLimit{2000};

// A writer with a small ProRes video input (with its adaptor), and a PCM sound
// input when asked, writing started at time zero.
struct Started {
    // Null when createWriter fails; the other three members are then null as well, so a test
    // checks this one before it touches them.
    std::unique_ptr<Writer> writer;
    std::shared_ptr<WriterInput> video;
    std::shared_ptr<PixelBufferAdaptor> adaptor;
    // Stays null unless startWriter was called with withSound.
    std::shared_ptr<WriterInput> sound;
};

// Inputs and the adaptor are made and added before startWriting, and the session starts last. The
// checks here are EXPECT rather than ASSERT because a fatal assertion cannot be used in a function
// that returns a value; callers stop on a null writer themselves.
Started startWriter(const std::string& path, bool withSound) {
    Started setup;
    std::string error;
    setup.writer = createWriter(path, FileType::quickTimeMovie, error);
    EXPECT_TRUE(setup.writer) << error;
    if (!setup.writer) return setup;
    setup.video = setup.writer->makeVideoInput(videoSettings(VideoCodec::proRes422, 64, 48, 30, 1));
    // One tick per picture at 30 per second, so the times the tests give as n/30 are whole ticks
    // of the track.
    setup.video->setMediaTimeScale(30);
    setup.adaptor = setup.writer->makeAdaptor(setup.video, {pixelFormatOf("2vuy"), 64, 48});
    EXPECT_TRUE(setup.writer->canAddInput(setup.video));
    // The video goes in before the sound: tests that read the finished file take stream 0 for the
    // pictures and stream 1 for the sound.
    setup.writer->addInput(setup.video);
    if (withSound) {
        setup.sound = setup.writer->makeAudioInput(soundSettings(false, 48000));
        EXPECT_TRUE(setup.writer->canAddInput(setup.sound));
        setup.writer->addInput(setup.sound);
    }
    EXPECT_TRUE(setup.writer->startWriting()) << setup.writer->error().value_or("");
    setup.writer->startSession(MediaTime::zero());
    return setup;
}

// Takes a buffer from the adaptor's pool and sets every visible byte to 128, which in 2vuy is mid
// grey with neutral colour. The fill assumes one plane of two bytes per pixel, so it suits only
// adaptors made for that format. Without a buffer it records a test failure and returns an empty
// one.
PixelBuffer grey(PixelBufferAdaptor& adaptor) {
    std::optional<PixelBuffer> buffer;
    PixelBufferPool* pool = adaptor.pixelBufferPool();
    // The order matters: the pool is null until writing has started, and the buffer may be read
    // only after a result of 0 with the optional filled.
    if (!pool || pool->createPixelBuffer(buffer) != 0 || !buffer) {
        ADD_FAILURE() << "no pixel buffer";
        return PixelBuffer{};
    }
    // Rows are stepped by bytesPerRow, which may be larger than the picture needs; for a width of
    // 64 only the first 128 bytes of each row are set.
    for (int64_t row = 0; row < buffer->height; ++row)
        memset(buffer->planeAddress[0] + row * buffer->bytesPerRow[0], 128, static_cast<size_t>(buffer->width * 2));
    return *buffer;
}


// Gives each test its own folder. A test's writer and inputs are locals of its body, so they are
// gone before TearDown removes the folder with whatever was written there.
class Writing : public testing::Test {
protected:
    void SetUp() override { folder = makeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string folder;
};

TEST_F(Writing, AnInputWaitsWhileItRunsHalfASecondAheadOfAnother) {
    const std::string path = folder + "/movie.mov";
    Started s = startWriter(path, true);
    ASSERT_TRUE(s.writer);
    // Pictures at 30 per second while the sound stays at 0: picture 16 (0.533 s)
    // is the first past half a second, and after it the video waits.
    int appended = 0;
    // The loop ends only when the video stays unready for the whole of readyLimit. The bound of
    // 100 pictures below keeps it from running on if the input never asks to wait.
    while (becomesReady(*s.video, readyLimit)) {
        ASSERT_TRUE(s.adaptor->appendPixelBuffer(grey(*s.adaptor), MediaTime::make(appended, 30)));
        ++appended;
        ASSERT_LT(appended, 100);
    }
    // Picture 15, at exactly 0.5 s, does not yet stop the video; picture 16 does. Pictures 0 to 16
    // make 17, so this count pins both the strict comparison and the use of a picture's start
    // time, not its end.
    EXPECT_EQ(appended, 17);
    EXPECT_TRUE(s.sound->isReadyForMoreMediaData());

    // One second of sound: now the video is behind and may go on, and the sound
    // (1.0 s, within half a second of 0.533 s) may still take more.
    std::vector<float> silence(48000 * 2, 0.0f);
    ASSERT_TRUE(s.sound->appendSampleBuffer(soundChunk(silence.data(), 48000, 0, 48000)));
    EXPECT_TRUE(becomesReady(*s.video, readyLimit));
    EXPECT_TRUE(s.sound->isReadyForMoreMediaData());
    // 24000 frames starting at frame 48000 bring the sound to 72000 / 48000 = 1.5 s, which is
    // 0.967 s ahead of the last picture and so over the limit.
    ASSERT_TRUE(s.sound->appendSampleBuffer(soundChunk(silence.data(), 24000, 48000, 48000)));
    EXPECT_FALSE(s.sound->isReadyForMoreMediaData()) << "1.5 s of sound against 0.533 s of pictures";

    // A finished input holds nobody back.
    s.video->markAsFinished();
    EXPECT_TRUE(becomesReady(*s.sound, readyLimit));
    s.sound->markAsFinished();
    ASSERT_EQ(finish(*s.writer), WriterStatus::completed) << s.writer->error().value_or("");
    EXPECT_EQ(probePackets(path, 0).size(), 17u);
    // 48000 + 24000 frames, with two channel values in each.
    EXPECT_EQ(decodeSound(path).size(), 72000u * 2);
}

TEST_F(Writing, RequestedBlocksRunOnTheirOwnThreadUntilTheInputIsFinished) {
    const std::string path = folder + "/movie.mov";
    Started s = startWriter(path, true);
    ASSERT_TRUE(s.writer);
    std::vector<float> tone(4800 * 2, 0.25f);
    std::atomic<int> chunks = 0;
    std::atomic<bool> otherThread = true;
    const auto mainThread = std::this_thread::get_id();
    std::binary_semaphore soundDone(0);
    // The block captures the test's locals by reference, so they must live until its last run. It
    // may be called many times; the chunk count lives outside it so that each run goes on where
    // the previous one stopped.
    s.sound->requestMediaDataWhenReady("sound", [&] {
        if (std::this_thread::get_id() == mainThread) otherThread = false;
        while (s.sound->isReadyForMoreMediaData()) {
            // 20 chunks of 4800 frames are 96000 frames, two seconds at 48000. After finishing the
            // input the block has to return at once, since a further append would be refused.
            if (chunks == 20) {  // two seconds
                s.sound->markAsFinished();
                soundDone.release();
                return;
            }
            ASSERT_TRUE(s.sound->appendSampleBuffer(soundChunk(tone.data(), 4800, chunks * 4800, 48000)));
            ++chunks;
        }
    });
    // The pictures, two seconds of them, from this thread at the same time.
    for (int n = 0; n < 60; ++n) {
        // Each side may have to wait for the other here: the pictures become ready again only as
        // the sound thread moves on, and the sound is held back by the pictures in the same way.
        ASSERT_TRUE(becomesReady(*s.video, readyLimit)) << "picture " << n;
        ASSERT_TRUE(s.adaptor->appendPixelBuffer(grey(*s.adaptor), MediaTime::make(n, 30)));
    }
    s.video->markAsFinished();
    // Waits until the block has finished the sound input, so both inputs are ended before the
    // writer is, and the flag read next is settled.
    soundDone.acquire();
    EXPECT_TRUE(otherThread);
    ASSERT_EQ(finish(*s.writer), WriterStatus::completed) << s.writer->error().value_or("");
    EXPECT_EQ(probePackets(path, 0).size(), 60u);
    EXPECT_EQ(decodeSound(path).size(), 96000u * 2);

    // In the file, the two tracks' samples lie close in time to one another.
    auto run = runShell("ffprobe -v error -show_entries packet=stream_index,pts_time -of csv=p=0 '" + path + "'");
    // Packets come in file order as lines such as "1,0.500000": stream index, then time in
    // seconds. After each one the gap between the latest times of the two streams is measured and
    // the widest is kept.
    double latest[2] = {0, 0}, widest = 0;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        const int stream = std::stoi(line.substr(0, line.find(',')));
        latest[stream] = std::stod(line.substr(line.find(',') + 1));
        widest = std::max(widest, std::abs(latest[0] - latest[1]));
    }
    // Looser than the half second used for readiness, because an input that is still ready may
    // take one more sample that carries it past that limit.
    EXPECT_LT(widest, 1.0);
}

TEST_F(Writing, PictureTimesThatDoNotIncreaseFailTheWriterWithAReason) {
    Started s = startWriter(folder + "/movie.mov", false);
    ASSERT_TRUE(s.writer);
    ASSERT_TRUE(s.adaptor->appendPixelBuffer(grey(*s.adaptor), MediaTime::make(1, 30)));
    // The same time again, not an earlier one: equal times already count as not increasing.
    EXPECT_FALSE(s.adaptor->appendPixelBuffer(grey(*s.adaptor), MediaTime::make(1, 30)));
    EXPECT_EQ(s.writer->status(), WriterStatus::failed);
    EXPECT_EQ(s.writer->error(), "picture times must increase");
    // A failed writer is ready, so a feeding loop finds out through the refusal.
    EXPECT_TRUE(s.video->isReadyForMoreMediaData());
    EXPECT_FALSE(s.adaptor->appendPixelBuffer(grey(*s.adaptor), MediaTime::make(2, 30)));
    // Finishing does not replace the failure with another outcome.
    EXPECT_EQ(finish(*s.writer), WriterStatus::failed);
}

TEST_F(Writing, AFileThatCannotGrowFailsTheWriterWithTheSystemsReason) {
    // The movie may not grow past 32 KiB: somewhere among 400 pictures a write
    // fails with EFBIG, as a full disk fails with ENOSPC.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write return EFBIG, which is the error this test wants to see.
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 32 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    Started s = startWriter(folder + "/movie.mov", false);
    bool refused = false;
    for (int n = 0; s.writer && n < 400 && !refused; ++n) {
        PixelBuffer picture = grey(*s.adaptor);
        // Changes the first row from picture to picture, 128 bytes for this width; the rest stays
        // grey. Values wrap at 256, so picture 1 has 1 at byte 250, from 7 + 250 = 257.
        for (int64_t i = 0; i < picture.width * 2; ++i) picture.planeAddress[0][i] = static_cast<uint8_t>(n * 7 + i);
        refused = !s.adaptor->appendPixelBuffer(picture, MediaTime::make(n, 30));
    }
    // Remains unknown if no writer was made; the assertion on the writer then reports that case
    // first.
    WriterStatus status = WriterStatus::unknown;
    if (s.writer) {
        s.video->markAsFinished();
        status = finish(*s.writer);
    }
    // The limit and the signal setting belong to the whole process. They are put back before the
    // assertions below, because a failed ASSERT leaves the test at once and later tests would
    // inherit them.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    ASSERT_TRUE(s.writer);
    EXPECT_EQ(status, WriterStatus::failed);
    // Looks for the system's words anywhere in the message, so the text around them may vary. A
    // missing error becomes an empty string and fails the check instead of throwing.
    EXPECT_NE(s.writer->error().value_or("").find("file too large"), std::string::npos)
        << s.writer->error().value_or("(none)");
}

TEST_F(Writing, AFullDiskStopsTheStartWithTheSystemsReason) {
    std::string error;
    // On Linux /dev/full can be opened, but each write to it fails with ENOSPC. Creation therefore
    // succeeds and the failure first shows when writing starts.
    auto writer = createWriter("/dev/full", FileType::quickTimeMovie, error);
    ASSERT_TRUE(writer) << error;
    auto video = writer->makeVideoInput(videoSettings(VideoCodec::proRes422, 64, 48, 30, 1));
    ASSERT_TRUE(writer->canAddInput(video));
    writer->addInput(video);
    EXPECT_FALSE(writer->startWriting());
    EXPECT_EQ(writer->status(), WriterStatus::failed);
    EXPECT_EQ(writer->error(), "cannot start the movie: no space left on device");
    // Cancelling after a failed start must leave the path in place, whereas cancelling a movie in
    // progress removes its file.
    writer->cancelWriting();
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

TEST_F(Writing, CancellingAbandonsTheFile) {
    const std::string path = folder + "/movie.mov";
    Started s = startWriter(path, true);
    ASSERT_TRUE(s.writer);
    ASSERT_TRUE(s.adaptor->appendPixelBuffer(grey(*s.adaptor), MediaTime::make(0, 30)));
    s.writer->cancelWriting();
    EXPECT_EQ(s.writer->status(), WriterStatus::cancelled);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The pool must still hand out a buffer after cancelling, or grey() itself reports a failure;
    // what is expected to be refused is the append.
    EXPECT_FALSE(s.adaptor->appendPixelBuffer(grey(*s.adaptor), MediaTime::make(1, 30)));
}

TEST_F(Writing, CancellingLetsARunningBlockFinishItsRunFirst) {
    const std::string path = folder + "/movie.mov";
    Started s = startWriter(path, true);
    ASSERT_TRUE(s.writer);
    // A slow sound feeder: 10 ms of sound every 20 ms, while the input is ready
    // (half a second ahead of the pictures, which never come).
    std::vector<float> tone(480 * 2, 0.25f);
    std::atomic<int> appended = 0;
    std::atomic<bool> refused = false;
    // The sleep lies between the readiness check and the append, so a cancel is likely to arrive
    // just there. The append that follows must still be accepted.
    s.sound->requestMediaDataWhenReady("sound", [&] {
        while (s.sound->isReadyForMoreMediaData()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!s.sound->appendSampleBuffer(soundChunk(tone.data(), 480, appended * 480, 48000))) {
                refused = true;
                return;
            }
            ++appended;
        }
    });
    while (appended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Called once the block is known to be running. It has to wait for that run, which goes on
    // until the sound is half a second ahead: roughly 50 chunks of 10 ms, about a second in all.
    s.writer->cancelWriting();
    EXPECT_FALSE(refused) << "an append refused under a block that was still running";
    EXPECT_EQ(s.writer->status(), WriterStatus::cancelled);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Writing, SamplesAfterTheInputIsFinishedAreRefused) {
    Started s = startWriter(folder + "/movie.mov", true);
    ASSERT_TRUE(s.writer);
    ASSERT_TRUE(s.adaptor->appendPixelBuffer(grey(*s.adaptor), MediaTime::make(0, 30)));
    s.video->markAsFinished();
    s.sound->markAsFinished();
    EXPECT_FALSE(s.adaptor->appendPixelBuffer(grey(*s.adaptor), MediaTime::make(1, 30)));
    std::vector<float> tone(200, 0.1f);
    EXPECT_FALSE(s.sound->appendSampleBuffer(soundChunk(tone.data(), 100, 0, 48000)));
    // A refusal on a finished input leaves the writer healthy, unlike a picture time that does not
    // increase, which fails it.
    EXPECT_EQ(finish(*s.writer), WriterStatus::completed);
}

TEST_F(Writing, AFolderThatDoesNotExistIsAnErrorAtCreation) {
    std::string error;
    auto writer = createWriter(folder + "/missing/movie.mov", FileType::quickTimeMovie, error);
    EXPECT_FALSE(writer);
    // The message names the path and the system's reason, and no writer is returned, so nothing
    // needs cancelling.
    EXPECT_EQ(error, "cannot write " + folder + "/missing/movie.mov: no such file or directory");
}

TEST_F(Writing, ThePoolAppearsOnceWritingHasStarted) {
    std::string error;
    auto writer = createWriter(folder + "/movie.mov", FileType::quickTimeMovie, error);
    ASSERT_TRUE(writer) << error;
    auto video = writer->makeVideoInput(videoSettings(VideoCodec::h264, 64, 48, 30, 1));
    auto adaptor = writer->makeAdaptor(video, {pixelFormatOf("nv12"), 64, 48});
    ASSERT_TRUE(writer->canAddInput(video));
    writer->addInput(video);
    EXPECT_EQ(adaptor->pixelBufferPool(), nullptr);
    ASSERT_TRUE(writer->startWriting());
    ASSERT_NE(adaptor->pixelBufferPool(), nullptr);
    std::optional<PixelBuffer> buffer;
    ASSERT_EQ(adaptor->pixelBufferPool()->createPixelBuffer(buffer), 0);
    // nv12 has a full-size brightness plane and a plane of interleaved colour at half the height,
    // hence 48 / 2 = 24 rows in plane 1. Rows may be padded, so their length is only bounded from
    // below.
    EXPECT_EQ(buffer->planeCount, 2);
    EXPECT_GE(buffer->bytesPerRow[0], 64);
    EXPECT_EQ(buffer->planeRows[1], 24);
    writer->cancelWriting();
}

TEST_F(Writing, AnMpeg4FileCarriesH264AndAac) {
    const std::string path = folder + "/movie.mp4";
    std::string error;
    auto writer = createWriter(path, FileType::mpeg4, error);
    ASSERT_TRUE(writer) << error;
    auto video = writer->makeVideoInput(videoSettings(VideoCodec::h264, 64, 48, 25, 1));
    // At 25 pictures per second one picture lasts 12800 / 25 = 512 ticks, the step used for the
    // picture times below.
    video->setMediaTimeScale(12800);
    auto adaptor = writer->makeAdaptor(video, {pixelFormatOf("2vuy"), 64, 48});
    auto sound = writer->makeAudioInput(soundSettings(true, 48000));
    ASSERT_TRUE(writer->canAddInput(video));
    writer->addInput(video);
    ASSERT_TRUE(writer->canAddInput(sound));
    writer->addInput(sound);
    ASSERT_TRUE(writer->startWriting());
    // Ready before the timeline starts: the feeding side starts it with its first
    // sample, as when a movie is cut from a source.
    EXPECT_TRUE(video->isReadyForMoreMediaData());
    EXPECT_TRUE(sound->isReadyForMoreMediaData());
    // The session starts at 2 s, and the first samples match it: sound frame 96000 at 48000 per
    // second, and picture 50 at 50 * 512 = 25600 ticks.
    writer->startSession(MediaTime::make(2 * 12800, 12800));
    std::vector<float> tone(9600 * 2, 0.1f);
    ASSERT_TRUE(sound->appendSampleBuffer(soundChunk(tone.data(), 9600, 96000, 48000)));
    // No wait for readiness is needed: the pictures reach only 2.16 s and the sound ends at 2.2 s,
    // far less than half a second apart.
    for (int n = 0; n < 5; ++n)
        ASSERT_TRUE(adaptor->appendPixelBuffer(grey(*adaptor), MediaTime::make((50 + n) * 512, 12800)));
    video->markAsFinished();
    sound->markAsFinished();
    ASSERT_EQ(finish(*writer), WriterStatus::completed) << writer->error().value_or("");

    const auto format = probeFormat(path);
    EXPECT_EQ(format.value("tags", nlohmann::json::object()).value("major_brand", ""), "isom");
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].value("codec_tag_string", ""), "avc1");
    EXPECT_EQ(streams[0].value("time_base", ""), "1/12800");
    EXPECT_EQ(streams[1].value("codec_name", ""), "aac");
    // Exactly the 9600 frames appended, although AAC packs 1024 frames to a packet and 9600 is not
    // a multiple of that.
    EXPECT_EQ(streams[1].value("duration_ts", int64_t{0}), 9600);
    std::vector<int64_t> times;
    for (const auto& packet : probePackets(path, 0)) times.push_back(packet.pts);
    // Packets are listed in the order they are decoded, which for H.264 may differ from the order
    // they are shown.
    std::sort(times.begin(), times.end());
    // Times in the file count from the session start: picture 50 becomes 25600 - 25600 = 0 and
    // picture 54 becomes 27648 - 25600 = 2048.
    EXPECT_EQ(times, (std::vector<int64_t>{0, 512, 1024, 1536, 2048}));
}

// The module sits next to the program; a copy of this test program in a folder
// without it meets the loading error.
TEST(Module, AMissingModuleGivesOneLineError) {
    // The test plays two parts, chosen by whether the module lies beside the running program. With
    // the module there, it copies itself to an empty folder and runs the copy; the copy finds no
    // module and makes the actual checks.
    const std::string here = std::filesystem::read_symlink("/proc/self/exe");
    const bool besideModule = std::filesystem::exists(std::filesystem::path(here).parent_path() / moduleFileName);
    if (!besideModule) {
        std::string error;
        EXPECT_FALSE(createWriter("/tmp/never.mov", FileType::quickTimeMovie, error));
        // rfind with position 0 matches only at the start, so this checks the beginning of the
        // message and leaves the loader's own reason free.
        EXPECT_EQ(error.rfind("the media module cannot be loaded: ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        // Without this return the copy would go on to copy and start itself again.
        return;
    }
    const std::string folder = makeTempDir();
    const std::string copy = folder + "/test_writer";
    std::filesystem::copy_file(here, copy);
    // The filter has to match this test's own name, so the two must be renamed together.
    auto run = runProgram(copy, {"--gtest_filter=Module.AMissingModuleGivesOneLineError"});
    EXPECT_EQ(run.status, 0) << run.out;
    // The exit status alone is not enough: a filter that matches no test also ends with 0. The
    // line in the output shows that one test really ran.
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    std::filesystem::remove_all(folder);
}

}  // namespace
