// walkBoxes over files: the same rules as boxes() in memory, a box running past the
// range given to the caller as cut, and windows of every size.
#include <gtest/gtest.h>

#include "isobmff/file_boxes.h"
#include "movie_bytes.h"
#include "scratch_files.h"

namespace {

using namespace fixture;

// Writes byte fixtures to a scratch file and reads them back through a FileHandle and a
// FileWindow, the way walkBoxes sees a movie. The walk helper records what the callback is given
// as Seen values, which stay usable after the file is gone. The tests compare those with the
// result of boxes on the same bytes, or with a written-out list when a box is cut; FileWindow is
// then checked on its own.
struct Seen {
    std::string type;
    // Here offset is where the header starts and from where the payload starts; size is the whole
    // box as its header claims it, even when the file is shorter.
    int64_t offset, from, size;
    bool cut;

    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) { *os << '{' << s.type << ' ' << s.offset << ' ' << s.from << ' ' << s.size << (s.cut ? " cut}" : "}"); }

std::vector<Seen> walk(const Bytes& bytes, int64_t windowSize, Walk* result = nullptr) {
    ScratchDir dir;
    const auto path = dir.file("walk.mov");
    writeFile(path, bytes);
    const FileHandle file(path, O_RDONLY);
    FileWindow window(file, file.length(), windowSize);
    std::vector<Seen> seen;
    const Walk walked = walkBoxes(window, 0, file.length(), [&](const FileBox& box) {
        seen.push_back({box.type, box.offset, box.from, box.size, box.cut});
        return true;
    });
    if (result) *result = walked;
    return seen;
}

TEST(WalkBoxes, AgreesWithTheBoxesInMemoryForEveryWindow) {
    const std::vector<Bytes> files = {
        cat({ftyp(), box("mdat", zeros(70000)), box("moov", zeros(10))}),
        cat({ftyp(), box64("mdat", zeros(100)), rawBox(0, "moov", zeros(20))}),
        cat({ftyp(), rawBox(4, "free"), box("moov")}),
        cat({ftyp(), box("free", zeros(3)), zeros(5)}),
    };
    for (const Bytes& bytes : files) {
        std::vector<Seen> expected;
        // A Box has no header offset or size, so these are filled with 0 and only type and from
        // are compared below.
        for (const Box& b : boxes(bytes, 0, static_cast<int64_t>(bytes.size()))) expected.push_back({b.type, 0, b.from, 0, false});
        // 16 bytes hold just the longest header, one with a 64-bit size. The 70000-byte mdat is
        // larger than the largest window, so the header after it always lies outside the first
        // one.
        for (const int64_t windowSize : {16, 100, 4096, 65536}) {
            const auto seen = walk(bytes, windowSize);
            ASSERT_EQ(seen.size(), expected.size()) << windowSize;
            for (size_t i = 0; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].type, expected[i].type) << windowSize;
                EXPECT_EQ(seen[i].from, expected[i].from) << windowSize;
                EXPECT_FALSE(seen[i].cut);
            }
        }
    }
}

// A box claiming more than the file holds is still seen, marked cut, and ends the
// walk: the movie box readers take it, the asset refuses it.
TEST(WalkBoxes, GivesABoxRunningPastTheEndAsCutAndStops) {
    const Bytes bytes = cat({ftyp(), rawBox(0xFFFFFF00, "moov", zeros(40)), box("free")});
    // Starts as failed so that ended can only come from the walk itself.
    Walk result = Walk::failed;
    const auto seen = walk(bytes, 16, &result);
    const auto ftypSize = static_cast<int64_t>(ftyp().size());
    // The claimed 0xFFFFFF00 is above the signed 32-bit range and must arrive unchanged. The free
    // box is absent because the cut box ends the walk.
    EXPECT_EQ(seen, (std::vector<Seen>{{"ftyp", 0, 8, ftypSize, false}, {"moov", ftypSize, ftypSize + 8, 0xFFFFFF00, true}}));
    EXPECT_EQ(result, Walk::ended);
}

TEST(FileWindow, GivesBytesUpToItsSizeAndNoMore) {
    ScratchDir dir;
    const auto path = dir.file("bytes.bin");
    Bytes bytes(300);
    // Values repeat after 256, so byte 299 holds 43.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    writeFile(path, bytes);
    const FileHandle file(path, O_RDONLY);
    FileWindow window(file, 300, 64);
    const auto middle = window.bytes(100, 64);
    ASSERT_TRUE(middle);
    EXPECT_EQ(Bytes(middle->begin(), middle->end()), Bytes(bytes.begin() + 100, bytes.begin() + 164));
    // The file has these 65 bytes, but the window is 64 wide: asking for more than that is
    // refused, not shortened.
    EXPECT_FALSE(window.bytes(0, 65));
    const auto end = window.bytes(290, 16);  // cut by the file's end
    ASSERT_TRUE(end);
    EXPECT_EQ(end->size(), 10u);
    EXPECT_EQ((*end)[9], static_cast<uint8_t>(299));
}

}  // namespace
