// Filling the writer's pixel buffers from a slot, on plain memory with strides
// wider than the rows.
#include <gtest/gtest.h>

#include <random>

#include "encode/picture_fill.h"

namespace {

// A buffer over test-owned memory, planes as given (row bytes of the stride, rows),
// every byte preset to 0xEE so that untouched bytes show.
struct TestBuffer {
    // One vector per plane. The buffer below points into these bytes, so a copied TestBuffer would
    // still point at the memory of the original.
    std::vector<std::vector<uint8_t>> memory;
    media::PixelBuffer buffer;

    // Stride and rows are taken as given and not checked against the pixel format, which lets the
    // refusal test build buffers that are too small.
    TestBuffer(uint32_t pixelFormat, int64_t width, int64_t height,
               std::vector<std::pair<int64_t, int64_t>> planes) {
        buffer.pixelFormat = pixelFormat;
        buffer.width = width;
        buffer.height = height;
        buffer.planeCount = static_cast<int>(planes.size());
        memory.reserve(planes.size());
        for (size_t p = 0; p < planes.size(); ++p) {
            // A plane of zero rows becomes an empty vector, as in the refusal case with a short
            // chroma plane.
            memory.emplace_back(static_cast<size_t>(planes[p].first * planes[p].second), 0xEE);
            buffer.planeAddress[p] = memory.back().data();
            buffer.bytesPerRow[p] = planes[p].first;
            buffer.planeRows[p] = planes[p].second;
        }
    }
    // Reads count bytes of row r, starting from bytes into it. Starting at the picture's row
    // length reads the padding: with a stride of 10, row 1 from 6 begins at byte 16 of the plane.
    // Nothing is checked, so the range must lie inside the plane.
    std::vector<uint8_t> row(size_t plane, int64_t r, int64_t from, int64_t count) const {
        const auto& m = memory[plane];
        const auto start = m.begin() + r * buffer.bytesPerRow[plane] + from;
        return {start, start + count};
    }
};

// Values go up by one and wrap after 255. The slots compared byte by byte hold at most 64 bytes,
// so their values stay below 0xEE and cannot be mistaken for untouched memory.
std::vector<uint8_t> counting(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

const std::string_view srgb = media::transferFunctionSRGB;

// With the alpha flag off, the slot's fourth byte is ignored: 10, 20, 30, 40 becomes 30, 20, 10,
// 255.
TEST(FillRgba, ReordersToBgraAndForcesAlphaOpaque) {
    const auto format = *inputFormat("rgba", 2, 1);
    TestBuffer t(pixelFormatBGRA, 2, 1, {{8, 1}});
    const std::vector<uint8_t> slot = {10, 20, 30, 40, 50, 60, 70, 80};
    ASSERT_TRUE(fillPixelBuffer(t.buffer, slot, format, 2, 1, false, srgb));
    EXPECT_EQ(t.memory[0], (std::vector<uint8_t>{30, 20, 10, 255, 70, 60, 50, 255}));
    // A BGRA buffer carries no colour tags, and without alpha no alpha tag.
    EXPECT_TRUE(t.buffer.attachments.empty());
}

// With the flag on, 40 and 80 pass through and the colour values are not multiplied by them.
TEST(FillRgba, KeepsStraightAlphaAndTagsIt) {
    const auto format = *inputFormat("rgba", 2, 1);
    TestBuffer t(pixelFormatBGRA, 2, 1, {{8, 1}});
    const std::vector<uint8_t> slot = {10, 20, 30, 40, 50, 60, 70, 80};
    ASSERT_TRUE(fillPixelBuffer(t.buffer, slot, format, 2, 1, true, srgb));
    EXPECT_EQ(t.memory[0], (std::vector<uint8_t>{30, 20, 10, 40, 70, 60, 50, 80}));
    // Exactly one attachment, so keeping alpha does not bring colour tags with it.
    EXPECT_EQ(t.buffer.attachments.size(), 1u);
    EXPECT_EQ(t.buffer.attachments.at(std::string(media::attachmentAlphaChannelMode)),
              media::alphaChannelModeStraight);
}

// The vector pass against a pixel-by-pixel reading of the rule, over widths that
// leave every possible tail and strides with padding.
TEST(FillRgba, WholeImagePassMatchesThePerPixelRule) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int64_t width : {1, 3, 4, 5, 7, 8, 9, 31, 33}) {
        for (int64_t padding : {0, 4, 12}) {
            for (bool keepAlpha : {false, true}) {
                // The source is packed tightly and only the destination has padding: width 5 with
                // padding 12 means 20-byte rows at a stride of 32.
                const int64_t height = 3, stride = width * 4 + padding;
                std::vector<uint8_t> source(static_cast<size_t>(width * height * 4));
                for (auto& b : source) b = static_cast<uint8_t>(random());
                std::vector<uint8_t> destination(static_cast<size_t>(stride * height), 0xEE);
                // Called directly, without a PixelBuffer, so only the conversion itself is under
                // test.
                copyRGBAToBGRA(source.data(), width, height, destination.data(), stride, keepAlpha);
                for (int64_t y = 0; y < height; ++y) {
                    for (int64_t x = 0; x < width; ++x) {
                        const uint8_t* s = &source[static_cast<size_t>((y * width + x) * 4)];
                        const uint8_t* d = &destination[static_cast<size_t>(y * stride + x * 4)];
                        ASSERT_EQ(d[0], s[2]);
                        ASSERT_EQ(d[1], s[1]);
                        ASSERT_EQ(d[2], s[0]);
                        ASSERT_EQ(d[3], keepAlpha ? s[3] : 255);
                    }
                    // Padding must stay at its preset value after each row, the last one included;
                    // a pass that rounds its writes up to a full vector would show here.
                    for (int64_t p = 0; p < padding; ++p)
                        ASSERT_EQ(destination[static_cast<size_t>(y * stride + width * 4 + p)], 0xEE);
                }
            }
        }
    }
}

