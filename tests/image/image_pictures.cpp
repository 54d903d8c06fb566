/*
 * Builds two-plane test pictures, passes them through the image engine and measures what comes
 * out. Sources are filled either from functions of the position or from a raw dump, and are then
 * tagged with their colour description. Sources and targets share one allocator, so both have
 * padded strides, and code that walks a plane has to step by bytesPerRow. The measuring half reads
 * 8-bit pictures: it packs them, takes single luma samples or gathers a histogram from which the
 * other figures follow. Failures are reported to the running GoogleTest test, but the helpers
 * still return, so callers check the result.
 */
#include "image_pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

using media::PixelBuffer;

namespace {

// Fills picture and padding alike in a new allocation, so a byte nobody wrote still holds this
// value.
constexpr uint8_t untouched = 0xA5;

void tag(PixelBuffer& buffer, const Tags& tags) {
    buffer.attachments["ColorPrimaries"] = tags.primaries;
    buffer.attachments["TransferFunction"] = tags.transfer;
    buffer.attachments["YCbCrMatrix"] = tags.matrix;
}

// Two planes in one allocation; strides a little wider than the rows and no
// multiple of 64, so that nothing may assume packed or aligned rows.
PixelBuffer twoPlanes(uint32_t format, int width, int height, int sampleBytes) {
    PixelBuffer buffer;
    buffer.pixelFormat = format;
    buffer.width = width;
    buffer.height = height;
    buffer.planeCount = 2;
    // Chroma is halved rounding up, so an odd edge keeps its last sample: 5 pixels give 3 chroma
    // columns.
    const int64_t chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    // For a width of 320 the strides are 326 and 330 bytes in NV12, 652 and 660 in P010.
    buffer.bytesPerRow = {int64_t{width} * sampleBytes + 6 * sampleBytes,
                          chromaWidth * 2 * sampleBytes + 10 * sampleBytes};
    buffer.planeRows = {height, chromaHeight};
    const int64_t lumaBytes = buffer.bytesPerRow[0] * height;
    auto memory = std::make_shared<std::vector<uint8_t>>(
        static_cast<size_t>(lumaBytes + buffer.bytesPerRow[1] * chromaHeight), untouched);
    // Both addresses point into the vector, which must therefore never be resized; storage keeps
    // it alive after this function returns.
    buffer.planeAddress = {memory->data(), memory->data() + lumaBytes};
    buffer.storage = memory;
    return buffer;
}

// Here x counts samples, not pixels: in the chroma plane Cb of column x is sample 2x and Cr is 2x
// + 1. A 10-bit value must lie in 0 to 1023; 512 becomes 0x8000 and is stored low byte first as 00
// 80.
void put(PixelBuffer& buffer, int plane, int64_t x, int y, int sampleBytes, int value) {
    uint8_t* at = buffer.planeAddress[plane] + y * buffer.bytesPerRow[plane] + x * sampleBytes;
    if (sampleBytes == 1) {
        *at = static_cast<uint8_t>(value);
    } else {
        const int high = value << 6;  // P010: ten bits at the top of each 16-bit word
        at[0] = static_cast<uint8_t>(high & 0xFF);
        at[1] = static_cast<uint8_t>(high >> 8);
    }
}

PixelBuffer fill(uint32_t format, int width, int height, int sampleBytes, const SampleAt& luma, const SampleAt& cb,
                 const SampleAt& cr, const Tags& tags) {
    PixelBuffer buffer = twoPlanes(format, width, height, sampleBytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) put(buffer, 0, x, y, sampleBytes, luma(x, y));
    // The chroma functions are asked at the top-left luma position of each block, which lies
    // inside the picture even when a side is odd.
    for (int y = 0; y < (height + 1) / 2; ++y)
        for (int x = 0; x < (width + 1) / 2; ++x) {
            put(buffer, 1, 2 * x, y, sampleBytes, cb(2 * x, 2 * y));
            put(buffer, 1, 2 * x + 1, y, sampleBytes, cr(2 * x, 2 * y));
        }
    tag(buffer, tags);
    return buffer;
}

}  // namespace

PixelBuffer makeP010(int width, int height, const SampleAt& luma, const SampleAt& cb, const SampleAt& cr,
                     const Tags& tags) {
    return fill(pixelFormatP010, width, height, 2, luma, cb, cr, tags);
}

PixelBuffer makeNV12(int width, int height, const SampleAt& luma, const SampleAt& cb, const SampleAt& cr,
                     const Tags& tags) {
    return fill(pixelFormatNV12, width, height, 1, luma, cb, cr, tags);
}

