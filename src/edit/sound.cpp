#include "edit/sound.h"

#include "console.h"
#include "isobmff/sound_edit.h"
#include "media/described.h"

namespace {

constexpr uint32_t aacSubtype = 0x61616320;  // 'aac '

media::AudioSettings aacSettings() {
    media::AudioSettings settings;
    settings.formatID = media::audioFormatMPEG4AAC;
    settings.sampleRate = 48000;
    settings.channels = 2;
    settings.encoderBitRate = 192000;
    return settings;
}

std::optional<SoundRoute> addBoth(media::AssetReader& reader, media::Writer& writer, SoundRoute route) {
    if (!route.output || !route.input || !reader.canAddOutput(route.output) || !writer.canAddInput(route.input))
        return std::nullopt;
    reader.addOutput(route.output);
    writer.addInput(route.input);
    return route;
}

}  // namespace

std::optional<SoundRoute> addSoundRoute(const Loaded& loaded, const std::string& sourcePath,
                                        media::AssetReader& reader, media::Writer& writer) {
    if (!loaded.audio) return std::nullopt;
    if (loaded.audioFD && loaded.audioFD->subtype == aacSubtype) {
        SoundRoute carried{reader.makeSoundOutput(*loaded.audio, std::nullopt),
                           writer.makePassthroughAudioInput(*loaded.audioFD)};
        auto added = addBoth(reader, writer, std::move(carried));
        if (added) {
            const auto edit = isoSound(sourcePath);
            added->stripTrim = edit && !edit->has;
        }
        return added;
    }
    SoundRoute decoded{reader.makeSoundOutput(*loaded.audio, media::SoundOutputSettings{}),
                       writer.makeAudioInput(aacSettings())};
    return addBoth(reader, writer, std::move(decoded));
}

void SoundPump::operator()() {
    if (!route.input->isReadyForMoreMediaData()) return;
    while (true) {
        std::optional<media::SampleBuffer> sample = route.output->copyNextSampleBuffer();
        if (!sample) {
            route.input->markAsFinished();
            done->count_down();
            return;
        }
        if (route.stripTrim) {
            sample->attachments.erase(std::string(media::attachmentTrimDurationAtStart));
            sample->attachments.erase(std::string(media::attachmentTrimDurationAtEnd));
        }
        timeline->startAt(sample->presentationTime);
        if (!route.input->appendSampleBuffer(*sample))
            fail(media::describedOr(writer->error(), "the sound encoder stopped"));
        if (!route.input->isReadyForMoreMediaData()) return;
    }
}