// Both planes have 6-byte rows but different strides, 16 and 10, so using one plane's stride for
// the other would misplace rows. The slot holds 6 * 4 + 6 * 2 = 36 bytes without gaps.
TEST(FillPlanes, Nv12RowsLandAtEachPlanesOwnStride) {
    const int64_t w = 6, h = 4;
    const auto format = *inputFormat("nv12", w, h);
    TestBuffer t(pixelFormat420v, w, h, {{16, h}, {10, h / 2}});
    const auto slot = counting(static_cast<size_t>(format.frameBytes));
    ASSERT_TRUE(fillPixelBuffer(t.buffer, slot, format, w, h, false, srgb));
    for (int64_t r = 0; r < h; ++r) {
        EXPECT_EQ(t.row(0, r, 0, w), std::vector<uint8_t>(slot.begin() + r * w, slot.begin() + (r + 1) * w));
        EXPECT_EQ(t.row(0, r, w, 16 - w), std::vector<uint8_t>(16 - w, 0xEE));
    }
    // The chroma plane starts at the second plane's address, from source byte W * H.
    for (int64_t r = 0; r < h / 2; ++r) {
        // For this 6 x 4 picture, chroma row 1 is read from slot byte 24 + 6 = 30.
        const auto from = slot.begin() + w * h + r * w;
        EXPECT_EQ(t.row(1, r, 0, w), std::vector<uint8_t>(from, from + w));
        EXPECT_EQ(t.row(1, r, w, 10 - w), std::vector<uint8_t>(10 - w, 0xEE));
    }
}

