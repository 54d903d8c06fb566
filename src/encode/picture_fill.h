#pragma once
// One picture from a slot into a writer's pixel buffer: the RGBA reorder into
// BGRA, or plane copies for the luma/chroma layouts, and the buffer's colour and
// alpha tags. The copying works on plain memory (address, stride, rows).
#include <cstdint>
#include <span>
#include <string_view>

#include "encode/options.h"
#include "media/writer.h"

// RGBA pixels, rows packed tight, into BGRA rows one stride apart. Unless
// keepAlpha, every alpha byte becomes 255; otherwise the host's straight alpha is
// kept as sent. Bytes past each destination row are left alone.
void copyRGBAToBGRA(const uint8_t* source, int64_t width, int64_t height, uint8_t* destination,
                    int64_t destinationStride, bool keepAlpha);

// A plane packed tight into rows one stride apart: one copy when the stride is the
// row, else one copy per row.
void copyPlane(const uint8_t* source, const Plane& plane, uint8_t* destination, int64_t destinationStride);

// Fills buffer from the slot's picture and tags it: BT.709 matrix and primaries
// and the transfer function on luma/chroma buffers (never on BGRA), straight alpha
// when alpha is kept. False, with nothing written, when the buffer cannot hold the
// picture (a plane missing, too narrow or too short).
bool fillPixelBuffer(media::PixelBuffer& buffer, std::span<const uint8_t> slot, const InputFormat& input,
                     int64_t width, int64_t height, bool alpha, std::string_view transferFunction);
