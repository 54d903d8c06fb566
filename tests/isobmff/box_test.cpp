// be and boxes over byte fixtures: every way a box list ends.
#include <gtest/gtest.h>

#include "isobmff/box.h"
#include "movie_bytes.h"

// Checks the big-endian reader be and the box lister boxes on bytes built in memory. A table row
// gives a buffer, a range and the boxes expected from it; a Box carries its type and the start and
// end of its payload, so an empty box has both equal. The rows share one rule: a box that does not
// fit ends the list, and the boxes before it are kept.
static void PrintTo(const Box& b, std::ostream* os) { *os << '{' << b.type << ' ' << b.from << ' ' << b.to << '}'; }

namespace {

using namespace fixture;

TEST(Be, ReadsBigEndian) {
    const Bytes bytes = {0x00, 0x00, 0x01, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    EXPECT_EQ(be(bytes, 0, 4), 256u);
    // The top bit is set, so the result fits only an unsigned 64-bit number.
    EXPECT_EQ(be(bytes, 4, 8), uint64_t{1} << 63);
    EXPECT_EQ(be(bytes, 12, 2), 0x1234u);
    // This read and the one at 3 start inside the fields read above: any offset will do, with no
    // alignment needed.
    EXPECT_EQ(be(bytes, 2, 2), 0x0100u);
    EXPECT_EQ(be(bytes, 5, 0), 0u);
    EXPECT_EQ(be(bytes, 3, 4), 0x00800000u);
    // Only the last eight of more than eight bytes count.
    EXPECT_EQ(be(bytes, 4, 10), 0x1234u);
}

struct ListCase {
    std::string name;
    Bytes bytes;
    // Offsets in the expected boxes count from the start of the buffer, not from here:
    // InsideARange starts at 8 and its first payload is at 16.
    int64_t from;
    int64_t to;  // -1: the whole buffer
    std::vector<Box> expected;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class BoxList : public testing::TestWithParam<ListCase> {};

TEST_P(BoxList, EndsWhereTheBytesStopMakingSense) {
    const auto& c = GetParam();
    const int64_t to = c.to < 0 ? static_cast<int64_t>(c.bytes.size()) : c.to;
    EXPECT_EQ(boxes(c.bytes, c.from, to), c.expected);
}

const std::string fffd = "\xEF\xBF\xBD";

// ThreeInARow shows the arithmetic: the ftyp takes 12 bytes, so free has its header at 12 and its
// empty payload at 20, and moov's three bytes run from 28 to 31. OneBytePastTheEnd starts a box of
// 13 at 8, which would end at 21 in a range of 20; a size of 12 just fits. A 64-bit size must
// cover its own 16-byte header, so 15 is refused, and the huge ones must not wrap when added to an
// offset. A range that is itself outside the buffer gives no boxes, even when a whole box lies
// within it.
INSTANTIATE_TEST_SUITE_P(
    Table, BoxList,
    testing::Values(
        ListCase{"Empty", {}, 0, -1, {}},
        ListCase{"RangeOfSevenBytes", box("free"), 0, 7, {}},
        ListCase{"EmptyPayload", box("free"), 0, -1, {{"free", 8, 8}}},
        ListCase{"ThreeInARow", cat({box("ftyp", zeros(4)), box("free"), box("moov", zeros(3))}), 0, -1,
                 {{"ftyp", 8, 12}, {"free", 20, 20}, {"moov", 28, 31}}},
        ListCase{"SizeZeroReachesRangeEndNotBufferEnd", cat({box("free"), rawBox(0, "mdat", zeros(20))}), 0, 24,
                 {{"free", 8, 8}, {"mdat", 16, 24}}},
        ListCase{"SizeZeroIsLast", cat({rawBox(0, "mdat"), box("moov")}), 0, -1, {{"mdat", 8, 16}}},
        ListCase{"LargeSizeSixteen", cat({box64("mdat"), box("moov")}), 0, -1, {{"mdat", 16, 16}, {"moov", 24, 24}}},
        ListCase{"LargeSizeWithPayload", box64("mdat", zeros(5)), 0, -1, {{"mdat", 16, 21}}},
        ListCase{"LargeSizeFifteen", cat({box("free"), u32(1), text("mdat"), u64(15), zeros(8)}), 0, -1,
                 {{"free", 8, 8}}},
        ListCase{"LargeSizeCutOffByRangeEnd", cat({box("free"), u32(1), text("mdat"), u64(16)}), 0, 23,
                 {{"free", 8, 8}}},
        ListCase{"LargeSizeBeyondSignedRange", cat({box("free"), u32(1), text("mdat"), u64(~uint64_t{0})}), 0, -1,
                 {{"free", 8, 8}}},
        ListCase{"LargeSizeLargestSigned", cat({box("free"), u32(1), text("mdat"), u64(INT64_MAX)}), 0, -1,
                 {{"free", 8, 8}}},
        ListCase{"LargestThirtyTwoBitSize", cat({box("free"), rawBox(0xFFFFFFFF, "mdat")}), 0, -1, {{"free", 8, 8}}},
        ListCase{"SizeFiveInThirdBox", cat({box("a   "), box("b   "), rawBox(5, "c   ", zeros(8)), box("d   ")}), 0, -1,
                 {{"a   ", 8, 8}, {"b   ", 16, 16}}},
        ListCase{"SizeTwo", cat({rawBox(2, "free"), box("moov")}), 0, -1, {}},
        ListCase{"SizeSeven", cat({box("free"), rawBox(7, "free"), box("moov")}), 0, -1, {{"free", 8, 8}}},
        ListCase{"OneBytePastTheEnd", cat({box("free"), rawBox(13, "moov", zeros(4)), box("free")}), 0, 20,
                 {{"free", 8, 8}}},
        ListCase{"EndingExactlyAtTheEnd", cat({box("free"), rawBox(12, "moov", zeros(4)), box("free")}), 0, 20,
                 {{"free", 8, 8}, {"moov", 16, 20}}},
        ListCase{"SevenBytesLeftOver", cat({box("free"), zeros(7)}), 0, -1, {{"free", 8, 8}}},
        ListCase{"OneByteLeftOver", cat({box("free"), zeros(1)}), 0, -1, {{"free", 8, 8}}},
        ListCase{"InvalidTypeBytes", cat({u32(8), Bytes{0xA9, 'n', 'a', 'm'}}), 0, -1, {{fffd + "nam", 8, 8}}},
        ListCase{"InsideARange", cat({box("moov", cat({box("mvhd", zeros(4)), box("trak")})), box("free")}), 8, 28,
                 {{"mvhd", 16, 20}, {"trak", 28, 28}}},
        ListCase{"RangeOutsideTheBuffer", box("free"), 0, 9, {}},
        ListCase{"NegativeStart", box("free"), -8, 8, {}}),
    [](const testing::TestParamInfo<ListCase>& p) { return p.param.name; });

TEST(BoxList, OffsetsAreRelativeToTheViewGiven) {
    const Bytes file = cat({box("ftyp", zeros(4)), box("moov", cat({box("mvhd", zeros(2)), box("trak")}))});
    // The ftyp is 12 bytes long, so the view starts at the movie box and its byte 4 is byte 16 of
    // the file.
    const ByteView moov = ByteView(file).subspan(12);
    const auto top = boxes(moov, 0, static_cast<int64_t>(moov.size()));
    // Asserted rather than expected, since the next check reads top[0]. The movie box is 8 + 10 +
    // 8 = 26 bytes long.
    ASSERT_EQ(top, (std::vector<Box>{{"moov", 8, 26}}));
    EXPECT_EQ(boxes(moov, top[0].from, top[0].to), (std::vector<Box>{{"mvhd", 16, 18}, {"trak", 26, 26}}));
    EXPECT_EQ(be(moov, 4, 4), be(file, 16, 4));
}

TEST(BoxList, InvalidTypeMatchesNoAsciiType) {
    // 0xF6 is 'v' (0x76) with the top bit set, and no valid UTF-8 here. Merely dropping that bit
    // would turn the type into "moov".
    const Bytes bytes = cat({u32(8), Bytes{'m', 'o', 'o', 0xF6}});
    const auto list = boxes(bytes, 0, 8);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, "moo" + fffd);
    EXPECT_NE(list[0].type, "moov");
}

}  // namespace
