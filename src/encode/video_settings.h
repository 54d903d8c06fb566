#pragma once
// What the writer is told about the video: the codec and its properties per kind,
// the colour tags, the bit rate, and the pool's buffer attributes.
#include <cstdint>
#include <string_view>

#include "encode/kinds.h"
#include "encode/options.h"
#include "media/writer.h"

// The average bit rate of the rate-controlled kinds: the requested one when it is
// 1 or more, else 0.32 bits per pixel per second, kept within 8 and 160 Mb/s.
int64_t bitRate(int64_t requested, int64_t width, int64_t height, int32_t num, int32_t den);

// The video output settings for a kind. The ProRes kinds carry no compression
// properties at all; --bitrate means nothing to them.
media::VideoSettings videoSettings(const Kind& kind, const EncodeOptions& options,
                                   std::string_view transferFunction);

// The pool's buffers: the input's own pixel format, at the picture's size.
media::PixelBufferAttributes pixelBufferAttributes(const EncodeOptions& options);
