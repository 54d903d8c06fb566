// encode when the writer fails under it, at chosen moments: the first picture,
// one in the middle, the last, the encoder's flush after the last picture while
// the sound is still coming, the sound encoder, a packet written to the file, the
// end of the movie; for HEVC with alpha, a pair of packets of the two layers that
// do not code the same picture. Whatever the moment, the run ends with one error
// line and exit status 1, never hangs and never says "done". The failures come from the module's
// test copy (built with its fault hook, in faults/ beside a copy of the program).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/run.h"

namespace {

const std::string faultyTool = std::string(KESTRUM_BUILD_DIR) + "/faults/kestrum-media";

struct FaultCase {
    std::string kind;
    int pictures;
    double soundSeconds;  // 0: no sound
    std::string fault;    // the place that fails, as the fault hook names it
};

std::string nameOf(const FaultCase& c) {
    std::string name = c.kind + "_" + std::to_string(c.pictures) + "pictures_" +
                       (c.soundSeconds > 0 ? std::to_string(static_cast<int>(c.soundSeconds * 10)) + "tenthsSound_"
                                           : std::string("silent_")) +
                       c.fault;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class EncodeUnderFailure : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { dir = makeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    RunResult run(const FaultCase& c, const std::string& fault) {
        std::string sound;
        if (c.soundSeconds > 0) {
            const std::string path = dir + "/sound.raw";
            std::ofstream out(path, std::ios::binary);
            const auto frames = static_cast<int64_t>(c.soundSeconds * 48000);
            for (int64_t i = 0; i < frames; ++i) {
                const float value = 0.25f * std::sin(static_cast<float>(i) * 0.05f);
                out.write(reinterpret_cast<const char*>(&value), 4);
                out.write(reinterpret_cast<const char*>(&value), 4);
            }
            sound = " --sound '" + path + "'";
        }
        // A run that hangs is stopped after two minutes (status 124).
        return runShell("KESTRUM_WRITER_FAULT='" + fault + "' timeout 120 '" + faultyTool + "' encode '" + dir +
                        "/movie.mov' --kind " + c.kind + " --size 96x64 --input rgba --synthetic " +
                        std::to_string(c.pictures) + sound);
    }

    std::string dir;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_P(EncodeUnderFailure, EndsWithOneErrorLineAndStatusOne) {
    const FaultCase& c = GetParam();
    const RunResult r = run(c, c.fault);
    EXPECT_EQ(r.status, 1) << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("error ", 0), 0u) << r.out;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line.rfind("error", 0) == 0; }), 1)
        << r.out;
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "done"), lines.end()) << r.out;
    EXPECT_EQ(r.err, "");
    // The unfinished movie went with the failure.
    EXPECT_FALSE(std::filesystem::exists(dir + "/movie.mov")) << r.out;
}

TEST_P(EncodeUnderFailure, WithoutTheFaultTheSameRunIsDone) {
    // The fault, and nothing else about the test copy, makes the run fail.
    const FaultCase& c = GetParam();
    const RunResult r = run(c, "none");
    EXPECT_EQ(r.status, 0) << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "done") << r.out;
}

// With 3 seconds of sound (36 appends of 4096 frames) against 20 pictures, the
// sound is still coming when the pictures end; with 0.2 seconds it ends first.
INSTANTIATE_TEST_SUITE_P(
    Moments, EncodeUnderFailure,
    testing::Values(FaultCase{"h264", 20, 3.0, "video-encode:0"}, FaultCase{"h264", 20, 3.0, "video-encode:10"},
                    FaultCase{"h264", 20, 3.0, "video-encode:19"}, FaultCase{"h264", 20, 3.0, "video-flush"},
                    FaultCase{"h264", 20, 3.0, "sound-encode:0"}, FaultCase{"h264", 20, 3.0, "sound-encode:20"},
                    FaultCase{"h264", 20, 3.0, "sound-encode:35"}, FaultCase{"h264", 20, 3.0, "mux-write:0"},
                    FaultCase{"h264", 20, 3.0, "mux-write:30"}, FaultCase{"h264", 20, 3.0, "trailer"},
                    FaultCase{"prores422", 10, 0.2, "video-encode:9"}, FaultCase{"prores422", 10, 0.2, "video-flush"},
                    FaultCase{"prores422", 10, 0.2, "sound-encode:2"}, FaultCase{"prores422", 10, 0.2, "mux-write:8"},
                    FaultCase{"prores422", 10, 0.2, "trailer"}, FaultCase{"h264", 12, 0, "video-encode:5"},
                    FaultCase{"h264", 12, 0, "video-flush"}, FaultCase{"h264", 12, 0, "trailer"},
                    FaultCase{"hevcAlpha", 12, 0, "alpha-pair:0"}, FaultCase{"hevcAlpha", 12, 0.2, "alpha-pair:7"},
                    FaultCase{"hevcAlpha", 12, 0, "video-encode:4"}),
    [](const auto& test) { return nameOf(test.param); });

// Another program plants a link at the output's name after the job created its
// output and before the movie is written (the fault hook's "output-link"). The
// writer goes on writing the file it created, never the one the link names; the
// movie it finished is not at the path, so the run fails, and the failure removes
// only what it created: the link, and the file behind it, stay as they are.
// The hook plays that other program from inside the job, where the sandbox
// rightly forbids making a link; so these runs alone go without it.
struct PlantedLink {
    std::string name;
    bool edit;
};

void PrintTo(const PlantedLink& c, std::ostream* os) { *os << c.name; }

class OutputLinkPlanted : public testing::TestWithParam<PlantedLink> {};

TEST_P(OutputLinkPlanted, TheLinkedFileStaysAndTheRunFails) {
    const std::string dir = makeTempDir();
    const std::string output = dir + (GetParam().edit ? "/out.mp4" : "/out.mov");
    const std::string planted = output + ".planted";
    std::ofstream(planted) << "another program's file";
    std::string command = "KESTRUM_WRITER_FAULT=output-link KESTRUM_MEDIA_NO_SANDBOX=1 timeout 120 '" + faultyTool + "' ";
    if (GetParam().edit) {
        const std::string source = dir + "/source.mp4";
        ASSERT_EQ(runShell("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v libx264 "
                           "-preset ultrafast '" + source + "'").status, 0);
        command += "edit '" + source + "' '" + output + "'";
    } else {
        command += "encode '" + output + "' --kind h264 --size 96x64 --synthetic 5";
    }
    const RunResult r = runShell(command);
    EXPECT_EQ(r.status, 1) << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "error cannot finish the movie: another file took its place") << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_symlink(output));
    std::ifstream linked(planted, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(linked), {}), "another program's file");
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputLinkPlanted,
                         testing::Values(PlantedLink{"edit", true}, PlantedLink{"encode", false}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
