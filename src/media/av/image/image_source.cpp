#include "media/av/image/image_source.h"

#include <limits>

#include "media/av/base/colour_tags.h"
#include "media/av/base/decoded_picture.h"
#include "media/av/base/pixel_pool.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace media::av {

namespace {

// Keeps a described buffer's memory alive for as long as a frame refers to it.
void releaseStorage(void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<void>*>(opaque); }

// The plane's rows as a buffer of the picture's own rows (checked to fit before).
AVBufferRef* borrowPlane(const PixelBuffer& source, int plane) {
    auto* keeper = new std::shared_ptr<void>(source.storage);
    const int64_t rows = plane == 0 ? source.height : (source.height + 1) / 2;
    const auto size = static_cast<size_t>(source.bytesPerRow[plane] * rows);
    AVBufferRef* reference =
        av_buffer_create(source.planeAddress[plane], size, releaseStorage, keeper, AV_BUFFER_FLAG_READONLY);
    if (!reference) delete keeper;
    return reference;
}

// Whether the described buffer's two planes hold a width × height picture whose
// samples are sampleBytes wide.
bool planesFit(const PixelBuffer& source, int64_t sampleBytes) {
    const int64_t chromaWidth = (source.width + 1) / 2, chromaHeight = (source.height + 1) / 2;
    const int64_t needBytes[2] = {source.width * sampleBytes, chromaWidth * 2 * sampleBytes};
    const int64_t needRows[2] = {source.height, chromaHeight};
    if (source.planeCount != 2) return false;
    for (int plane = 0; plane < 2; ++plane) {
        if (!source.planeAddress[plane] || source.bytesPerRow[plane] < needBytes[plane] ||
            source.bytesPerRow[plane] > std::numeric_limits<int>::max() || source.planeRows[plane] < needRows[plane])
            return false;
    }
    return true;
}

Frame describedSource(const PixelBuffer& source, std::string& error) {
    const bool tenBit = source.pixelFormat == pixelFormatX420;
    if (source.pixelFormat != pixelFormat420v && !tenBit) {
        error = "the picture engine cannot read this pixel format";
        return nullptr;
    }
    if (source.width < 1 || source.height < 1 || source.width > 65536 || source.height > 65536 ||
        !planesFit(source, tenBit ? 2 : 1)) {
        error = "the picture's planes do not hold its size";
        return nullptr;
    }
    Frame frame = makeFrame();
    if (!frame) {
        error = "out of memory";
        return nullptr;
    }
    frame->format = tenBit ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
    frame->width = static_cast<int>(source.width);
    frame->height = static_cast<int>(source.height);
    for (int plane = 0; plane < 2; ++plane) {
        frame->buf[plane] = borrowPlane(source, plane);
        if (!frame->buf[plane]) {
            error = "out of memory";
            return nullptr;
        }
        frame->data[plane] = source.planeAddress[plane];
        frame->linesize[plane] = static_cast<int>(source.bytesPerRow[plane]);
    }
    const ColourTags tags = colourTags(std::nullopt, &source.attachments);
    frame->color_primaries = tags.primaries;
    frame->color_trc = tags.transfer;
    frame->colorspace = tags.matrix;
    frame->color_range = AVCOL_RANGE_MPEG;
    // Chroma sited as H.264 and HEVC site it, and as a decoder's own picture says.
    frame->chroma_location = AVCHROMA_LOC_LEFT;
    return frame;
}

// zimg takes subsampled pictures in whole chroma blocks only: an odd last column or
// row of a 4:2:0 picture is left out. Such a picture is always shrunk by less than
// a pixel on its way to an even output size, so the column is all but gone anyway.
bool keepWholeChromaBlocks(AVFrame& frame, std::string& error) {
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (!description) {
        error = "the picture engine cannot read this pixel format";
        return false;
    }
    frame.width &= ~((1 << description->log2_chroma_w) - 1);
    frame.height &= ~((1 << description->log2_chroma_h) - 1);
    if (frame.width < 1 || frame.height < 1) {
        error = "the picture is too small to render";
        return false;
    }
    return true;
}

}  // namespace

const AVFrame* decodedFrame(const PixelBuffer& buffer) {
    const auto* decoded = dynamic_cast<const DecodedPicture*>(buffer.native.get());
    return decoded ? decoded->frame.get() : nullptr;
}

Frame imageSource(const PixelBuffer& source, std::string& error) {
    if (const AVFrame* decoded = decodedFrame(source)) {
        if (decoded->width < 1 || decoded->height < 1) {
            error = "the picture engine cannot read this picture";
            return nullptr;
        }
        Frame frame = makeFrame();
        const int status = frame ? av_frame_ref(frame.get(), decoded) : AVERROR(ENOMEM);
        if (status < 0) {
            error = "out of memory";
            return nullptr;
        }
        return keepWholeChromaBlocks(*frame, error) ? std::move(frame) : nullptr;
    }
    Frame frame = describedSource(source, error);
    return frame && keepWholeChromaBlocks(*frame, error) ? std::move(frame) : nullptr;
}

}  // namespace media::av
