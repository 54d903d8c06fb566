#include "probe/probe.h"

#include <semaphore>
#include <sys/stat.h>
#include <thread>

#include "process/console.h"
#include "process/sandbox.h"

ProbeReport probeAsset(media::Asset& asset) {
    const auto giveUp = [](std::string why) { return ProbeReport{std::nullopt, std::move(why)}; };
    ProbeLoads loads;

    const auto duration = asset.duration();
    if (!duration) return giveUp(duration.error);
    loads.duration = *duration.value;
    const auto pictures = asset.tracks(media::MediaType::video);
    if (!pictures) return giveUp(pictures.error);
    const auto sounds = asset.tracks(media::MediaType::audio);
    if (!sounds) return giveUp(sounds.error);

    // Only the first sound track and its first description count.
    if (!sounds.value->empty()) {
        const auto descriptions = asset.formatDescriptions(sounds.value->front());
        if (!descriptions) return giveUp(descriptions.error);
        if (!descriptions.value->empty()) loads.soundSubtype = descriptions.value->front().subtype;
    }

    // Checked after the sound loads, so a movie with no picture and unreadable sound reports the
    // sound's error.
    if (pictures.value->empty()) return giveUp("no picture in it");
    const media::Track& picture = pictures.value->front();
    const auto descriptions = asset.formatDescriptions(picture);
    if (!descriptions) return giveUp(descriptions.error);
    if (descriptions.value->empty()) return giveUp("no picture in it");
    loads.facts = pictureFacts(descriptions.value->front());

    const auto size = asset.naturalSize(picture);
    if (!size) return giveUp(size.error);
    loads.naturalSize = *size.value;
    const auto transform = asset.preferredTransform(picture);
    if (!transform) return giveUp(transform.error);
    loads.transform = *transform.value;
    const auto rate = asset.nominalFrameRate(picture);
    if (!rate) return giveUp(rate.error);
    loads.nominalRate = *rate.value;
    const auto minFrame = asset.minFrameDuration(picture);
    if (!minFrame) return giveUp(minFrame.error);
    loads.minFrameDuration = *minFrame.value;

    // A time range that cannot be loaded leaves the picture as long as the movie.
    if (const auto range = asset.timeRange(picture)) loads.pictureDuration = range.value->duration;

    return probeReport(loads);
}

void runProbe(const std::vector<std::string>& args) {
    if (args.empty()) fail("usage: kestrum-media probe <file>");
    const std::string& path = args[0];
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) fail("no such file");

    // The movie is opened, and from here on nothing more is: its first byte is
    // read inside the sandbox.
    media::Asset asset(path);
    enterSandbox();

    // The task writes one of the two cells, then signals once; this thread reads them
    // only after the wait, so the semaphore orders the accesses.
    std::string message = "AVFoundation cannot read it";
    std::optional<nlohmann::json> result;
    std::binary_semaphore done(0);
    std::thread task([&] {
        ProbeReport report = probeAsset(asset);
        if (report.report) result = std::move(report.report);
        else message = std::move(report.error);
        done.release();
    });
    done.acquire();
    task.join();

    if (result) {
        if (const auto line = reportLine(*result)) {
            say(*line);
            succeed();
        }
    }
    fail(message);
}
