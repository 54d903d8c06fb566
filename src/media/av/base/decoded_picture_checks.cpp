// What tests ask about a decoded picture without seeing its frame themselves: its
// pixels as a checksum (to compare with ffmpeg's own decoding) and its light levels.
#include <string>
#include <vector>

#include "media/av/base/decoded_picture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

// The MD5 of the picture's planes packed one after another without padding (as
// ffmpeg's framemd5 hashes a rawvideo picture), and the name of its pixel format;
// false when the picture is not one the reader decoded.
extern "C" bool kestrumDecodedPictureDigest(const media::PixelBuffer& picture, std::string& pixelFormat,
                                            std::string& md5) {
    auto decoded = std::dynamic_pointer_cast<const media::av::DecodedPicture>(picture.native);
    if (!decoded || !decoded->frame) return false;
    const AVFrame& frame = *decoded->frame;
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const int size = av_image_get_buffer_size(format, frame.width, frame.height, 1);
    if (size <= 0) return false;
    std::vector<uint8_t> packed(static_cast<size_t>(size));
    if (av_image_copy_to_buffer(packed.data(), size, frame.data, frame.linesize, format, frame.width, frame.height, 1) < 0)
        return false;
    uint8_t sum[16];
    av_md5_sum(sum, packed.data(), size);
    static const char digits[] = "0123456789abcdef";
    md5.clear();
    for (uint8_t byte : sum) {
        md5 += digits[byte >> 4];
        md5 += digits[byte & 15];
    }
    const char* name = av_get_pix_fmt_name(format);
    pixelFormat = name ? name : "";
    return true;
}

// The picture's content light level (maximum and frame-average, cd/m²) and whether
// it carries mastering display metadata; false when it is not one the reader
// decoded or states no content light level.
extern "C" bool kestrumDecodedPictureLightLevel(const media::PixelBuffer& picture, unsigned& maximum,
                                                unsigned& average, bool& mastering) {
    auto decoded = std::dynamic_pointer_cast<const media::av::DecodedPicture>(picture.native);
    if (!decoded || !decoded->frame) return false;
    const AVFrame& frame = *decoded->frame;
    mastering = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA) != nullptr;
    const AVFrameSideData* light = av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    if (!light || light->size < sizeof(AVContentLightMetadata)) return false;
    const auto* level = reinterpret_cast<const AVContentLightMetadata*>(light->data);
    maximum = level->MaxCLL;
    average = level->MaxFALL;
    return true;
}
