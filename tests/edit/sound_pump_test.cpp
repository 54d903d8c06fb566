// edit's sound pump against a writer that, as the real one, refuses every sample
// until its timeline has started. A range with no picture whose sound packets are
// all trimmed whole (priming before an edit list's start) starts no timeline: the
// pump must not hand those packets to a writer that never started, where the
// refusal would end the run with "the sound encoder stopped" instead of the
// command's own answer that no picture was read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <latch>
#include <memory>
#include <thread>

#include "edit/sound.h"
#include "edit/timeline.h"

namespace {

class ListedSamples : public media::TrackOutput {
public:
    explicit ListedSamples(std::deque<media::SampleBuffer> list) : samples(std::move(list)) {}
    void setAlwaysCopiesSampleData(bool) override {}
    std::optional<media::SampleBuffer> copyNextSampleBuffer() override {
        if (samples.empty()) return std::nullopt;
        media::SampleBuffer next = std::move(samples.front());
        samples.pop_front();
        return next;
    }

private:
    std::deque<media::SampleBuffer> samples;
};

class SessionWriter : public media::Writer {
public:
    std::shared_ptr<media::WriterInput> makeVideoInput(const media::VideoSettings&) override { return nullptr; }
    std::shared_ptr<media::WriterInput> makeAudioInput(const media::AudioSettings&) override { return nullptr; }
    std::shared_ptr<media::WriterInput> makePassthroughAudioInput(const media::FormatDescription&) override {
        return nullptr;
    }
    std::shared_ptr<media::PixelBufferAdaptor> makeAdaptor(const std::shared_ptr<media::WriterInput>&,
                                                           const media::PixelBufferAttributes&) override {
        return nullptr;
    }
    bool canAddInput(const std::shared_ptr<media::WriterInput>&) override { return true; }
    void addInput(const std::shared_ptr<media::WriterInput>&) override {}
    bool startWriting() override { return true; }
    void startSession(media::MediaTime) override { sessionStarted = true; }
    void finishWriting(std::function<void()> completion) override { completion(); }
    void cancelWriting() override {}
    media::WriterStatus status() override { return media::WriterStatus::writing; }
    std::optional<std::string> error() override { return std::nullopt; }

    bool sessionStarted = false;
};

class SessionInput : public media::WriterInput {
public:
    explicit SessionInput(SessionWriter& target) : writer(target) {}
    void setExpectsMediaDataInRealTime(bool) override {}
    void setMediaTimeScale(int32_t) override {}
    void setTransform(const media::AffineTransform&) override {}
    bool isReadyForMoreMediaData() override { return true; }
    void requestMediaDataWhenReady(const std::string&, std::function<void()>) override {}
    bool appendSampleBuffer(const media::SampleBuffer&) override {
        if (!writer.sessionStarted) return false;  // as the real writer: nothing before the timeline starts
        ++appended;
        return true;
    }
    void markAsFinished() override { finished = true; }

    SessionWriter& writer;
    int appended = 0;
    bool finished = false;
};

// A 1024-frame AAC packet at 48 kHz whose trim mark covers trimmed of its frames.
media::SampleBuffer packet(int64_t index, int64_t trimmed) {
    media::SampleBuffer sample;
    sample.presentationTime = media::MediaTime::make(index * 1024, 48000);
    sample.sampleCount = 1024;
    if (trimmed > 0) sample.attachments[std::string(media::attachmentTrimDurationAtStart)] = std::to_string(trimmed);
    return sample;
}

struct Pumped {
    int appended;
    bool finished;
    bool sessionStarted;
};

// Runs the pump with the pictures' side of the timeline saying it has no sample.
// A failure inside the pump ends the process, so the pump runs in a child that
// reports what it saw through its exit status.
Pumped pump(std::deque<media::SampleBuffer> samples) {
    SessionWriter writer;
    auto input = std::make_shared<SessionInput>(writer);
    Timeline timeline(writer, 2);
    std::latch done(1);
    SoundPump soundPump;
    soundPump.route = SoundRoute{std::make_shared<ListedSamples>(std::move(samples)), input};
    soundPump.writer = &writer;
    soundPump.timeline = &timeline;
    soundPump.done = &done;
    std::thread pictures([&timeline] { timeline.noSamples(); });
    soundPump();
    pictures.join();
    return {input->appended, input->finished && done.try_wait(), writer.sessionStarted};
}

TEST(SoundPump, SoundTrimmedWholeWithNoPictureStartsNothingAndAppendsNothing) {
    // In a child: on the fault the pump fails, and the child ends with status 1.
    EXPECT_EXIT(
        {
            const Pumped p = pump({packet(0, 1024), packet(1, 1024)});
            std::_Exit(p.appended == 0 && p.finished && !p.sessionStarted ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SoundPump, SoundThatPlaysStartsTheTimelineAndCarriesItsPrimingOver) {
    // The same packets and one that plays: the trimmed ones follow it in.
    const Pumped p = pump({packet(0, 1024), packet(1, 1024), packet(2, 0)});
    EXPECT_TRUE(p.sessionStarted);
    EXPECT_EQ(p.appended, 3);
    EXPECT_TRUE(p.finished);
}

}  // namespace