// Each layout runs once with the stride equal to the row and once with a wider one, since the
// first allows one copy of the whole plane and the second does not. The result must be the same
// rows either way.
TEST(FillPlanes, OnePlaneLayoutsCopyRowsOrTheWholePlane) {
    struct Case {
        const char* input;
        uint32_t pixelFormat;
        int64_t width, height, rowBytes, stride;
    };
    for (const Case& c : {Case{"2vuy", pixelFormat2vuy, 4, 3, 8, 8},       // stride equals the row
                          Case{"2vuy", pixelFormat2vuy, 4, 3, 8, 64},
                          Case{"v210", pixelFormatV210, 12, 2, 32, 32},    // W 12: 32-byte rows
                          Case{"v210", pixelFormatV210, 12, 2, 32, 48}}) {
        const auto format = *inputFormat(c.input, c.width, c.height);
        // Ties the table's row length to the layout's own before it is used to step through the
        // slot.
        ASSERT_EQ(format.planes[0].rowBytes, c.rowBytes);
        TestBuffer t(c.pixelFormat, c.width, c.height, {{c.stride, c.height}});
        const auto slot = counting(static_cast<size_t>(format.frameBytes), 3);
        ASSERT_TRUE(fillPixelBuffer(t.buffer, slot, format, c.width, c.height, false, srgb));
        for (int64_t r = 0; r < c.height; ++r) {
            const auto from = slot.begin() + r * c.rowBytes;
            EXPECT_EQ(t.row(0, r, 0, c.rowBytes), std::vector<uint8_t>(from, from + c.rowBytes)) << c.input;
            // When the stride equals the row, this compares two empty vectors and passes
            // trivially.
            EXPECT_EQ(t.row(0, r, c.rowBytes, c.stride - c.rowBytes),
                      std::vector<uint8_t>(static_cast<size_t>(c.stride - c.rowBytes), 0xEE));
        }
        // The matrix and primaries are expected as 709 names, while the transfer function follows
        // the srgb argument of the call. at throws when a tag is missing, which fails the test.
        EXPECT_EQ(t.buffer.attachments.at(std::string(media::attachmentYCbCrMatrix)), "ITU_R_709_2");
        EXPECT_EQ(t.buffer.attachments.at(std::string(media::attachmentColorPrimaries)), "ITU_R_709_2");
        EXPECT_EQ(t.buffer.attachments.at(std::string(media::attachmentTransferFunction)), "IEC_sRGB");
        EXPECT_FALSE(t.buffer.attachments.contains(std::string(media::attachmentAlphaChannelMode)));
    }
}

// A 4 x 2 rgba picture needs two rows of 16 bytes, and nv12 needs two luma rows and one chroma row
// of 4. The slot's 32 bytes are enough for both, so each refusal comes from the buffer alone.
TEST(FillPixelBuffer, RefusesABufferThatCannotHoldThePicture) {
    const auto rgba = *inputFormat("rgba", 4, 2);
    const auto nv12 = *inputFormat("nv12", 4, 2);
    const auto slot = counting(static_cast<size_t>(rgba.frameBytes));
    struct Case {
        const InputFormat* format;
        std::vector<std::pair<int64_t, int64_t>> planes;
    };
    for (const Case& c : {Case{&rgba, {{12, 2}}},           // rows too narrow
                          Case{&rgba, {{16, 1}}},           // too few rows
                          Case{&rgba, {}},                  // no plane
                          Case{&nv12, {{4, 2}}},            // chroma plane missing
                          Case{&nv12, {{4, 2}, {4, 0}}}}) { // chroma plane too short
        TestBuffer t(c.format->pixelFormat, 4, 2, c.planes);
        EXPECT_FALSE(fillPixelBuffer(t.buffer, slot, *c.format, 4, 2, false, srgb));
        // A refusal must come before the first write: even when only the chroma plane is unusable,
        // the luma plane stays untouched.
        for (const auto& m : t.memory) EXPECT_EQ(m, std::vector<uint8_t>(m.size(), 0xEE));
    }
    TestBuffer missing(pixelFormatBGRA, 4, 2, {{16, 2}});
    // The dimensions of this buffer are sufficient, so the null address is the only reason left to
    // refuse it.
    missing.buffer.planeAddress[0] = nullptr;
    EXPECT_FALSE(fillPixelBuffer(missing.buffer, slot, rgba, 4, 2, false, srgb));
}

}  // namespace
