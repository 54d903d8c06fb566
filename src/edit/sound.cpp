#include "edit/sound.h"

#include <cmath>
#include <cstdlib>

#include "process/console.h"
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
    // Both sides are asked before either is changed, so a refusal leaves no output without its
    // input.
    if (!route.output || !route.input || !reader.canAddOutput(route.output) || !writer.canAddInput(route.input))
        return std::nullopt;
    reader.addOutput(route.output);
    writer.addInput(route.input);
    return route;
}

double sampleRateOf(const media::FormatDescription& description) {
    const auto found = description.extensions.find(media::extensionSampleRate);
    if (found == description.extensions.end()) return 0;
    const double* rate = found->second.as<double>();
    // A result of 0 stands for no usable rate and makes firstPlayed ignore the trim mark.
    return rate && std::isfinite(*rate) && *rate > 0 ? *rate : 0;
}

}  // namespace

media::MediaTime firstPlayed(const media::SampleBuffer& sample, double trimRate) {
    const auto trim = sample.attachments.find(media::attachmentTrimDurationAtStart);
    const media::MediaTime pts = sample.presentationTime;
    if (trim == sample.attachments.end() || !(trimRate > 0) || !pts.valid) return pts;
    const double frames = std::strtod(trim->second.c_str(), nullptr);
    // The mark counts frames at trimRate, while pts counts ticks: 2112 frames at 44100 with
    // timescale 90000 are 4310 ticks.
    const double ticks = std::round(frames * pts.timescale / trimRate);
    // Text that is not a number reads as 0 and leaves the time alone. Up to 2^53 a double holds
    // whole ticks exactly, and the cast below is in range.
    if (!(ticks > 0) || ticks > 0x1p53) return pts;
    return media::MediaTime::make(pts.value + static_cast<int64_t>(ticks), pts.timescale);
}

bool playsNothing(const media::SampleBuffer& sample) {
    const auto trim = sample.attachments.find(media::attachmentTrimDurationAtStart);
    // Without the count check, an empty sample with a mark of 0 would pass as wholly trimmed.
    return trim != sample.attachments.end() && sample.sampleCount > 0 &&
           std::strtod(trim->second.c_str(), nullptr) >= static_cast<double>(sample.sampleCount);
}

std::optional<SoundRoute> addSoundRoute(const Loaded& loaded, const FileHandle& source,
                                        media::AssetReader& reader, media::Writer& writer) {
    if (!loaded.audio) return std::nullopt;
    if (loaded.audioFD && loaded.audioFD->subtype == aacSubtype) {
        SoundRoute carried{reader.makeSoundOutput(*loaded.audio, std::nullopt),
                           writer.makePassthroughAudioInput(*loaded.audioFD)};
        auto added = addBoth(reader, writer, std::move(carried));
        if (added) {
            const auto edit = isoSound(source);
            added->stripTrim = edit && !edit->has;
            added->trimRate = sampleRateOf(*loaded.audioFD);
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
            if (!saidWhereItStarts) {
                // This returns only after every stream has reported, so the started() check below
                // sees the final outcome.
                timeline->noSamples();
                saidWhereItStarts = true;
                // No stream had a sample that plays, so the timeline never
                // started and the writer takes nothing; these play nothing anyway.
                if (timeline->started()) appendUnplayed();
                unplayed.clear();
            }
            route.input->markAsFinished();
            done->count_down();
            return;
        }
        // The marks must go before playsNothing and firstPlayed look at them: a stripped sample is
        // never held back, and its own presentation time is the start.
        if (route.stripTrim) {
            sample->attachments.erase(std::string(media::attachmentTrimDurationAtStart));
            sample->attachments.erase(std::string(media::attachmentTrimDurationAtEnd));
        }
        if (!saidWhereItStarts) {
            // Packets an edit list skips whole play nothing: the sound starts at the
            // first one that plays, and they follow it onto the timeline.
            if (playsNothing(*sample)) {
                unplayed.push_back(std::move(*sample));
                // Nothing was appended, so there is no need to ask again whether the input is
                // ready.
                continue;
            }
            timeline->firstSampleAt(firstPlayed(*sample, route.trimRate));
            saidWhereItStarts = true;
            appendUnplayed();
        }
        append(*sample);
        if (!route.input->isReadyForMoreMediaData()) return;
    }
}

void SoundPump::append(const media::SampleBuffer& sample) {
    if (!route.input->appendSampleBuffer(sample)) fail(media::describedOr(writer->error(), "the sound encoder stopped"));
}

void SoundPump::appendUnplayed() {
    for (const media::SampleBuffer& sample : unplayed) append(sample);
    unplayed.clear();
}
