/*
 * Feeds appended PCM through the encoder and writes the resulting packets to the muxer on the
 * calling thread. Prepare opens the encoder and must come before addTrack, which describes the
 * track from the open context. Failures while appending or finishing are reported to the shared
 * core.
 */
#include "media/av/writer/sound_input.h"

#include "media/av/base/error_text.h"
#include "media/av/base/fault_hook.h"

namespace media::av {

SoundInput::SoundInput(std::shared_ptr<WriterCore> core_, const AudioSettings& settings_)
    : InputBase(std::move(core_)), settings(settings_) {}

bool SoundInput::prepare(std::string& error) {
    if (!prepared) prepared = encoder.open(settings, error);
    return prepared;
}

bool SoundInput::addTrack(std::string& error) {
    stream = core->muxer.addStream(*encoder.context(), 0, error);
    return stream >= 0;
}

bool SoundInput::appendSampleBuffer(const SampleBuffer& sample) {
    std::lock_guard feeding(feedMutex);
    double startTime = 0;
    {
        // The core's mutex is held only for the checks and again for the new position, not during
        // the slow encoding. It is taken after feedMutex; the opposite order elsewhere could
        // deadlock.
        std::lock_guard lock(core->mutex);
        if (!acceptingLocked()) return false;
        if (!sample.presentationTime.valid) {
            core->failLocked("a sound sample came without a valid time");
            return false;
        }
        startTime = sample.presentationTime.seconds() - core->sessionStart.seconds();
    }
    std::string error;
    if (injectedFault("sound-encode", samplesEncoded++)) error = errorText("the sound encoder stopped", AVERROR_EXTERNAL);
    if (!error.empty() || !encoder.encode(sample, startTime, deliverer(error), error)) {
        core->fail(error);
        return false;
    }
    std::lock_guard lock(core->mutex);
    state_->position = encoder.endTime();
    core->changed.notify_all();
    return true;
}

void SoundInput::markAsFinished() {
    std::lock_guard feeding(feedMutex);
    if (!markFinishedOnce()) return;
    std::string error;
    if (!encoder.finish(deliverer(error), error) || !core->muxer.endStream(stream, error)) core->fail(error);
}

SoundEncoder::Deliver SoundInput::deliverer(std::string& error) {
    // The function refers to the caller's error string, so it must not outlive the call it was
    // made for.
    return [this, &error](AVPacket& packet) {
        return core->muxer.write(stream, packet, encoder.context()->time_base, error);
    };
}

}  // namespace media::av
