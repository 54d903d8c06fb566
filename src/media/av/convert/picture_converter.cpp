/*
 * Brings host buffers and decoded pictures to one target format and size by the shortest route
 * that fits. RGB at the target size goes straight through rgbToYuv, v210 is first unpacked by
 * FFmpeg's decoder, other buffers are wrapped in a frame and scaled, and a decoded picture that
 * already fits is only referenced. The v210 decoder and the scaler are kept between calls and
 * rebuilt when their input changes, without a lock, so calls on one converter must not overlap.
 * Finished pictures get their colour labels from tag just before they are returned.
 */
#include "media/av/convert/picture_converter.h"

#include <memory>

#include "media/av/base/error_text.h"
#include "media/av/base/pixel_pool.h"
#include "media/av/convert/rgb_to_yuv.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace media::av {

namespace {

constexpr int frameAlignment = 64;

AVPixelFormat sourceFormat(uint32_t pixelFormat) {
    switch (pixelFormat) {
    case pixelFormatBGRA: return AV_PIX_FMT_BGRA;
    case pixelFormatRGBA: return AV_PIX_FMT_RGBA;
    case pixelFormat2vuy: return AV_PIX_FMT_UYVY422;
    case pixelFormat420v: return AV_PIX_FMT_NV12;
    default: return AV_PIX_FMT_NONE;
    }
}

// A buffer reference that keeps the pixel buffer's memory alive, so FFmpeg can take
// references to the planes without copying them.
AVBufferRef* shareStorage(const PixelBuffer& buffer, uint8_t* data, size_t size) {
    // Pool memory is already counted by FFmpeg, so one more reference keeps it alive and no keeper
    // is needed.
    if (AVBufferRef* pooled = poolStorage(buffer)) {
        AVBufferRef* reference = av_buffer_ref(pooled);
        return reference;
    }
    // This heap copy of the shared_ptr holds the host's memory until FFmpeg drops its last
    // reference, which may be after the caller's buffer is gone. The callback deletes the copy,
    // not the pixels. The read-only flag makes FFmpeg treat the memory as not writable, so its
    // code copies before changing a picture.
    auto* keeper = new std::shared_ptr<void>(buffer.storage);
    AVBufferRef* reference = av_buffer_create(
        data, size, [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<void>*>(opaque); }, keeper,
        AV_BUFFER_FLAG_READONLY);
    // The callback runs only for a buffer that was made, so on failure the keeper is deleted here.
    if (!reference) delete keeper;
    return reference;
}

// The scaler's name for a matrix. A picture that names none is taken as HD
// pictures are made (BT.709) from 720 rows up, else as SD ones (BT.601).
int swsMatrix(AVColorSpace matrix, int rows) {
    switch (matrix) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return rows >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// Strides end up in AVFrame's int linesize, hence the upper limit; zero and negative strides
// (bottom-up pictures) are refused too.
bool planesPresent(const PixelBuffer& buffer, int planes) {
    if (buffer.planeCount < planes) return false;
    for (int plane = 0; plane < planes; ++plane)
        if (!buffer.planeAddress[plane] || buffer.bytesPerRow[plane] <= 0 || buffer.planeRows[plane] <= 0 ||
            buffer.bytesPerRow[plane] > INT32_MAX)
            return false;
    return true;
}

}  // namespace

PictureConverter::PictureConverter(int width_, int height_, AVPixelFormat target_, ColourTags colour_, int threads_)
    : width(width_), height(height_), target(target_), colour(colour_), threads(threads_) {
    // The size covers all planes with rows padded to 64 bytes. For yuv420p at 1920 × 1080 the rows
    // of 1920 and 960 bytes need no padding, so it is 2073600 + 2 × 518400 = 3110400 bytes. A
    // negative result leaves framePool empty, and targetFrame then returns nullptr.
    frameBytes = av_image_get_buffer_size(target, width, height, frameAlignment);
    if (frameBytes > 0)
        framePool.reset(av_buffer_pool_init(static_cast<size_t>(frameBytes) + AV_INPUT_BUFFER_PADDING_SIZE,
                                            av_buffer_alloc));
}

// All planes share one pooled buffer, which goes back when its last reference does, so a picture
// may outlive the converter. The memory is not cleared: whoever asks for a frame must write the
// whole picture.
Frame PictureConverter::targetFrame() {
    if (!framePool) return nullptr;
    Frame frame = makeFrame();
    if (!frame) return nullptr;
    frame->buf[0] = av_buffer_pool_get(framePool.get());
    if (!frame->buf[0]) return nullptr;
    // The alignment must be the one the constructor sized the buffer with, or the last plane could
    // end beyond it.
    if (av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, target, width, height,
                             frameAlignment) < 0)
        return nullptr;
    frame->format = target;
    frame->width = width;
    frame->height = height;
    return frame;
}

