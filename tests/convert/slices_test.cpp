// The writer's converter in as many slices as a job has cores writes what it
// writes in one, for each conversion edit and encode hand to swscale: a decoded
// 10-bit 4:2:2 picture (ProRes) into x264's 4:2:0, a decoded full-range one, '420v'
// and '2vuy' host pictures into 10-bit layouts, and RGBA of another size (scaled).
// The sizes' rows do not divide into the slices. zimg's slices, for one, do not
// give one slice's bytes for every conversion; swscale's must, or the movie would
// change with the machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/av/convert/picture_converter.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

using media::av::Frame;
using media::av::PictureConverter;

constexpr int sliceCounts[] = {2, 3, 5, 8};

// Every visible byte of every plane, row after row.
std::vector<uint8_t> visibleBytes(const AVFrame& picture) {
    std::vector<uint8_t> bytes;
    const auto format = static_cast<AVPixelFormat>(picture.format);
    const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(format);
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        const int rows = plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(picture.height, described->log2_chroma_h)
                                                  : picture.height;
        const int rowBytes = av_image_get_linesize(format, picture.width, plane);
        for (int row = 0; row < rows; ++row) {
            const uint8_t* line = picture.data[plane] + row * picture.linesize[plane];
            bytes.insert(bytes.end(), line, line + rowBytes);
        }
    }
    return bytes;
}

// A decoded picture of noise: 10-bit samples stay within 10 bits.
Frame noiseFrame(AVPixelFormat format, int width, int height, AVColorRange range) {
    Frame picture = media::av::makeFrame();
    picture->format = format;
    picture->width = width;
    picture->height = height;
    picture->color_range = range;
    if (av_frame_get_buffer(picture.get(), 64) < 0) return nullptr;
    const bool tenBits = av_pix_fmt_desc_get(format)->comp[0].depth > 8;
    std::mt19937 random(11);
    const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(format);
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        const int rows = plane == 0 ? height : AV_CEIL_RSHIFT(height, described->log2_chroma_h);
        const int rowBytes = av_image_get_linesize(format, width, plane);
        for (int row = 0; row < rows; ++row) {
            uint8_t* line = picture->data[plane] + row * picture->linesize[plane];
            if (tenBits) {
                auto* samples = reinterpret_cast<uint16_t*>(line);
                for (int at = 0; at < rowBytes / 2; ++at) samples[at] = static_cast<uint16_t>(random() % 1024);
            } else {
                for (int at = 0; at < rowBytes; ++at) line[at] = static_cast<uint8_t>(random());
            }
        }
    }
    return picture;
}

// A host picture of noise in one of the packed or bi-planar layouts.
media::PixelBuffer noiseBuffer(uint32_t pixelFormat, int width, int height) {
    media::PixelBuffer buffer;
    buffer.pixelFormat = pixelFormat;
    buffer.width = width;
    buffer.height = height;
    const bool nv12 = pixelFormat == media::pixelFormat420v;
    const int64_t stride = (pixelFormat == media::pixelFormatRGBA ? width * 4 : nv12 ? width : width * 2) + 32;
    const int64_t chromaRows = nv12 ? (height + 1) / 2 : 0;
    auto memory = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(stride * (height + chromaRows)));
    std::mt19937 random(13);
    for (uint8_t& byte : *memory) byte = static_cast<uint8_t>(random());
    buffer.planeCount = nv12 ? 2 : 1;
    buffer.planeAddress[0] = memory->data();
    buffer.bytesPerRow[0] = stride;
    buffer.planeRows[0] = height;
    if (nv12) {
        buffer.planeAddress[1] = memory->data() + stride * height;
        buffer.bytesPerRow[1] = stride;
        buffer.planeRows[1] = chromaRows;
    }
    buffer.storage = memory;
    return buffer;
}

struct SliceCase {
    std::string name;
    int width, height;  // the target's
    AVPixelFormat target;
    Frame decoded;              // a decoded source, or
    media::PixelBuffer buffer;  // a host one
};

Frame converted(const SliceCase& c, int slices) {
    PictureConverter converter(c.width, c.height, c.target, media::av::ColourTags{}, slices);
    std::string error;
    Frame picture = c.decoded ? converter.convert(*c.decoded, error) : converter.convert(c.buffer, error);
    EXPECT_TRUE(picture) << c.name << ": " << error;
    return picture;
}

TEST(ConverterSlices, WriteWhatOneSliceWrites) {
    std::vector<SliceCase> cases;
    cases.push_back({"prores 4:2:2 into 4:2:0", 1282, 723, AV_PIX_FMT_YUV420P,
                     noiseFrame(AV_PIX_FMT_YUV422P10LE, 1282, 723, AVCOL_RANGE_MPEG), {}});
    cases.push_back({"full range 4:2:0 into video range", 642, 363, AV_PIX_FMT_YUV420P,
                     noiseFrame(AV_PIX_FMT_YUV420P, 642, 363, AVCOL_RANGE_JPEG), {}});
    cases.push_back({"420v into 10-bit 4:2:0", 1282, 722, AV_PIX_FMT_YUV420P10LE, nullptr,
                     noiseBuffer(media::pixelFormat420v, 1282, 722)});
    cases.push_back({"2vuy into 10-bit 4:2:2", 1282, 723, AV_PIX_FMT_YUV422P10LE, nullptr,
                     noiseBuffer(media::pixelFormat2vuy, 1282, 723)});
    cases.push_back({"rgba scaled into 4:2:0", 640, 362, AV_PIX_FMT_YUV420P, nullptr,
                     noiseBuffer(media::pixelFormatRGBA, 1282, 723)});
    for (const SliceCase& c : cases) {
        ASSERT_TRUE(c.decoded || c.buffer.planeCount) << c.name;
        const Frame one = converted(c, 1);
        ASSERT_TRUE(one) << c.name;
        const std::vector<uint8_t> expected = visibleBytes(*one);
        for (const int slices : sliceCounts) {
            const Frame sliced = converted(c, slices);
            ASSERT_TRUE(sliced) << c.name;
            EXPECT_TRUE(visibleBytes(*sliced) == expected) << c.name << ", " << slices << " slices";
        }
    }
}

}  // namespace
