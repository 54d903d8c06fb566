#pragma once
// A ring slot's picture handed to the writer as it lies: a pixel buffer over the
// slot's own memory, with no copy, that gives the slot back once the writer has
// let go of it (the writer converts a picture as it is appended).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "encode/options.h"
#include "media/writer.h"

// The picture in slot, its planes one after another as the input layout packs
// them, tagged: the BT.709 matrix and primaries and the transfer function on
// luma/chroma buffers (an RGB buffer's colours are the writer's to interpret),
// straight alpha when alpha is kept. release runs once, when the last copy of the
// buffer goes. None, and release never runs, when the slot is shorter than the
// picture.
std::optional<media::PixelBuffer> slotPicture(std::span<uint8_t> slot, const InputFormat& input, int64_t width,
                                              int64_t height, bool alpha, std::string_view transferFunction,
                                              std::function<void()> release);
