#pragma once
// The sound input that stores compressed samples as they come (AAC packets from
// a source movie), byte for byte. A sample's time is that of its first frame,
// trimmed ones included. Frames the samples' trim attachments mark as not to be
// played are skipped by the track's edit list; that list can skip only what lies
// before the start of the timeline, so the track keeps its times and the trimmed
// priming of a source (timed before its first played frame) falls there. Without
// attachments every frame plays: a track that would begin before the timeline is
// moved to its start.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media/av/writer/writer_input.h"

namespace media::av {

class StoredSoundInput : public InputBase {
public:
    StoredSoundInput(std::shared_ptr<WriterCore> core, const FormatDescription& hint);
    ~StoredSoundInput() override;

    bool prepare(std::string& error) override;
    bool addTrack(std::string& error) override;
    int32_t exactTimescale() const override { return timeBase.den; }
    bool isSound() const override { return true; }
    void end() override { markAsFinished(); }

    bool appendSampleBuffer(const SampleBuffer& sample) override;
    void markAsFinished() override;

private:
    // A packet waits for the next to learn whether it is the last.
    struct Held {
        int64_t time = 0;
        int64_t frames = 0;
        int64_t trimEnd = 0;
        std::shared_ptr<const std::vector<uint8_t>> bytes;
    };

    bool writeHeld(int64_t duration, std::string& error);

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

}  // namespace media::av
