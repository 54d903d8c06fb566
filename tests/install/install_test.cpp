// The installed tool, as a host developer gets it: `cmake --install` into a prefix
// that is then moved elsewhere, and the Debian package unpacked into a scratch root.
// Each tree must run on its own: version, probe on a real movie, an encode through
// the installed reference host (checked by ffprobe), and its manual page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string buildDir = KESTRUM_BUILD_DIR;
const std::string corpusMovie = std::string(CORPUS_DIR) + "/bbb_176x144_192kbps_15fps_mpeg4.mp4";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// Runs a shell command that must succeed; its standard output.
std::string mustRun(const std::string& commandLine) {
    const RunResult r = runShell(commandLine);
    EXPECT_EQ(r.status, 0) << commandLine << "\n" << r.out << r.err;
    return r.out;
}

// The .deb that cpack makes from the build tree, made once per test program.
const std::string& package() {
    static const std::string deb = [] {
        const std::string folder = makeTempDir();
        mustRun("cpack -G DEB --config " + quoted(buildDir + "/CPackConfig.cmake") + " -B " + quoted(folder));
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".deb") return entry.path().string();
        ADD_FAILURE() << "cpack wrote no .deb into " << folder;
        return std::string();
    }();
    return deb;
}

enum class Way { cmakeInstall, debianPackage };

// The root of an installed tree (holding bin/, lib/, share/), made the given way in
// a fresh scratch folder.
std::string installedTree(Way way) {
    const std::string scratch = makeTempDir();
    if (way == Way::cmakeInstall) {
        // Installed, then moved: nothing may point back at where it was installed.
        mustRun("cmake --install " + quoted(buildDir) + " --prefix " + quoted(scratch + "/installed"));
        fs::rename(scratch + "/installed", scratch + "/moved");
        return scratch + "/moved";
    }
    mustRun("dpkg-deb -x " + quoted(package()) + " " + quoted(scratch + "/root"));
    return scratch + "/root/usr";
}

// Half a second of a quiet stereo tone as raw 32-bit floats at 48 kHz.
std::string writeTone(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 24000; ++i) {
        const float sample = (i / 50) % 2 ? 0.1f : -0.1f;
        out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
        out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
    return path;
}

class InstalledTree : public ::testing::TestWithParam<Way> {};

