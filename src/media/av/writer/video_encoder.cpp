#include "media/av/writer/video_encoder.h"

#include <algorithm>
#include <cmath>

#include "media/av/base/error_text.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace media::av {

namespace {

constexpr uint32_t fourcc(const char (&text)[5]) {
    return static_cast<uint32_t>(text[0]) | static_cast<uint32_t>(text[1]) << 8 |
           static_cast<uint32_t>(text[2]) << 16 | static_cast<uint32_t>(text[3]) << 24;
}

// x264 and x265 presets, measured on 1080p pictures at the 1080p30 default bit
// rate: x264 "faster" takes 54% of "medium"'s time for 0.3 dB less PSNR; x265's
// faster presets save at most a third of its time for 0.8 to 1.2 dB, so it keeps
// "medium".
constexpr const char* x264Preset = "faster";
constexpr const char* x265Preset = "medium";
// How many pictures x264's "faster" preset looks ahead, for its rate control and
// macroblock tree.
constexpr int64_t x264PresetLookahead = 20;

// The interval an encoder is given when the writer places key frames itself
// (key_frame_gaps.h): longer than any movie (x264 takes it as its "infinite"), so
// that the encoders add only scene cuts, and their scene-cut thresholds stay at
// the low end they keep far from a key frame rather than rising towards an
// interval of their own, which put x264's key frame one picture before the
// forced one.
constexpr int encoderIntervalLeftToWriter = 1 << 30;
// The B-frames between reference pictures of HEVC with alpha: x265's "medium"
// preset's own count, fixed.
constexpr int layerPairBFrames = 4;
// The alpha layer's quality when the settings name none.
constexpr double defaultAlphaQuality = 0.9;

int proresProfile(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::proRes422: return FF_PROFILE_PRORES_STANDARD;
    case VideoCodec::proRes422HQ: return FF_PROFILE_PRORES_HQ;
    default: return FF_PROFILE_PRORES_4444;
    }
}

// The encoder's name for a profile of codec, or none when the two do not fit.
// The level is left to the encoder, as the automatic levels ask.
const char* profileName(VideoCodec codec, ProfileLevel profileLevel) {
    if (codec == VideoCodec::h264 && profileLevel == ProfileLevel::h264HighAuto) return "high";
    if (codec == VideoCodec::hevc && profileLevel == ProfileLevel::hevcMain10Auto) return "main10";
    return nullptr;
}

}  // namespace

std::optional<VideoEncoderChoice> videoEncoderChoice(VideoCodec codec) {
    // ProRes: prores_aw, chosen over prores_ks by measurement: at the same profiles
    // it encodes 2 to 4 times faster with an equal or higher PSNR.
    switch (codec) {
    case VideoCodec::proRes422:
        return VideoEncoderChoice{"prores_aw", fourcc("apcn"), AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_NONE};
    case VideoCodec::proRes422HQ:
        return VideoEncoderChoice{"prores_aw", fourcc("apch"), AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_NONE};
    case VideoCodec::proRes4444:
        return VideoEncoderChoice{"prores_aw", fourcc("ap4h"), AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUVA444P10LE};
    case VideoCodec::hevc:
        return VideoEncoderChoice{"libx265", fourcc("hvc1"), AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_NONE};
    case VideoCodec::h264:
        return VideoEncoderChoice{"libx264", fourcc("avc1"), AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    case VideoCodec::hevcWithAlpha:
        // The colour planes go to one x265 encode and the alpha plane to a second
        // (alpha_layer_encoder.h).
        return VideoEncoderChoice{"libx265", fourcc("hvc1"), AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA420P};
    }
    return std::nullopt;
}

bool takesAsItIs(const VideoEncoderChoice& choice, AVPixelFormat format) {
    if (format == choice.pixelFormat) return true;
    // The full-range layouts say their range by name; the encoder writes video range.
    if (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P) return false;
    const AVCodec* codec = avcodec_find_encoder_by_name(choice.encoder);
    if (!codec || !codec->pix_fmts) return false;
    bool listed = false;
    for (const AVPixelFormat* each = codec->pix_fmts; *each != AV_PIX_FMT_NONE; ++each) listed |= *each == format;
    const AVPixFmtDescriptor* given = av_pix_fmt_desc_get(format);
    const AVPixFmtDescriptor* own = av_pix_fmt_desc_get(choice.pixelFormat);
    return listed && given && own && given->comp[0].depth == own->comp[0].depth &&
           given->log2_chroma_w == own->log2_chroma_w && given->log2_chroma_h == own->log2_chroma_h &&
           !(given->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_RGB));
}

