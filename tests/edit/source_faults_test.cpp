// Sources that go wrong while edit reads them: the reader's own reason is what the
// host sees, ahead of what follows from it (no picture written).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "edit/editing.h"

namespace {

// A copy of source with every byte of every packet of the selected stream XOR-ed,
// found where ffprobe says the packets lie; empty when there was none.
std::string everyPacketGarbled(const std::string& source, const std::string& selector) {
    const RunResult packets = runShell("ffprobe -v error -select_streams " + selector +
                                       " -show_entries packet=pos,size -of csv=p=0 '" + source + "'");
    std::ifstream in(source, std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    std::istringstream lines(packets.out);
    int garbled = 0;
    for (std::string line; std::getline(lines, line);) {
        size_t size = 0, pos = 0;
        char comma = 0;
        if (!(std::istringstream(line) >> size >> comma >> pos) || pos > bytes.size() || size > bytes.size() - pos)
            continue;
        for (size_t at = pos; at < pos + size; ++at) bytes[at] ^= 0x5A;
        ++garbled;
    }
    if (garbled == 0) return {};
    const std::string path = makeTempDir() + "/garbled.mp4";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// None of the pictures decodes, so none is written: the decoder's reason explains
// that, where "no frames were read" would send the host looking at the range.
TEST(EditSourceFaults, NoPictureDecodesEndsWithTheDecodersReason) {
    const std::string source = everyPacketGarbled(corpus + "/bbb_176x144_192kbps_15fps_mpeg4.mp4", "v:0");
    ASSERT_FALSE(source.empty());
    const std::string output = makeTempDir() + "/out.mp4";
    const RunResult r = edit({source, output}).run;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("error the picture cannot be decoded: ")) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_EQ(r.out.find("no frames were read"), std::string::npos) << r.out;
}

}  // namespace
