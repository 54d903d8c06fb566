#pragma once
// Turns the pixel buffers hosts hand over ('RGBA', 'BGRA', '2vuy', '420v', 'v210') into
// pictures in an encoder's pixel format: the BT.709 matrix, full-range RGB in,
// video-range luma and chroma out, straight alpha carried over as sent.
#include <string>

#include "media/av/base/colour_tags.h"
#include "media/av/base/handles.h"
#include "media/writer.h"

namespace media::av {

class PictureConverter {
public:
    PictureConverter(int width, int height, AVPixelFormat target, ColourTags colour, int threads);
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // The picture in the target format at the target size, or nullptr with the
    // reason in error.
    Frame convert(const PixelBuffer& buffer, std::string& error);
    // A decoded picture in the target format: a new reference to the same memory
    // when it already is in the target format and size in video range, else one
    // conversion. Its matrix is kept unless the target's colours name another.
    Frame convert(const AVFrame& decoded, std::string& error);

private:
    // How a conversion treats colour: the source's matrix and range, the target's
    // matrix (video range always).
    struct ScaleColour {
        int sourceMatrix = SWS_CS_ITU709;
        bool sourceFullRange = false;
        int targetMatrix = SWS_CS_ITU709;
        bool operator==(const ScaleColour&) const = default;
    };
    bool takesRgbDirectly(const PixelBuffer& buffer) const;
    Frame fromRgb(const PixelBuffer& buffer, std::string& error);
    Frame unpackV210(const PixelBuffer& buffer, std::string& error);
    Frame scale(const AVFrame& source, const ScaleColour& colour, std::string& error);
    void tag(AVFrame& picture) const;
    Frame targetFrame();

    int width, height;
    AVPixelFormat target;
    ColourTags colour;
    int threads;
    CodecContext v210Decoder;
    int64_t v210Stride = 0;
    ScaleContext scaler;
    AVPixelFormat scalerSource = AV_PIX_FMT_NONE;
    int scalerWidth = 0, scalerHeight = 0;
    ScaleColour scalerColour;
    BufferPool framePool;
    int frameBytes = 0;
};

}  // namespace media::av