KeyFrameLimits keyFrameLimits(const VideoSettings& settings, AVRational timeBase) {
    KeyFrameLimits limits;
    if (settings.codec != VideoCodec::h264 && settings.codec != VideoCodec::hevc &&
        settings.codec != VideoCodec::hevcWithAlpha)
        return limits;
    if (!settings.compression) return limits;
    const CompressionProperties& properties = *settings.compression;
    if (properties.maxKeyFrameInterval && *properties.maxKeyFrameInterval > 0)
        limits.pictures = std::min<int64_t>(*properties.maxKeyFrameInterval, INT32_MAX);
    if (properties.maxKeyFrameIntervalDuration) {
        const double ticks = std::floor(*properties.maxKeyFrameIntervalDuration / av_q2d(timeBase));
        if (ticks >= 1 && ticks < 1e15) limits.ticks = static_cast<int64_t>(ticks);
    }
    return limits;
}

int64_t pictureDuration(const VideoSettings& settings, int32_t timescale) {
    if (!settings.compression || !settings.compression->expectedSourceFrameRate) return 0;
    const double rate = *settings.compression->expectedSourceFrameRate;
    if (!(rate > 0) || !std::isfinite(rate)) return 0;
    const double duration = std::round(timescale / rate);
    return duration >= 1 && duration < 1e15 ? static_cast<int64_t>(duration) : 0;
}

namespace {

// The most pictures from one key frame to the next that the writer lets pass
// (limits, at pictureTicks a picture): the tighter of its limit in pictures and its
// limit in time; 0 when neither is known.
int64_t keyFrameInterval(const KeyFrameLimits& limits, int64_t pictureTicks) {
    int64_t interval = limits.pictures;
    const int64_t inTime = limits.ticks > 0 && pictureTicks > 0 ? limits.ticks / pictureTicks : 0;
    if (inTime >= 1 && (interval <= 0 || inTime < interval)) interval = inTime;
    return interval > 0 ? interval : 0;
}

}  // namespace

namespace {

// HEVC with alpha is two x265 encodes whose pictures must be coded alike, to be
// joined picture by picture (alpha_layers.h): the writer's key frames and no
// others (no scene cuts, closed GOPs), and a fixed pattern of B-frames instead of
// one each encode decides from its own pictures.
std::string layerPairParameters(const AVCodecContext& context) {
    const int bFrames = context.max_b_frames == 0 ? 0 : layerPairBFrames;
    return ":scenecut=0:open-gop=0:b-adapt=0:bframes=" + std::to_string(bFrames);
}

// x265's constant-quality factor for the alpha layer's quality, from 0 (least) to 1
// (best): crf = 100 - 100 * quality, at most 51, so that 0.9 gives crf 10.
// Measured on 30 pictures of 1280x720 with a soft oval of alpha (bench/hevc_alpha
// and x265 alone on the alpha): crf 5.1 (the straight line from 51 to 0) gives
// 83 KB at 71.4 dB, crf 10 44 KB at 64.8 dB, crf 15 21 KB at 59.6 dB, where x265
// 4.1's own alpha layer takes 63 KB for 57.9 dB at the colour's bit rate.
double alphaCrf(double quality) { return std::min(51.0, 100.0 - 100.0 * std::clamp(quality, 0.0, 1.0)); }

CodecContext openEncoder(const VideoSettings& settings, int32_t timescale, const PictureFormat& format, bool alphaLayer,
                         std::string& error) {
    const auto choice = videoEncoderChoice(settings.codec);
    const AVCodec* codec = choice ? avcodec_find_encoder_by_name(choice->encoder) : nullptr;
    if (!codec) {
        error = "no encoder for this codec";
        return nullptr;
    }
    if (settings.width < 1 || settings.height < 1 || settings.width > 16384 || settings.height > 16384) {
        error = "the picture size is out of range";
        return nullptr;
    }
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context) {
        error = "out of memory";
        return nullptr;
    }
    context->width = static_cast<int>(settings.width);
    context->height = static_cast<int>(settings.height);
    const bool layerPair = settings.codec == VideoCodec::hevcWithAlpha;
    // Each of the pair codes three planes of the picture: its colour, or its
    // alpha as luma.
    context->pix_fmt = layerPair ? AV_PIX_FMT_YUV420P : format.pixelFormat;
    context->time_base = AVRational{1, timescale};
    context->sample_aspect_ratio = AVRational{1, 1};
    context->color_range = AVCOL_RANGE_MPEG;
    context->color_primaries = format.colour.primaries;
    context->color_trc = format.colour.transfer;
    context->colorspace = format.colour.matrix;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    context->thread_count = 0;  // as many as the machine has

