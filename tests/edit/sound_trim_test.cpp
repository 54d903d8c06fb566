// AAC carried over by edit keeps what its source says about frames that are not
// played. With an edit list, the source's padding (the frames past the edit's end
// in its last packet) stays unplayed in the output. Without one, nothing in the
// source says any frame is padding: the trims the reader works out from its sample
// durations are dropped and every packet plays whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

#include "edit/editing.h"

namespace {


struct PacketTime {
    int64_t pts = 0;
    int64_t duration = 0;
};

// ffprobe's sound packets, in file order.
std::vector<PacketTime> soundPackets(const std::string& path) {
    const RunResult r =
        runShell("ffprobe -v error -select_streams a:0 -show_entries packet=pts,duration -of csv=p=0 " +
                 shellQuoted(path));
    std::vector<PacketTime> packets;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        PacketTime packet;
        char comma = 0;
        // Lines of side data come between the packets' own.
        if (std::istringstream(line) >> packet.pts >> comma >> packet.duration) packets.push_back(packet);
    }
    return packets;
}

// Three seconds of pictures and a 44.1 kHz tone in AAC, as ffmpeg writes them
// (with an edit list for the priming and the padding), and the same remuxed
// without any edit list.
struct Sources {
    std::string withEditList, withoutEditList;
    Sources()
        : withEditList(cachedMovie("edit-list.mp4", "-f lavfi -i testsrc2=size=320x180:rate=30:duration=3 -f lavfi -i "
                                                  "sine=frequency=440:sample_rate=44100:duration=3 -c:v libx264 -preset ultrafast "
                                                  "-pix_fmt yuv420p -c:a aac -b:a 128k -shortest")),
          withoutEditList(cachedMovie("no-edit-list.mp4", "-i " + shellQuoted(withEditList) + " -c copy -use_editlist 0")) {}
};

const Sources& sources() {
    static const Sources made;
    return made;
}

struct TrimCase {
    const char* name;
    bool editList;
    // The last sound packet's duration in the output: the source's own (0), or the
    // whole frame count of an AAC packet.
    int64_t lastDuration;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class CarriedAAC : public testing::TestWithParam<TrimCase> {};

TEST_P(CarriedAAC, PlaysWhatTheSourceSaysIsPlayed) {
    const TrimCase& c = GetParam();
    const std::string source = c.editList ? sources().withEditList : sources().withoutEditList;
    const std::string output = makeTempDir() + "/out.mp4";
    const Edited e = edit({source, output});
    ASSERT_EQ(e.run.status, 0) << e.run.out;
    EXPECT_EQ(e.run.err, "");
    ASSERT_FALSE(e.report.empty());
    EXPECT_EQ(e.report.back(), "done");

    const auto from = soundPackets(source);
    const auto to = soundPackets(output);
    ASSERT_FALSE(from.empty());
    // The source's last packet plays 204 of its 1024 frames as ffprobe reads it:
    // only its edit list, when it has one, says why.
    ASSERT_EQ(from.back().duration, 204);
    ASSERT_EQ(to.size(), from.size());
    for (size_t index = 0; index + 1 < from.size(); ++index) {
        EXPECT_EQ(to[index].pts, from[index].pts) << "packet " << index;
        EXPECT_EQ(to[index].duration, from[index].duration) << "packet " << index;
    }
    EXPECT_EQ(to.back().pts, from.back().pts);
    EXPECT_EQ(to.back().duration, c.lastDuration ? c.lastDuration : from.back().duration);
    // The packets themselves are the source's, byte for byte.
    const auto stored = [](const std::string& movie) {
        return runShell("ffmpeg -v error -i " + shellQuoted(movie) + " -map 0:a -c copy -f data - | md5sum").out;
    };
    EXPECT_EQ(stored(output), stored(source));
}

INSTANTIATE_TEST_SUITE_P(Sources, CarriedAAC,
                         testing::Values(TrimCase{"WithAnEditListKeepsItsPadding", true, 0},
                                         TrimCase{"WithoutAnEditListPlaysEveryFrame", false, 1024}),
                         [](const testing::TestParamInfo<TrimCase>& row) { return std::string(row.param.name); });

// The source with an edit list as an encoder of 960-frame packets would have
// written it: the frame length flag set in the sound's decoder configuration
// (0x12 0x08 becomes 0x12 0x0C) and each sound packet 960 long in the sample
// table. The edit still starts the sound 1024 frames in: the whole first packet
// and 64 frames of the second are priming.
std::string with960FramePackets(const std::string& source) {
    std::ifstream in(source, std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    const std::string config("\x05\x80\x80\x80\x05\x12\x08", 7);
    const auto found = std::search(bytes.begin(), bytes.end(), config.begin(), config.end());
    if (found == bytes.end()) return {};
    found[6] = 0x0C;
    // Every time-to-sample entry of 1024 (only sound packets last that long here).
    int patched = 0;
    const std::string type = "stts";
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), type.begin(), type.end())) != bytes.end(); ++at) {
        const size_t table = static_cast<size_t>(at - bytes.begin()) + 8;
        if (table + 4 > bytes.size()) break;
        const uint32_t entries = be32(bytes, table);
        for (uint32_t entry = 0; entry < entries && table + 12 + 8 * entry <= bytes.size(); ++entry) {
            const size_t delta = table + 8 + 8 * entry;
            if (be32(bytes, delta) != 1024) continue;
            bytes[delta + 2] = 0x03;
            bytes[delta + 3] = static_cast<char>(0xC0);
            ++patched;
        }
    }
    if (patched == 0) return {};
    const std::string path = makeTempDir() + "/frames-960.mp4";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(CarriedAAC, Of960FramePacketsKeepsItsPrimingAcrossTwoPackets) {
    const std::string source = with960FramePackets(sources().withEditList);
    ASSERT_FALSE(source.empty());
    const std::string output = makeTempDir() + "/out.mp4";
    const Edited e = edit({source, output});
    ASSERT_EQ(e.run.status, 0) << e.run.out;
    ASSERT_FALSE(e.report.empty());
    EXPECT_EQ(e.report.back(), "done");

    const auto from = soundPackets(source);
    const auto to = soundPackets(output);
    ASSERT_GE(from.size(), 3u);
    // As ffprobe reads the source: the first packet at -1024, the second at -64.
    EXPECT_EQ(from[0].pts, -1024);
    EXPECT_EQ(from[1].pts, -64);
    EXPECT_EQ(from[1].duration, 960);
    ASSERT_EQ(to.size(), from.size());
    for (size_t index = 0; index + 1 < from.size(); ++index) {
        EXPECT_EQ(to[index].pts, from[index].pts) << "packet " << index;
        EXPECT_EQ(to[index].duration, from[index].duration) << "packet " << index;
    }
    // The source's edit, made for 1024-frame packets, now runs past its media, and
    // ffprobe stretches the last packet to the edit's end; written, it lasts its 960
    // frames.
    EXPECT_EQ(to.back().pts, from.back().pts);
    EXPECT_GT(from.back().duration, 960);
    EXPECT_EQ(to.back().duration, 960);
}

}  // namespace
