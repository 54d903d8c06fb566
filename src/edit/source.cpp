#include "edit/source.h"

#include <vector>

#include "edit/cover_art.h"
#include "isobmff/protection.h"

namespace {

// Encrypted samples decode to noise, or not at all, and only the entries tell: a
// track any of whose entries is protected is refused by name, before anything is
// read or decoded. Every entry counts, since any of them may describe samples.
std::optional<std::string> encryptionOf(const std::vector<media::FormatDescription>& descriptions) {
    for (const media::FormatDescription& description : descriptions) {
        if (const auto scheme = protectionScheme(description))
            return scheme->empty() ? "the movie is encrypted" : "the movie is encrypted (" + *scheme + ")";
    }
    return std::nullopt;
}

}  // namespace

std::variant<Loaded, std::string> loadSource(media::Asset& asset) {
    Loaded loaded;
    const auto duration = asset.duration();
    if (!duration) return duration.error;
    loaded.duration = *duration.value;
    const auto pictures = asset.tracks(media::MediaType::video);
    if (!pictures) return pictures.error;
    const auto sounds = asset.tracks(media::MediaType::audio);
    if (!sounds) return sounds.error;
    if (pictures.value->empty()) return std::string("no picture in it");

    loaded.video = pictures.value->front();
    const auto descriptions = asset.formatDescriptions(loaded.video);
    if (!descriptions) return descriptions.error;
    if (descriptions.value->empty()) return std::string("no picture in it");
    if (auto encrypted = encryptionOf(*descriptions.value)) return *encrypted;
    loaded.fd = descriptions.value->front();
    if (!sounds.value->empty()) loaded.audio = sounds.value->front();
    // A sound file's cover is not a movie: there is no picture to edit, as in any
    // sound file.
    if (loaded.audio && isStillImageEntry(loaded.fd)) {
        const auto count = asset.sampleCount(loaded.video);
        if (!count) return count.error;
        if (*count.value == 1) return std::string("no picture in it");
    }

    const auto natural = asset.naturalSize(loaded.video);
    if (!natural) return natural.error;
    loaded.natural = *natural.value;
    const auto transform = asset.preferredTransform(loaded.video);
    if (!transform) return transform.error;
    loaded.transform = *transform.value;
    const auto fps = asset.nominalFrameRate(loaded.video);
    if (!fps) return fps.error;
    loaded.fps = *fps.value;
    const auto timescale = asset.naturalTimeScale(loaded.video);
    if (!timescale) return timescale.error;
    loaded.timescale = *timescale.value;

    // A sound track whose descriptions cannot be read ends the edit as well, though
    // the sound itself is optional.
    if (loaded.audio) {
        const auto sound = asset.formatDescriptions(*loaded.audio);
        if (!sound) return sound.error;
        if (auto encrypted = encryptionOf(*sound.value)) return *encrypted;
        if (!sound.value->empty()) loaded.audioFD = sound.value->front();
    }
    return loaded;
}
