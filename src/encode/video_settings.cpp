#include "encode/video_settings.h"

#include <cmath>

int64_t bitRate(int64_t requested, int64_t width, int64_t height, int32_t num, int32_t den) {
    if (requested >= 1) return requested;
    constexpr double floor = 8'000'000, ceiling = 160'000'000;
    // The options guarantee that width * height fits 64 bits. Clamping in double
    // before truncating keeps the conversion to an integer defined for huge sizes;
    // both bounds are whole numbers, so the result is the same as clamping after.
    double rate = static_cast<double>(width * height) * (static_cast<double>(num) / static_cast<double>(den)) * 0.32;
    if (rate < floor) rate = floor;
    if (rate > ceiling) rate = ceiling;
    return static_cast<int64_t>(std::trunc(rate));
}

media::VideoSettings videoSettings(const Kind& kind, const EncodeOptions& options,
                                   std::string_view transferFunction) {
    media::VideoSettings settings;
    settings.codec = kind.codec;
    settings.width = options.width;
    settings.height = options.height;
    settings.color = media::ColorProperties{std::string(media::colorPrimaries709), std::string(transferFunction),
                                            std::string(media::yCbCrMatrix709)};

    media::CompressionProperties compression;
    compression.profileLevel = kind.profileLevel;
    if (kind.alphaQuality > 0) compression.targetQualityForAlpha = kind.alphaQuality;
    if (kind.rateControlled) {
        compression.averageBitRate =
            static_cast<double>(bitRate(options.bitrate, options.width, options.height, options.num, options.den));
        compression.expectedSourceFrameRate = static_cast<double>(options.num) / static_cast<double>(options.den);
        compression.maxKeyFrameIntervalDuration = 2.0;
        compression.allowFrameReordering = true;
    }
    if (!compression.empty()) settings.compression = compression;
    return settings;
}

media::PixelBufferAttributes pixelBufferAttributes(const EncodeOptions& options) {
    return {options.input.pixelFormat, options.width, options.height};
}
