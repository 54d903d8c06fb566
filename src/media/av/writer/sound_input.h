#pragma once
// The sound input that encodes: raw PCM samples as appended, converted and
// encoded on the appending thread (24-bit PCM for QuickTime movies, AAC).
#include <mutex>

#include "media/av/writer/sound_encoder.h"
#include "media/av/writer/writer_input.h"

namespace media::av {

class SoundInput : public InputBase {
public:
    SoundInput(std::shared_ptr<WriterCore> core, const AudioSettings& settings);

    bool prepare(std::string& error) override;
    bool addTrack(std::string& error) override;
    int32_t exactTimescale() const override { return encoder.sampleRate(); }
    bool isSound() const override { return true; }
    void end() override { markAsFinished(); }

    bool appendSampleBuffer(const SampleBuffer& sample) override;
    void markAsFinished() override;

private:
    SoundEncoder::Deliver deliverer(std::string& error);

    AudioSettings settings;
    int stream = -1;
    std::mutex feedMutex;  // one sample at a time into the encoder
    // Guarded by feedMutex once writing has started:
    SoundEncoder encoder;
    int64_t samplesEncoded = 0;
};

}  // namespace media::av
