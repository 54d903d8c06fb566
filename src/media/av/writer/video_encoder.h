#pragma once
// Which FFmpeg encoder writes each video codec, in which pixel format, under which
// sample entry, and how the writer's settings become its options.
#include <cstdint>
#include <optional>
#include <string>

#include "media/av/base/colour_tags.h"
#include "media/av/base/handles.h"
#include "media/writer.h"

namespace media::av {

struct VideoEncoderChoice {
    const char* encoder;
    uint32_t sampleEntry;          // the codec tag of the movie's sample entry
    AVPixelFormat pixelFormat;     // without alpha
    AVPixelFormat alphaFormat;     // with a straight alpha plane, or AV_PIX_FMT_NONE
};

// The encoder for codec, or none when this build has none.
std::optional<VideoEncoderChoice> videoEncoderChoice(VideoCodec codec);

// True when the encoder of choice takes pictures in format as they are: the
// choice's own layout, or one the encoder lists with the same depth and chroma
// subsampling (nv12 for x264's yuv420p), in video range.
bool takesAsItIs(const VideoEncoderChoice& choice, AVPixelFormat format);

// What an opened encoder was opened for; a picture asking for something else
// makes the writer open the encoder again before the first frame is sent.
struct PictureFormat {
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    ColourTags colour;

    bool operator==(const PictureFormat&) const = default;
};

// The encoder for settings, its time base 1/timescale, opened for format; nullptr
// with the reason in error.
CodecContext openVideoEncoder(const VideoSettings& settings, int32_t timescale, const PictureFormat& format,
                              std::string& error);

// The alpha layer's encoder of HEVC with alpha, opened as openVideoEncoder opens
// the colour layer's: the same pictures coded alike, its quality the settings'
// alpha quality.
CodecContext openAlphaLayerEncoder(const VideoSettings& settings, int32_t timescale, const PictureFormat& format,
                                   std::string& error);

// The key-frame limits the settings give, which the writer keeps itself rather
// than the encoder (key_frame_gaps.h): the most pictures from one key frame to
// the next, and the longest gap in ticks of timeBase; 0 where the settings set no
// such limit, and both 0 for codecs whose pictures are all key frames.
struct KeyFrameLimits {
    int64_t pictures = 0;
    int64_t ticks = 0;

    bool any() const { return pictures > 0 || ticks > 0; }
};
KeyFrameLimits keyFrameLimits(const VideoSettings& settings, AVRational timeBase);

// How long one picture lasts, in 1/timescale units, from the settings' expected
// frame rate; 0 when the settings do not say.
int64_t pictureDuration(const VideoSettings& settings, int32_t timescale);

}  // namespace media::av