PixelBuffer p010FromRaw(int width, int height, const std::vector<uint8_t>& raw, const Tags& tags) {
    PixelBuffer buffer = twoPlanes(pixelFormatP010, width, height, 2);
    const size_t lumaRow = static_cast<size_t>(width) * 2, chromaRow = static_cast<size_t>((width + 1) / 2) * 4;
    const size_t chromaRows = static_cast<size_t>((height + 1) / 2);
    // A short dump would be read past its end. The buffer returned instead keeps its fill bytes
    // and has no tags. At 320 × 180 the least size is 115,200 + 57,600 = 172,800 bytes; anything
    // beyond that is ignored.
    if (raw.size() < lumaRow * height + chromaRow * chromaRows) {
        ADD_FAILURE() << "the raw P010 picture is short: " << raw.size() << " bytes";
        return buffer;
    }
    // Rows are copied singly because the strides differ: at width 320 the dump has 640 bytes a row
    // and the buffer 652.
    for (int y = 0; y < height; ++y)
        std::memcpy(buffer.planeAddress[0] + y * buffer.bytesPerRow[0], raw.data() + y * lumaRow, lumaRow);
    const uint8_t* chroma = raw.data() + lumaRow * height;
    for (size_t y = 0; y < chromaRows; ++y)
        std::memcpy(buffer.planeAddress[1] + y * buffer.bytesPerRow[1], chroma + y * chromaRow, chromaRow);
    tag(buffer, tags);
    return buffer;
}

PixelBuffer makeTarget(int width, int height) {
    PixelBuffer target = twoPlanes(pixelFormatNV12, width, height, 1);
    return target;
}

std::vector<uint8_t> packedNV12(const PixelBuffer& picture) {
    std::vector<uint8_t> packed;
    // Cb and Cr pairs stay whole, so a width of 5 gives 6 chroma bytes a row.
    const int64_t chromaRow = (picture.width + 1) / 2 * 2;
    for (int64_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = picture.planeAddress[0] + y * picture.bytesPerRow[0];
        packed.insert(packed.end(), row, row + picture.width);
    }
    for (int64_t y = 0; y < (picture.height + 1) / 2; ++y) {
        const uint8_t* row = picture.planeAddress[1] + y * picture.bytesPerRow[1];
        packed.insert(packed.end(), row, row + chromaRow);
    }
    return packed;
}

int lumaAt(const PixelBuffer& picture, int x, int y) { return picture.planeAddress[0][y * picture.bytesPerRow[0] + x]; }

// Returns the lowest value at which the running count reaches the fraction. With one sample at 16,
// two at 100 and one at 235, a fraction of 0.5 needs 2 samples and gives 100. A fraction of 0
// gives 0 at once.
int LumaStatistics::percentile(double fraction) const {
    int64_t seen = 0;
    for (int value = 0; value < 256; ++value) {
        seen += histogram[value];
        if (static_cast<double>(seen) >= fraction * static_cast<double>(count)) return value;
    }
    return 255;
}

// The picture needs at least one pixel, since the mean and the fractions divide by the count.
LumaStatistics lumaStatistics(const PixelBuffer& picture) {
    LumaStatistics statistics;
    double sum = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const int value = lumaAt(picture, x, y);
            ++statistics.histogram[value];
            sum += value;
        }
    statistics.count = picture.width * picture.height;
    // Only occupied bins may move the extremes from their starting values of 255 and 0.
    for (int value = 0; value < 256; ++value)
        if (statistics.histogram[value]) {
            statistics.minimum = std::min(statistics.minimum, value);
            statistics.maximum = std::max(statistics.maximum, value);
        }
    const auto total = static_cast<double>(statistics.count);
    statistics.mean = sum / total;
    int64_t low = 0, high = 0;
    for (int value = 0; value <= 16; ++value) low += statistics.histogram[value];
    for (int value = 235; value < 256; ++value) high += statistics.histogram[value];
    statistics.atOrBelow16 = static_cast<double>(low) / total;
    statistics.atOrAbove235 = static_cast<double>(high) / total;
    return statistics;
}

// Identical inputs have no error to divide by and give 1000, which stands for a perfect match. A
// difference of 1 in every sample gives about 48.1 dB.
double psnr(const uint8_t* a, const uint8_t* b, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (sum == 0) return 1000;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
}

// A file that can't be opened yields an empty vector, not an error.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// EXPECT is used because ASSERT can't return from a function with a result; a null engine
// therefore reaches the caller, who must test it before use.
std::unique_ptr<media::ImageEngine> newEngine() {
    std::string error;
    auto engine = media::createImageEngine(error);
    EXPECT_TRUE(engine) << error;
    return engine;
}

// The engine belongs to the caller, so a test can send a sequence of pictures through the same
// one, with request.time advancing. Each call gets its own target, so earlier results stay intact.
PixelBuffer rendered(media::ImageEngine& engine, const PixelBuffer& source, const media::RenderRequest& request,
                     int width, int height) {
    PixelBuffer target = makeTarget(width, height);
    std::string error;
    if (!engine.render(source, request, target, error)) {
        ADD_FAILURE() << "the engine refused: " << error;
        return {};
    }
    return target;
}
