/*
 * Works out how a picture lies in memory and hands out pooled buffers laid out that way. The
 * PixelPool constructor settles strides, offsets and total size once, and createPixelBuffer then
 * only draws memory and fills in addresses. The drawn AVBufferRef travels in the deleter of the
 * buffer's shared storage, where poolStorage finds it again. A pool whose layout was refused still
 * constructs, but its createPixelBuffer returns -1.
 */
#include "media/av/base/pixel_pool.h"

#include <limits>

namespace media::av {

namespace {

constexpr int64_t strideAlignment = 64;
// Room after the last plane, so that readers working in wide vectors may read past
// the last row.
constexpr int64_t tailPadding = AV_INPUT_BUFFER_PADDING_SIZE;
// A picture larger than this is outside what the writer handles.
constexpr int64_t largestPicture = int64_t{1} << 31;

int64_t alignUp(int64_t value, int64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

std::optional<PixelLayout> pixelLayout(uint32_t pixelFormat, int64_t width, int64_t height) {
    if (width < 1 || height < 1 || width > 65536 || height > 65536) return std::nullopt;
    // Two neighbouring pixels share their chroma in 2vuy and 420v, so an odd width takes a whole
    // pair: 1919 becomes 1920.
    const int64_t evenWidth = (width + 1) / 2 * 2;
    PixelLayout layout;
    switch (pixelFormat) {
    case pixelFormatBGRA:
    case pixelFormatRGBA:
        layout = {1, {width * 4, 0}, {height, 0}};
        break;
    case pixelFormat2vuy:
        layout = {1, {evenWidth * 2, 0}, {height, 0}};
        break;
    case pixelFormat420v:
        layout = {2, {evenWidth, evenWidth}, {height, (height + 1) / 2}};
        break;
    // Six pixels take 16 bytes, and a partial group takes a whole one: 1280 pixels make 214
    // groups, 3424 bytes.
    case pixelFormatV210:
        layout = {1, {(width + 5) / 6 * 16, 0}, {height, 0}};
        break;
    default:
        return std::nullopt;
    }
    return layout;
}

void PoolStorageRelease::operator()(void*) { av_buffer_unref(&reference); }

// The result is borrowed from the buffer's storage; whoever keeps it longer takes a reference of
// their own.
AVBufferRef* poolStorage(const PixelBuffer& buffer) {
    const auto* release = std::get_deleter<PoolStorageRelease>(buffer.storage);
    if (!release || !release->reference) return nullptr;
    AVBufferRef* reference = release->reference;
    const uint8_t* begin = reference->data;
    const uint8_t* end = begin + reference->size;
    // A buffer's fields can be changed after it was drawn, so the deleter alone does not prove
    // that the planes lie in this memory.
    for (int plane = 0; plane < buffer.planeCount && plane < 2; ++plane) {
        const uint8_t* first = buffer.planeAddress[plane];
        if (!first || first < begin || buffer.bytesPerRow[plane] < 0 || buffer.planeRows[plane] < 0 ||
            buffer.bytesPerRow[plane] * buffer.planeRows[plane] > end - first)
            return nullptr;
    }
    return reference;
}

PixelPool::PixelPool(const PixelBufferAttributes& attributes_)
    : attributes(attributes_), layout(pixelLayout(attributes_.pixelFormat, attributes_.width, attributes_.height)) {
    if (!layout) return;
    int64_t size = 0;
    for (int plane = 0; plane < layout->planeCount; ++plane) {
        strides[plane] = alignUp(layout->rowBytes[plane], strideAlignment);
        planeOffsets[plane] = size;
        size += alignUp(strides[plane] * layout->rows[plane], strideAlignment);
    }
    size += tailPadding;
    if (size > largestPicture) {
        layout.reset();
        return;
    }
    // Only new memory is zeroed; a reused buffer holds its last picture.
    pool.reset(av_buffer_pool_init(static_cast<size_t>(size), av_buffer_allocz));
}

int PixelPool::createPixelBuffer(std::optional<PixelBuffer>& buffer) {
    buffer.reset();
    if (!layout || !pool) return -1;
    AVBufferRef* memory = av_buffer_pool_get(pool.get());
    if (!memory) return -1;
    PixelBuffer made;
    made.pixelFormat = attributes.pixelFormat;
    made.width = attributes.width;
    made.height = attributes.height;
    made.planeCount = layout->planeCount;
    for (int plane = 0; plane < layout->planeCount; ++plane) {
        made.planeAddress[plane] = memory->data + planeOffsets[plane];
        made.bytesPerRow[plane] = strides[plane];
        made.planeRows[plane] = layout->rows[plane];
    }
    made.storage = std::shared_ptr<void>(memory->data, PoolStorageRelease{memory});
    buffer = std::move(made);
    return 0;
}

}  // namespace media::av