Frame PictureConverter::convert(const PixelBuffer& buffer, std::string& error) {
    Frame picture;
    // The direct route is tried first. RGB of another size, or for a target that rgbToYuv does not
    // write, falls through to the scaler in the last branch.
    if (takesRgbDirectly(buffer)) {
        picture = fromRgb(buffer, error);
    } else if (buffer.pixelFormat == pixelFormatV210) {
        Frame unpacked = unpackV210(buffer, error);
        if (!unpacked) return nullptr;
        // The default ScaleColour is BT.709 in video range on both sides, so scaling here changes
        // size and sample layout but not the matrix.
        if (unpacked->format == target && unpacked->width == width && unpacked->height == height)
            picture = std::move(unpacked);
        else
            picture = scale(*unpacked, ScaleColour{}, error);
    } else {
        const AVPixelFormat format = sourceFormat(buffer.pixelFormat);
        const int planes = format == AV_PIX_FMT_NV12 ? 2 : 1;
        if (format == AV_PIX_FMT_NONE || !planesPresent(buffer, planes) || buffer.width < 1 || buffer.height < 1) {
            error = "the pixel buffer's format is not one the writer takes";
            return nullptr;
        }
        Frame source = makeFrame();
        if (!source) {
            error = "out of memory";
            return nullptr;
        }
        source->format = format;
        source->width = static_cast<int>(buffer.width);
        source->height = static_cast<int>(buffer.height);
        for (int plane = 0; plane < planes; ++plane) {
            source->data[plane] = buffer.planeAddress[plane];
            source->linesize[plane] = static_cast<int>(buffer.bytesPerRow[plane]);
        }
        // One reference for the whole memory: planes may sit anywhere in it.
        source->buf[0] = shareStorage(buffer, buffer.planeAddress[0],
                                      static_cast<size_t>(buffer.bytesPerRow[0] * buffer.planeRows[0]));
        if (!source->buf[0]) {
            error = "out of memory";
            return nullptr;
        }
        // Host RGB spans 0 to 255, while 2vuy and 420v are taken as video range already. The flag
        // has the scaler compress RGB, so that white at 255 becomes luma 235 in 8 bits.
        const bool rgb = format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_RGBA;
        picture = scale(*source, ScaleColour{SWS_CS_ITU709, rgb, SWS_CS_ITU709}, error);
    }
    if (!picture) return nullptr;
    tag(*picture);
    return picture;
}

// Host pictures in RGB at the encoder's own size, into a layout the direct
// converter writes: the common case of encode, one pass and no scaler.
bool PictureConverter::takesRgbDirectly(const PixelBuffer& buffer) const {
    // Stride and row count are tested here because rgbToYuv takes the dimensions from the target
    // frame and does not check the source. A row of 1920 pixels needs at least 7680 bytes.
    return (buffer.pixelFormat == pixelFormatRGBA || buffer.pixelFormat == pixelFormatBGRA) && rgbToYuvWrites(target) &&
           buffer.width == width && buffer.height == height && planesPresent(buffer, 1) &&
           buffer.bytesPerRow[0] >= buffer.width * 4 && buffer.planeRows[0] >= buffer.height;
}

Frame PictureConverter::fromRgb(const PixelBuffer& buffer, std::string& error) {
    Frame converted = targetFrame();
    if (!converted) {
        error = "out of memory";
        return nullptr;
    }
    const ByteOrder order = buffer.pixelFormat == pixelFormatRGBA ? ByteOrder::rgba : ByteOrder::bgra;
    // The whole picture is one band, converted on the calling thread. For a target with an alpha
    // plane this also fills that plane.
    rgbToYuv(buffer.planeAddress[0], buffer.bytesPerRow[0], order, *converted, 0, height);
    return converted;
}

