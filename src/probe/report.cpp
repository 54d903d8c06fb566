/*
 * Builds the probe's JSON object from values that are already loaded, without touching the movie.
 * Durations, rate, rotation and size are checked before they are stored, and the first that fails
 * gives up the whole report with a reason, so a half-filled object never leaves. The rate is
 * settled early because the variable flag and the frame count both depend on it. Writing the
 * object out as text is a separate step that can still refuse.
 */
#include "probe/report.h"

#include <cmath>
#include <numbers>

#include "blanks.h"
#include "probe/browser_judgement.h"
#include "probe/exact_rate.h"

namespace {

std::string joined(const std::vector<std::string>& texts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += separator;
        out += texts[i];
    }
    return out;
}

ProbeReport refused(std::string why) { return {std::nullopt, std::move(why)}; }

}  // namespace

std::string soundKind(uint32_t subtype) {
    const std::string code = fourcc(subtype);
    // The code is four characters long, so the comparison needs the trailing blank too.
    if (code == "aac ") return "aac";
    if (code == "alac") return "alac";
    if (code == "lpcm") return "pcm";
    return std::string(trimBlanks(code));
}

std::optional<int64_t> rotation(const media::AffineTransform& transform) {
    const double degrees = std::atan2(transform.b, transform.a) * 180.0 / std::numbers::pi;
    const auto whole = roundToInt64(degrees);
    if (!whole) return std::nullopt;
    // atan2 gives -180 to 180, so adding 360 first keeps the remainder from going negative: -90
    // becomes 270, and both -180 and 180 become 180.
    return (*whole + 360) % 360;
}

ProbeReport probeReport(const ProbeLoads& loads) {
    nlohmann::json report = nlohmann::json::object();

    const double duration = loads.duration.seconds();
    if (!std::isfinite(duration)) return refused("the movie's duration is not a finite number");
    report["duration"] = duration;
    report["sound"] = loads.soundSubtype ? nlohmann::json(soundKind(*loads.soundSubtype)) : nlohmann::json(nullptr);

    const PictureFacts& facts = loads.facts;
    const auto rate = exactRate(loads.minFrameDuration, loads.nominalRate);
    const double fps = loads.nominalRate;
    // A NaN nominal rate with a usable shortest frame still yields an exact rate, so fps needs its
    // own test; JSON has no way to write NaN.
    if (!rate || !std::isfinite(fps)) return refused("the picture's frame rate is out of range");
    const auto turned = rotation(loads.transform);
    if (!turned) return refused("the picture's rotation is not a number");
    // Drops the sign and the fraction, so 1137.75 gives 1137; the rounding that follows changes
    // nothing and serves as the range check.
    const auto width = roundToInt64(std::trunc(std::fabs(loads.naturalSize.width)));
    const auto height = roundToInt64(std::trunc(std::fabs(loads.naturalSize.height)));
    if (!width || !height) return refused("the picture's size is out of range");
    const auto reasons = browserReasons(facts);

    report["codec"] = facts.codec;
    report["fourcc"] = facts.fourcc;
    report["width"] = *width;
    report["height"] = *height;
    report["bitDepth"] = facts.bitDepth;
    report["transfer"] = facts.transfer;
    report["hdr"] = isHDR(facts);
    report["dolbyVision"] = facts.dolbyVision;
    report["alpha"] = facts.alpha;
    report["rate"] = {{"num", rate->num}, {"den", rate->den}};
    report["fps"] = fps;
    report["rotation"] = *turned;
    report["variable"] = isVariableRate(loads.nominalRate, *rate);

    const double pictureDuration = loads.pictureDuration ? loads.pictureDuration->seconds() : duration;
    if (!std::isfinite(pictureDuration)) return refused("the picture's duration is not a finite number");
    // Counts with the exact rate, not fps: 10 s at 30000/1001 is 299.7, so 300 frames.
    const auto frames = frameCount(pictureDuration, *rate);
    if (!frames) return refused("the picture's frame count is out of range");
    report["frames"] = *frames;
    report["pictureDuration"] = pictureDuration;
    report["browserPlays"] = reasons.empty();
    report["why"] = joined(reasons, ", ");
    report["by"] = "AVFoundation";
    return {std::move(report), {}};
}

std::optional<std::string> reportLine(const nlohmann::json& report) {
    try {
        // nlohmann's objects keep their keys sorted; -1 is the compact form.
        return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}