TEST_P(InstalledTree, SaysItsVersion) {
    const std::string tree = installedTree(GetParam());
    const RunResult r = runProgram(tree + "/bin/kestrum-media", {"version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kestrum-media 1\n");
    EXPECT_EQ(r.err, "");
}

TEST_P(InstalledTree, ProbesACorpusMovieAsFfprobeSeesIt) {
    const std::string tree = installedTree(GetParam());
    const RunResult r = runProgram(tree + "/bin/kestrum-media", {"probe", corpusMovie});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const json report = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << r.out;

    const json seen = json::parse(mustRun("ffprobe -v error -select_streams v:0 -show_streams -of json " +
                                          quoted(corpusMovie)))["streams"][0];
    EXPECT_EQ(report["width"], seen["width"]);
    EXPECT_EQ(report["height"], seen["height"]);
    EXPECT_EQ(std::to_string(report["frames"].get<int64_t>()), seen["nb_frames"].get<std::string>());
}

// The installed host drives the installed tool through the frame ring, the tool
// loads the installed module, and ffprobe reads back what was asked for.
TEST_P(InstalledTree, EncodesThroughTheReferenceHost) {
    const std::string tree = installedTree(GetParam());
    const std::string work = makeTempDir();
    const std::string movie = work + "/out.mov";
    const RunResult r = runProgram(tree + "/bin/kestrum-host",
                                   {"--pictures", "12", "--", movie, "--kind", "h264", "--size", "320x240", "--rate",
                                    "24/1", "--ring", work + "/ring.raw", "--sound", writeTone(work + "/tone.f32")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const auto said = lines(r.out);
    ASSERT_GE(said.size(), 4u) << r.out;
    EXPECT_EQ(said.front(), "ready");
    EXPECT_EQ(said[said.size() - 2], "done");
    EXPECT_EQ(std::count_if(said.begin(), said.end(), [](const std::string& l) { return l.starts_with("took "); }),
              12);

    const json seen = json::parse(mustRun("ffprobe -v error -count_frames -show_streams -of json " + quoted(movie)));
    ASSERT_EQ(seen["streams"].size(), 2u) << seen.dump();
    const json& video = seen["streams"][0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 320);
    EXPECT_EQ(video["height"], 240);
    EXPECT_EQ(video["r_frame_rate"], "24/1");
    EXPECT_EQ(video["nb_read_frames"], "12");
    EXPECT_EQ(seen["streams"][1]["codec_name"], "aac");
}

// The page renders with no warning from groff or man, and names what it documents.
TEST_P(InstalledTree, HasAManualPageThatRendersCleanly) {
    const std::string tree = installedTree(GetParam());
    const std::string page = tree + "/share/man/man1/kestrum-media.1.gz";
    ASSERT_TRUE(fs::exists(page));

    const RunResult groff = runShell("zcat " + quoted(page) + " | groff -ww -z -man");
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");

    const RunResult man = runShell("MANWIDTH=80 LC_ALL=C.UTF-8 man -l " + quoted(page));
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
    EXPECT_NE(man.out.find("kestrum-media - encode, edit and probe movies"), std::string::npos) << man.out;
    for (const char* heading : {"SYNOPSIS", "COMMANDS", "FRAME RING", "EXIT STATUS", "EXAMPLES"})
        EXPECT_NE(man.out.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;

    // The reference host's page is the tool's, where the host is described.
    const RunResult host = runShell("MANWIDTH=80 LC_ALL=C.UTF-8 man -M " + quoted(tree + "/share/man") + " kestrum-host");
    EXPECT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(host.err, "");
    EXPECT_NE(host.out.find("kestrum-host is a reference host"), std::string::npos) << host.out;
}

// Without its module the tool still answers version and probe, and encode ends with
// one error line: the module really is taken from the installed tree.
TEST_P(InstalledTree, WithoutItsModuleEncodeSaysWhy) {
    const std::string tree = installedTree(GetParam());
    ASSERT_TRUE(fs::remove(tree + "/lib/kestrum-media/libkestrum-media-av.so"));
    const std::string movie = makeTempDir() + "/out.mov";

    const RunResult r =
        runProgram(tree + "/bin/kestrum-media", {"encode", movie, "--size", "64x64", "--synthetic", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with("error the media module cannot be loaded: ")) << r.out;
    EXPECT_EQ(lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(runProgram(tree + "/bin/kestrum-media", {"probe", corpusMovie}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, InstalledTree, ::testing::Values(Way::cmakeInstall, Way::debianPackage),
                         [](const auto& tested) {
                             return tested.param == Way::cmakeInstall ? std::string("CmakeInstall")
                                                                    : std::string("DebianPackage");
                         });

// The package's dependencies are the libraries its files link, found by
// dpkg-shlibdeps: the FFmpeg libraries the module calls and the C++ runtime of the
// programs, each with a version.
TEST(DebianPackage, DependsOnTheLibrariesItLinks) {
    const std::string& deb = package();
    const std::string depends = mustRun("dpkg-deb -f " + quoted(deb) + " Depends");
    for (const char* library : {"libavformat59 (>=", "libavcodec59 (>=", "libavutil57 (>=", "libswscale6 (>=",
                                "libswresample4 (>=", "libc6 (>=", "libstdc++6 (>="})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " not in: " << depends;

    EXPECT_EQ(mustRun("dpkg-deb -f " + quoted(deb) + " Package Version"),
              "Package: kestrum-media\nVersion: 1\n");
    const std::string contents = mustRun("dpkg-deb -c " + quoted(deb));
    for (const char* file : {"./usr/bin/kestrum-media", "./usr/bin/kestrum-host",
                             "./usr/lib/kestrum-media/libkestrum-media-av.so",
                             "./usr/share/man/man1/kestrum-media.1.gz", "./usr/share/man/man1/kestrum-host.1.gz"})
        EXPECT_NE(contents.find(std::string(file) + "\n"), std::string::npos) << file << " not in:\n" << contents;
}

// Debian's own checker of manual pages, where it is installed.
TEST(DebianPackage, PassesLintianManualPageChecks) {
    if (runShell("command -v lintian").status != 0) GTEST_SKIP() << "lintian is not installed";
    const RunResult r = runShell("lintian --check-part documentation/manual " + quoted(package()));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