Frame PictureConverter::convert(const AVFrame& decoded, std::string& error) {
    // The YUVJ formats mean full range by themselves, whatever color_range says.
    const bool fullRange = decoded.color_range == AVCOL_RANGE_JPEG || decoded.format == AV_PIX_FMT_YUVJ420P ||
                           decoded.format == AV_PIX_FMT_YUVJ422P || decoded.format == AV_PIX_FMT_YUVJ444P;
    Frame picture;
    // A full-range picture is converted even when format and size fit, because tag would otherwise
    // label it video range with its values unchanged.
    if (decoded.format == target && decoded.width == width && decoded.height == height && !fullRange) {
        picture = makeFrame();
        if (!picture || av_frame_ref(picture.get(), &decoded) < 0) {
            error = "out of memory";
            return nullptr;
        }
        // The decoder's picture types would force the encoder's own (a P picture
        // where a key frame is due); the encoder decides them afresh.
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        picture->key_frame = 0;
    } else {
        // With no target matrix named, the source's is kept and not guessed again from the new
        // height. An untagged 576-row picture scaled to 1080 rows stays BT.601, where a guess from
        // 1080 would give BT.709.
        const int sourceMatrix = swsMatrix(decoded.colorspace, decoded.height);
        const int targetMatrix = colour.matrix == AVCOL_SPC_UNSPECIFIED ? sourceMatrix : swsMatrix(colour.matrix, height);
        picture = scale(decoded, ScaleColour{sourceMatrix, fullRange, targetMatrix}, error);
        if (!picture) return nullptr;
    }
    tag(*picture);
    return picture;
}

// Changes labels only, never pixels, so the values must be in video range by now. It comes last
// because a referenced frame brings the decoder's labels along.
void PictureConverter::tag(AVFrame& picture) const {
    picture.color_range = AVCOL_RANGE_MPEG;
    picture.color_primaries = colour.primaries;
    picture.color_trc = colour.transfer;
    picture.colorspace = colour.matrix;
}

Frame PictureConverter::unpackV210(const PixelBuffer& buffer, std::string& error) {
    if (!planesPresent(buffer, 1) || buffer.width < 1 || buffer.height < 1 ||
        buffer.bytesPerRow[0] < (buffer.width + 5) / 6 * 16 || buffer.planeRows[0] < buffer.height) {
        error = "the v210 pixel buffer is malformed";
        return nullptr;
    }
    // Size and stride are fixed when the decoder is opened, so a change in one of them needs a new
    // decoder.
    if (!v210Decoder || v210Decoder->width != buffer.width || v210Decoder->height != buffer.height ||
        v210Stride != buffer.bytesPerRow[0]) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_V210);
        v210Decoder.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!v210Decoder) {
            error = "this build has no v210 unpacker";
            return nullptr;
        }
        v210Decoder->width = static_cast<int>(buffer.width);
        v210Decoder->height = static_cast<int>(buffer.height);
        v210Decoder->thread_count = threads;
        // Slice threads share the work within one picture and add no delay. Frame threads would
        // hold pictures back, and the single receive after each send below would find none.
        v210Decoder->thread_type = FF_THREAD_SLICE;
        // Host rows may carry padding of their own; this gives the unpacker the real distance
        // between rows in place of the one it would work out from the width.
        av_opt_set_int(v210Decoder->priv_data, "custom_stride", buffer.bytesPerRow[0], 0);
        if (int code = avcodec_open2(v210Decoder.get(), codec, nullptr); code < 0) {
            v210Decoder.reset();
            error = errorText("the v210 unpacker did not open", code);
            return nullptr;
        }
        v210Stride = buffer.bytesPerRow[0];
    }
    Packet packet = makePacket();
    // Only the picture's own rows are sent, even if the plane has more. A packet's size is an int,
    // hence the limit below.
    const int64_t size = buffer.bytesPerRow[0] * buffer.height;
    if (!packet || size > INT32_MAX) {
        error = "out of memory";
        return nullptr;
    }
    // FFmpeg's decoders may read AV_INPUT_BUFFER_PADDING_SIZE bytes past a packet's data. Pool
    // memory is therefore used in place only if that much of it follows the rows; otherwise they
    // are copied into a new packet, which brings its own padding.
    AVBufferRef* pooled = poolStorage(buffer);
    if (pooled && buffer.planeAddress[0] + size + AV_INPUT_BUFFER_PADDING_SIZE > pooled->data + pooled->size)
        pooled = nullptr;
    if (pooled) {
        // Padding follows the rows, so the unpacker may read past the last one.
        packet->buf = av_buffer_ref(pooled);
        packet->data = buffer.planeAddress[0];
        packet->size = static_cast<int>(size);
    } else if (av_new_packet(packet.get(), static_cast<int>(size)) == 0) {
        memcpy(packet->data, buffer.planeAddress[0], static_cast<size_t>(size));
    }
    // In the copying case, data is still null here if av_new_packet failed.
    if (!packet->data) {
        error = "out of memory";
        return nullptr;
    }
    int code = avcodec_send_packet(v210Decoder.get(), packet.get());
    Frame unpacked = makeFrame();
    if (code >= 0 && unpacked) code = avcodec_receive_frame(v210Decoder.get(), unpacked.get());
    if (code < 0 || !unpacked) {
        error = errorText("a v210 picture could not be unpacked", code);
        return nullptr;
    }
    return unpacked;
}