    CompressionProperties properties = settings.compression.value_or(CompressionProperties{});
    if (properties.expectedSourceFrameRate && *properties.expectedSourceFrameRate > 0 &&
        std::isfinite(*properties.expectedSourceFrameRate))
        context->framerate = av_d2q(*properties.expectedSourceFrameRate, 1001000);

    AVDictionary* options = nullptr;
    const bool isProRes = settings.codec == VideoCodec::proRes422 || settings.codec == VideoCodec::proRes422HQ ||
                          settings.codec == VideoCodec::proRes4444;
    if (isProRes) {
        context->profile = proresProfile(settings.codec);
        context->thread_type = FF_THREAD_FRAME;
    } else {
        if (properties.averageBitRate && *properties.averageBitRate >= 1 && *properties.averageBitRate < 1e12 &&
            !alphaLayer)
            context->bit_rate = static_cast<int64_t>(*properties.averageBitRate);
        if (alphaLayer) {
            const double quality = properties.targetQualityForAlpha.value_or(defaultAlphaQuality);
            av_dict_set(&options, "crf", std::to_string(alphaCrf(quality)).c_str(), 0);
        }
        const KeyFrameLimits limits = keyFrameLimits(settings, context->time_base);
        if (limits.any()) context->gop_size = encoderIntervalLeftToWriter;
        if (properties.allowFrameReordering && !*properties.allowFrameReordering) context->max_b_frames = 0;
        // A picture forced to be a key frame is one a player can start at.
        av_dict_set(&options, "forced-idr", "1", 0);
        if (settings.codec == VideoCodec::h264) {
            av_dict_set(&options, "preset", x264Preset, 0);
            // x264 looks no further ahead than its own key-frame interval: what a
            // picture passes on ends at the next key frame. Handed the writer's
            // key frames, it would look its preset's whole reach ahead, holding
            // that many pictures more in memory and working them over for
            // nothing; so the writer's interval caps it as x264's own would.
            const int64_t interval = keyFrameInterval(limits, pictureDuration(settings, timescale));
            if (interval > 0 && interval < x264PresetLookahead) av_dict_set_int(&options, "rc-lookahead", interval, 0);
        } else {
            av_dict_set(&options, "preset", x265Preset, 0);
            // x265 prints to standard error unless told not to.
            std::string parameters = "log-level=none";
            if (layerPair) parameters += layerPairParameters(*context);
            // Layer 1 carries no encoder banner. (Its VUI timing goes when it
            // becomes layer 1: x265 3.5 told to leave it out writes a flag too
            // many, and a set that FFmpeg's own reader refuses.)
            if (alphaLayer) parameters += ":info=0";
            av_dict_set(&options, "x265-params", parameters.c_str(), 0);
        }
        if (properties.profileLevel != ProfileLevel::none) {
            const char* profile = profileName(settings.codec, properties.profileLevel);
            if (!profile) {
                av_dict_free(&options);
                error = "the profile does not fit the codec";
                return nullptr;
            }
            av_dict_set(&options, "profile", profile, 0);
        }
        context->chroma_sample_location = AVCHROMA_LOC_LEFT;
    }
    const int code = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);
    if (code < 0) {
        error = errorText(std::string("the ") + choice->encoder + " encoder did not open", code);
        return nullptr;
    }
    // QuickTime's sample entry depth: 32 declares pictures with an alpha channel.
    // HEVC declares its alpha layer in its parameter sets, and keeps 24.
    if (format.pixelFormat == choice->alphaFormat && !layerPair) context->bits_per_coded_sample = 32;
    return context;
}

}  // namespace

CodecContext openVideoEncoder(const VideoSettings& settings, int32_t timescale, const PictureFormat& format,
                              std::string& error) {
    return openEncoder(settings, timescale, format, false, error);
}

CodecContext openAlphaLayerEncoder(const VideoSettings& settings, int32_t timescale, const PictureFormat& format,
                                   std::string& error) {
    return openEncoder(settings, timescale, format, true, error);
}

}  // namespace media::av
