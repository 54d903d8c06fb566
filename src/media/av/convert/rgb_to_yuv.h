#pragma once
// 8-bit RGB pixels as hosts send them (full range, straight alpha, four bytes a
// pixel) into the planar video-range YCbCr layouts the encoders take, BT.709, in
// one pass: each source row is read once and worked on while it is in cache, and
// every output value is computed from the 8-bit input at the output's own depth.
// Chroma is halved with the same filter FFmpeg's scaler uses, so pictures come out
// as they did when the scaler made them.
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

namespace media::av {

enum class ByteOrder { rgba, bgra };

// Whether rgbToYuv writes this pixel format: yuv420p, yuv420p10, yuv422p10,
// yuv444p10 and yuva444p10.
bool rgbToYuvWrites(AVPixelFormat target);

// Converts rows [top, bottom) of the source (target.width pixels a row, stride
// bytes apart) into the same rows of target, whose planes are allocated and whose
// format rgbToYuvWrites. For 4:2:0, top is even, and so is bottom unless it is the
// last row. Bands of rows may be converted on different threads at once.
void rgbToYuv(const uint8_t* pixels, int64_t stride, ByteOrder order, AVFrame& target, int top, int bottom);

}  // namespace media::av