Frame PictureConverter::scale(const AVFrame& source, const ScaleColour& scaleColour, std::string& error) {
    const auto sourceFormat = static_cast<AVPixelFormat>(source.format);
    // These fields are the key of the cached scaler. The target's format and size are not among
    // them, as they stay the same for the converter's life.
    if (!scaler || scalerSource != sourceFormat || scalerWidth != source.width || scalerHeight != source.height ||
        !(scalerColour == scaleColour)) {
        scaler.reset(sws_alloc_context());
        if (!scaler) {
            error = "out of memory";
            return nullptr;
        }
        // The options must be set before sws_init_context, which builds the scaler from them.
        av_opt_set_int(scaler.get(), "srcw", source.width, 0);
        av_opt_set_int(scaler.get(), "srch", source.height, 0);
        av_opt_set_int(scaler.get(), "src_format", sourceFormat, 0);
        av_opt_set_int(scaler.get(), "dstw", width, 0);
        av_opt_set_int(scaler.get(), "dsth", height, 0);
        av_opt_set_int(scaler.get(), "dst_format", target, 0);
        // Into 4:2:2 and 4:4:4 (ProRes, whose encoder is fast) chroma is taken
        // at full resolution: measured a third faster than averaging pairs of
        // pixels and as close to the source. Into 4:2:0 the encoders cost ten
        // times the conversion, and pairs are averaged as FFmpeg's own tools do.
        const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(target);
        const bool halfHeightChroma = described && described->log2_chroma_h > 0;
        av_opt_set_int(scaler.get(), "sws_flags", SWS_BICUBIC | (halfHeightChroma ? 0 : SWS_FULL_CHR_H_INP), 0);
        av_opt_set_int(scaler.get(), "threads", threads, 0);
        if (int code = sws_init_context(scaler.get(), nullptr, nullptr); code < 0) {
            // An empty scaler makes the next call build a new one, so the key, written only after
            // success, cannot vouch for a failed start.
            scaler.reset();
            error = errorText("the picture converter did not start", code);
            return nullptr;
        }
        // The 0 after the target's coefficients asks for video range. Brightness 0 with contrast
        // and saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the picture
        // otherwise unaltered.
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(scaleColour.sourceMatrix),
                                 scaleColour.sourceFullRange ? 1 : 0, sws_getCoefficients(scaleColour.targetMatrix), 0, 0,
                                 1 << 16, 1 << 16);
        scalerColour = scaleColour;
        scalerSource = sourceFormat;
        scalerWidth = source.width;
        scalerHeight = source.height;
    }
    // The frame comes with its buffer, so sws_scale_frame writes into pooled memory and does not
    // allocate its own.
    Frame converted = targetFrame();
    if (!converted) {
        error = "out of memory";
        return nullptr;
    }
    if (int code = sws_scale_frame(scaler.get(), converted.get(), &source); code < 0) {
        error = errorText("a picture could not be converted", code);
        return nullptr;
    }
    return converted;
}

}  // namespace media::av
