#pragma once
// The sound side of the writer: raw PCM samples as appended, converted to the
// encoder's sample format, rate and layout, cut into the encoder's frames and
// encoded (24-bit PCM, AAC, ...).
#include <cstdint>
#include <functional>
#include <string>

#include "media/av/base/handles.h"
#include "media/writer.h"

namespace media::av {

class SoundEncoder {
public:
    // Receives each packet made, timed in the encoder's time base (1 / sample rate).
    using Deliver = std::function<bool(AVPacket& packet)>;

    // Opens the encoder that settings ask for; false with the reason in error.
    bool open(const AudioSettings& settings, std::string& error);
    const AVCodecContext* context() const { return encoder.get(); }

    // Encodes the sound of sample, which starts at startTime (in seconds from the
    // start of the movie's timeline) the first time and follows on without a gap
    // afterwards. False with the reason in error.
    bool encode(const SampleBuffer& sample, double startTime, const Deliver& deliver, std::string& error);
    // Sends what is left and drains the encoder.
    bool finish(const Deliver& deliver, std::string& error);
    // Where the sound encoded so far ends, in seconds from the timeline's start.
    double endTime() const;
    int sampleRate() const { return encoder ? encoder->sample_rate : 0; }

private:
    bool prepareConverter(const AudioStreamDescription& format, std::string& error);
    bool sendFrames(bool final, const Deliver& deliver, std::string& error);
    bool drain(const Deliver& deliver, std::string& error);

    CodecContext encoder;
    ResampleContext converter;
    AudioStreamDescription converterSource;
    AVSampleFormat converterFormat = AV_SAMPLE_FMT_NONE;
    AudioFifo fifo;
    bool started = false;
    int64_t nextPts = 0;      // of the next frame sent to the encoder
    int64_t queuedEnd = 0;    // the end of everything converted so far
    bool ending = false;      // every sample has been sent
};

}  // namespace media::av
