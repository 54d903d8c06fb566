// A track header states its picture's size in 16.16 fixed point, so a size may
// have a fraction. The output is rescaled only when its whole-pixel size differs
// from the whole pixels stored: a fraction that the output size drops anyway
// moves no pixel, so the pictures go to the encoder as decoded, with the source's
// colour tags (none here), exactly as from the same movie stating whole pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "edit/editing.h"

namespace {


// A done edit: status 0, nothing on standard error, "done" last.
void expectDone(const Edited& e) {
    EXPECT_EQ(e.run.status, 0) << e.run.out;
    EXPECT_EQ(e.run.err, "");
    ASSERT_FALSE(e.report.empty());
    EXPECT_EQ(e.report.back(), "done");
}

// Two seconds of 320x180 pictures, untagged, no sound.
const std::string& wholeSize() {
    static const std::string path = [] {
        const std::string made = makeTempDir() + "/whole.mp4";
        EXPECT_EQ(runShell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=30:duration=2 -c:v libx264 "
                           "-preset ultrafast -pix_fmt yuv420p " + shellQuoted(made)).status,
                  0);
        return made;
    }();
    return path;
}

// A copy of the whole-size movie whose track header states width × height, both
// 16.16 fixed point; empty when the header is not where a track header keeps it.
std::string withStoredSize(uint32_t width, uint32_t height) {
    std::ifstream in(wholeSize(), std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    const std::string type = "tkhd";
    const auto found = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
    if (found == bytes.end()) return {};
    // After the type: version and flags, then the times, the track ID, the
    // duration, layer, group, volume and matrix (76 bytes in version 0, 88 in 1).
    const size_t body = static_cast<size_t>(found - bytes.begin()) + 4;
    const size_t sizeAt = body + (bytes[body] == 1 ? 88 : 76);
    if (sizeAt + 8 > bytes.size()) return {};
    putBe32(bytes, sizeAt, width);
    putBe32(bytes, sizeAt + 4, height);
    const std::string path = makeTempDir() + "/stored-size.mp4";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// One checksum over ffmpeg's checksums of each decoded picture and its time.
std::string decodedPictures(const std::string& movie) {
    return runShell("ffmpeg -v error -i " + shellQuoted(movie) + " -map 0:v -f framemd5 - | grep -v '^#' | md5sum").out;
}

struct SizeCase {
    const char* name;
    uint32_t width, height;  // 16.16
    bool rescaled;
};

class StoredSize : public testing::TestWithParam<SizeCase> {};

TEST_P(StoredSize, IsRescaledOnlyWhenItsWholePixelsDiffer) {
    const SizeCase& c = GetParam();
    const std::string source = withStoredSize(c.width, c.height);
    ASSERT_FALSE(source.empty());
    const std::string output = makeTempDir() + "/out.mp4";
    const Edited e = edit({source, output});
    expectDone(e);
    ASSERT_GE(e.report.size(), 2u);
    EXPECT_EQ(e.report[1], "size 320x180");
    const nlohmann::json video = stream(output, "video");
    EXPECT_EQ(video.value("width", 0), 320);
    EXPECT_EQ(video.value("height", 0), 180);
    // A rendered picture is tagged BT.709; one passed through keeps the source's
    // tags, and this source has none.
    EXPECT_EQ(video.value("color_primaries", "unknown"), c.rescaled ? "bt709" : "unknown");
    EXPECT_EQ(video.value("color_space", "unknown"), c.rescaled ? "bt709" : "unknown");
    if (c.rescaled) return;
    // The same pictures, coded the same way, as from the movie that states 320x180.
    const std::string plain = makeTempDir() + "/plain.mp4";
    expectDone(edit({wholeSize(), plain}));
    EXPECT_EQ(video.value("nb_frames", ""), "60");
    EXPECT_EQ(decodedPictures(output), decodedPictures(plain));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoredSize,
    testing::Values(SizeCase{"AFractionTheOutputDrops", 320 << 16 | 0x8000, 180 << 16 | 0xC000, false},
                    SizeCase{"WholePixels", 320 << 16, 180 << 16, false},
                    // 321.5 becomes an even 320: a pixel fewer, so rescaled.
                    SizeCase{"AFractionOnAnOddWidth", 321 << 16 | 0x8000, 180 << 16, true}),
    [](const testing::TestParamInfo<SizeCase>& row) { return std::string(row.param.name); });

}  // namespace
