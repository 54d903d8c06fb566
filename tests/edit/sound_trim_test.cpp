// AAC carried over by edit keeps what its source says about frames that are not
// played. With an edit list, the source's padding (the frames past the edit's end
// in its last packet) stays unplayed in the output. Without one, nothing in the
// source says any frame is padding: the trims the reader works out from its sample
// durations are dropped and every packet plays whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "edit/editing.h"

namespace {

std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

bool makeMovie(const std::string& arguments) { return runShell("ffmpeg -v error -y " + arguments).status == 0; }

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
    std::string dir, withEditList, withoutEditList;
    Sources() : dir(makeTempDir()), withEditList(dir + "/edit-list.mp4"), withoutEditList(dir + "/no-edit-list.mp4") {
        EXPECT_TRUE(makeMovie("-f lavfi -i testsrc2=size=320x180:rate=30:duration=3 -f lavfi -i "
                              "sine=frequency=440:sample_rate=44100:duration=3 -c:v libx264 -preset ultrafast "
                              "-pix_fmt yuv420p -c:a aac -b:a 128k -shortest " + shellQuoted(withEditList)));
        EXPECT_TRUE(makeMovie("-i " + shellQuoted(withEditList) + " -c copy -use_editlist 0 " +
                              shellQuoted(withoutEditList)));
    }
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
                         [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

}  // namespace
