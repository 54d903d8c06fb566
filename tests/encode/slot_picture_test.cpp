// A ring slot handed to the writer as a pixel buffer over the slot itself.
#include <gtest/gtest.h>

#include "encode/slot_picture.h"

namespace {

const std::string_view srgb = media::transferFunctionSRGB;

struct Case {
    const char* input;
    int64_t width, height;
    std::vector<std::pair<int64_t, int64_t>> planes;  // row bytes, rows
    bool colourTags;
};

// Each plane points into the slot where the layout packs it, rows as tight as the
// host sends them; only luma/chroma buffers carry colour tags.
TEST(SlotPicture, PlanesLieInTheSlotAsTheLayoutPacksThem) {
    for (const Case& c : {Case{"rgba", 5, 3, {{20, 3}}, false}, Case{"2vuy", 4, 3, {{8, 3}}, true},
                          Case{"nv12", 6, 4, {{6, 4}, {6, 2}}, true}, Case{"v210", 12, 2, {{32, 2}}, true}}) {
        const auto format = *inputFormat(c.input, c.width, c.height);
        std::vector<uint8_t> slot(static_cast<size_t>(format.frameBytes));
        const auto picture = slotPicture(slot, format, c.width, c.height, false, srgb, [] {});
        ASSERT_TRUE(picture) << c.input;
        EXPECT_EQ(picture->pixelFormat, format.pixelFormat);
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        ASSERT_EQ(picture->planeCount, static_cast<int>(c.planes.size())) << c.input;
        int64_t offset = 0;
        for (size_t p = 0; p < c.planes.size(); ++p) {
            EXPECT_EQ(picture->planeAddress[p], slot.data() + offset) << c.input << " plane " << p;
            EXPECT_EQ(picture->bytesPerRow[p], c.planes[p].first) << c.input;
            EXPECT_EQ(picture->planeRows[p], c.planes[p].second) << c.input;
            offset += c.planes[p].first * c.planes[p].second;
        }
        EXPECT_EQ(offset, format.frameBytes) << c.input;
        const auto& tags = picture->attachments;
        if (c.colourTags) {
            EXPECT_EQ(tags.at(std::string(media::attachmentYCbCrMatrix)), "ITU_R_709_2");
            EXPECT_EQ(tags.at(std::string(media::attachmentColorPrimaries)), "ITU_R_709_2");
            EXPECT_EQ(tags.at(std::string(media::attachmentTransferFunction)), "IEC_sRGB");
        } else {
            EXPECT_TRUE(tags.empty()) << c.input;
        }
        EXPECT_FALSE(tags.contains(std::string(media::attachmentAlphaChannelMode)));
    }
}

TEST(SlotPicture, KeptAlphaIsTaggedStraight) {
    const auto format = *inputFormat("rgba", 2, 2);
    std::vector<uint8_t> slot(static_cast<size_t>(format.frameBytes));
    const auto picture = slotPicture(slot, format, 2, 2, true, srgb, [] {});
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->attachments.at(std::string(media::attachmentAlphaChannelMode)), "StraightAlpha");
}

// The slot goes back exactly once, when the writer lets go of the last copy: never
// while a copy is still queued somewhere.
TEST(SlotPicture, ReleasesTheSlotOnceWhenTheLastCopyGoes) {
    const auto format = *inputFormat("rgba", 2, 2);
    std::vector<uint8_t> slot(static_cast<size_t>(format.frameBytes));
    int released = 0;
    auto picture = slotPicture(slot, format, 2, 2, false, srgb, [&released] { ++released; });
    ASSERT_TRUE(picture);
    auto copy = std::make_optional(*picture);
    picture.reset();
    EXPECT_EQ(released, 0);
    copy.reset();
    EXPECT_EQ(released, 1);
}

TEST(SlotPicture, NoneFromASlotShorterThanThePicture) {
    const auto format = *inputFormat("rgba", 4, 2);
    std::vector<uint8_t> slot(static_cast<size_t>(format.frameBytes - 1));
    int released = 0;
    EXPECT_FALSE(slotPicture(slot, format, 4, 2, false, srgb, [&released] { ++released; }));
    EXPECT_EQ(released, 0);
}

}  // namespace
