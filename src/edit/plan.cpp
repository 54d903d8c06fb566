#include "edit/plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr double minimumBitRate = 4'000'000;
constexpr double maximumBitRate = 120'000'000;
// Far beyond any real picture, and small enough that twice it still fits.
constexpr double largestHalfEdge = 1ull << 40;
// The tone map's light follows pictures with a time constant of a quarter
// second: after this long before a trim, what it had seen earlier no longer shows
// in the trim's first picture (e^-6 of it).
constexpr double toneMapLeadIn = 1.5;
// x264 counts its key-frame interval in an int: a longer one is no limit at all.
constexpr int64_t longestKeyFrameInterval = std::numeric_limits<int32_t>::max();

// 2 × floor(edge × 0.5), raised to 2; none when that is not a number a picture
// can have.
std::optional<int64_t> evenEdge(double edge) {
    const double half = std::floor(edge * 0.5);
    if (!(half >= 0 && half <= largestHalfEdge)) return std::nullopt;
    return std::max<int64_t>(2, 2 * static_cast<int64_t>(half));
}

// Never enlarges: the factor that brings the longest edge within the limit.
double scaleFactor(double w, double h, double longEdge) {
    if (!(longEdge > 0)) return 1;
    const double longest = std::max(w, h);
    const double scale = longest > 1 ? longEdge / longest : longEdge;
    return std::min(scale, 1.0);
}

int64_t keyFrameIntervalFor(double spacing, double frameRate) {
    const double frames = std::floor(spacing * frameRate) - 1;
    if (!(frames < static_cast<double>(longestKeyFrameInterval))) return longestKeyFrameInterval;
    return std::max<int64_t>(1, static_cast<int64_t>(frames));
}

}  // namespace

std::variant<OutputPlan, std::string> planOutput(const PictureFacts& facts, media::Size natural, float fps,
                                                 const EditOptions& options) {
    OutputPlan plan;
    plan.toneMap = facts.transfer != "sdr" || facts.dolbyVision;

    // The size as stored: a rotation stays in the track's matrix.
    const double w = std::fabs(natural.width);
    const double h = std::fabs(natural.height);
    const double factor = scaleFactor(w, h, options.longEdge);
    const auto width = evenEdge(w * factor);
    const auto height = evenEdge(h * factor);
    if (!std::isfinite(w) || !std::isfinite(h) || !width || !height) return std::string("the picture's size is out of range");
    plan.width = *width;
    plan.height = *height;
    plan.rescale = !(static_cast<double>(plan.width) == std::trunc(w) && static_cast<double>(plan.height) == std::trunc(h));

    plan.frameRate = fps > 0 ? static_cast<double>(fps) : 30;
    plan.keyFrameSpacing = std::max(options.gop, 0.1);
    const double pixelsPerSecond = static_cast<double>(plan.width) * static_cast<double>(plan.height) * plan.frameRate;
    plan.bitRate = std::clamp(pixelsPerSecond * 0.12, minimumBitRate, maximumBitRate);
    plan.keyFrameInterval = keyFrameIntervalFor(plan.keyFrameSpacing, plan.frameRate);
    plan.keyFrameIntervalDuration = 0.98 * plan.keyFrameSpacing;
    return plan;
}

std::string toneMapLabel(const OutputPlan& plan, const PictureFacts& facts) {
    if (!plan.toneMap) return "none";
    if (facts.transfer == "sdr") return "dolby-vision";
    return facts.transfer;
}

float defaultHeadroom(const PictureFacts& facts) {
    return facts.transfer == "pq" ? 10000.0f / 203.0f : 1000.0f / 203.0f;
}

media::VideoSettings pictureSettings(const OutputPlan& plan) {
    media::VideoSettings settings;
    settings.codec = media::VideoCodec::h264;
    settings.width = plan.width;
    settings.height = plan.height;
    media::CompressionProperties compression;
    compression.averageBitRate = plan.bitRate;
    compression.maxKeyFrameIntervalDuration = plan.keyFrameIntervalDuration;
    compression.maxKeyFrameInterval = plan.keyFrameInterval;
    compression.allowFrameReordering = false;
    compression.expectedSourceFrameRate = plan.frameRate;
    compression.profileLevel = media::ProfileLevel::h264HighAuto;
    settings.compression = compression;
    if (plan.toneMap || plan.rescale)
        settings.color = media::ColorProperties{std::string(media::colorPrimaries709),
                                                std::string(media::transferFunction709),
                                                std::string(media::yCbCrMatrix709)};
    // The platform's wish for a hardware encoder has no counterpart here: x264 is
    // the encoder.
    return settings;
}

media::AffineTransform outputTransform(const OutputPlan& plan, const media::AffineTransform& source,
                                       media::Size natural) {
    const double sx = static_cast<double>(plan.width) / std::fabs(natural.width);
    const double sy = static_cast<double>(plan.height) / std::fabs(natural.height);
    const double det = source.a * source.d - source.b * source.c;
    if (!plan.rescale || !std::isfinite(sx) || !std::isfinite(sy) || !(std::fabs(det) > 1e-9)) return source;
    // The translation in the stored picture's own coordinates (u = A⁻¹·t), scaled
    // with the picture, and turned back (t' = A·S·u): for a quarter turn the
    // stored height, which becomes the displayed width, scales by sy.
    const double u = (source.d * source.tx - source.c * source.ty) / det;
    const double v = (-source.b * source.tx + source.a * source.ty) / det;
    media::AffineTransform scaled = source;
    scaled.tx = source.a * sx * u + source.c * sy * v;
    scaled.ty = source.b * sx * u + source.d * sy * v;
    return scaled;
}

media::PictureOutputSettings pictureOutputSettings(const OutputPlan& plan) {
    media::PictureOutputSettings settings;
    settings.pixelFormat = plan.toneMap ? media::pixelFormatX420 : media::pixelFormat420v;
    settings.leadInSeconds = plan.toneMap ? toneMapLeadIn : 0;
    return settings;
}

media::RenderRequest renderRequest(const OutputPlan& plan, const PictureFacts& facts, media::Size natural) {
    media::RenderRequest request;
    request.toneMap = plan.toneMap;
    request.transfer = facts.transfer == "pq"    ? media::SourceTransfer::pq
                       : facts.transfer == "hlg" ? media::SourceTransfer::hlg
                                                 : media::SourceTransfer::sdr;
    request.sourceHeadroom = defaultHeadroom(facts);
    request.rescale = plan.rescale;
    request.scale = static_cast<double>(plan.height) / std::fabs(natural.height);
    request.aspectRatio = (static_cast<double>(plan.width) / std::fabs(natural.width)) / request.scale;
    return request;
}
