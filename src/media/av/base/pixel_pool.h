#pragma once
// Pixel buffers in the four layouts hosts hand over, laid out as plain planes with
// 64-byte aligned strides, drawn from a pool so that memory is reused picture after
// picture.
#include <cstdint>
#include <optional>

#include "media/av/base/handles.h"
#include "media/reader.h"
#include "media/writer.h"

namespace media::av {


// How a buffer of one pixel format is laid out: planes, their row bytes and rows.
struct PixelLayout {
    int planeCount = 0;
    int64_t rowBytes[2] = {};
    int64_t rows[2] = {};
};

// The layout of a width × height picture in pixelFormat, or none for a format the
// writer does not take.
std::optional<PixelLayout> pixelLayout(uint32_t pixelFormat, int64_t width, int64_t height);

// Releases a pool buffer's memory. Its presence as a buffer's deleter tells that
// the buffer's memory is the AVBufferRef it holds, with padding after the last plane.
struct PoolStorageRelease {
    AVBufferRef* reference = nullptr;
    void operator()(void*);
};

// The AVBufferRef behind a buffer drawn from a PixelPool whose planes lie in it,
// or nullptr for any other buffer.
AVBufferRef* poolStorage(const PixelBuffer& buffer);

class PixelPool : public PixelBufferPool {
public:
    explicit PixelPool(const PixelBufferAttributes& attributes);
    int createPixelBuffer(std::optional<PixelBuffer>& buffer) override;

private:
    PixelBufferAttributes attributes;
    std::optional<PixelLayout> layout;
    int64_t strides[2] = {};
    int64_t planeOffsets[2] = {};
    BufferPool pool;
};

}  // namespace media::av
