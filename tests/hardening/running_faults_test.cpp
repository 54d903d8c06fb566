// encode and edit when the world changes under them while they run: the host
// closes standard input inside a picture or a control line, the frame ring
// shrinks, the output folder disappears or takes no files, the disk fills, the
// source movie is cut while it is read, the process is told to stop. Each run ends
// with one error line and status 1, or as the protocol says for that case, and
// never says "done" for a movie that is not there whole; a run that fails leaves
// no partly written file behind. (Stopping by signal: output_end_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/mount.h>
#include <unistd.h>

#include "hardening/child.h"
#include "hardening/movie_mutations.h"
#include "hardening/outcomes.h"
#include "hardening/source_movies.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using namespace outcomes;

const std::chrono::milliseconds hangLimit{60'000};

// A small file system mounted for one test, when the test runs as root: a full
// disk that is really full, and a folder that really takes no files (root
// writes into a folder whatever its mode says).
class ScratchMount {
public:
    ScratchMount(const std::string& at, const std::string& options) : path(at) {
        fs::create_directories(at);
        mounted = geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~ScratchMount() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    bool ok() const { return mounted; }

private:
    std::string path;
    bool mounted = false;
};

class RunningFaults : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SourceMovies::get().failure(), "");
        dir = makeTempDir();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> encodeArgs(const std::string& movie, const std::string& size,
                                        std::vector<std::string> more) const {
        std::vector<std::string> args{"encode", movie, "--kind", "prores422", "--size", size};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // A ring file of count pictures of frameBytes each.
    std::string ring(int64_t frameBytes, int count) const {
        const std::string path = dir + "/ring.raw";
        std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(frameBytes * count), '\x50');
        return path;
    }

    // Lines that say the run succeeded.
    static void expectNoSuccess(const RunResult& r, const std::string& what) {
        EXPECT_FALSE(hasLine(r.out, "done")) << what << "\n" << r.out;
    }

    std::string dir;
};

// ---- standard input closed in the middle ----

TEST_F(RunningFaults, EncodeInputClosedInsideAPicture) {
    // A big picture, so that the tool is inside reading it when the input ends.
    const int64_t frame = 1920LL * 1080 * 4;
    const std::string movie = dir + "/movie.mov";
    Child tool(KESTRUM_BINARY, encodeArgs(movie, "1920x1080", {}));
    ASSERT_TRUE(tool.waitForLine([](const std::string& l) { return l == "ready"; }));
    ASSERT_TRUE(tool.send(std::string(static_cast<size_t>(frame + 3'000'000), '\x40')));
    ::usleep(200'000);  // not a measurement: only lets the tool wait inside the picture
    const RunResult r = tool.finish(hangLimit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(linesOf(r.out),
              (std::vector<std::string>{"ready", "error the last frame was cut short (3000000 of 8294400 bytes)"}));
    EXPECT_EQ(r.err, "");
    // A failure after writing started takes the unfinished movie away with it.
    EXPECT_FALSE(fs::exists(movie));
}

// A last control line needs no line feed: standard input that ends inside a line
// ends with that line, which is an index like any other, or the end of the
// pictures when it is none.
struct CutLine {
    std::string name;
    std::string last;  // what the host sent of its last line before closing
    std::vector<std::string> ending;
    int status;
};

void PrintTo(const CutLine& c, std::ostream* os) { *os << c.name; }

class EncodeInputClosedInsideALine : public RunningFaults, public testing::WithParamInterface<CutLine> {};

TEST_P(EncodeInputClosedInsideALine, EndsAsTheLineSays) {
    const CutLine& c = GetParam();
    const int64_t frame = 96 * 64 * 4;
    const std::string movie = dir + "/movie.mov";
    Child tool(KESTRUM_BINARY, encodeArgs(movie, "96x64", {"--ring", ring(frame, 3)}));
    ASSERT_TRUE(tool.send("0\n1\n"));
    ASSERT_TRUE(tool.waitForLine([](const std::string& l) { return l == "took 1"; }));
    ASSERT_TRUE(tool.send(c.last));
    ::usleep(100'000);  // lets the tool wait for the rest of the line
    const RunResult r = tool.finish(hangLimit);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.err, "");
    auto lines = linesOf(r.out);
    // The time line differs from run to run.
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("seconds "); });
    std::vector<std::string> expected{"ready", "took 0", "took 1"};
    expected.insert(expected.end(), c.ending.begin(), c.ending.end());
    EXPECT_EQ(lines, expected);
    if (c.status == 0) {
        EXPECT_EQ(storedPictures(movie), std::stoll(c.ending[c.ending.size() - 2].substr(7)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodeInputClosedInsideALine,
    testing::Values(CutLine{"anIndexInTheRing", "2", {"took 2", "frames 3", "done"}, 0},
                    CutLine{"anIndexPastTheRing", "9", {"took 9", "error the last frame was cut short (0 of 24576 bytes)"}, 1},
                    CutLine{"aSignWithoutDigits", "+", {"frames 2", "done"}, 0},
                    CutLine{"blanks", "  ", {"frames 2", "done"}, 0}),
    [](const auto& test) { return test.param.name; });

// ---- the frame ring shrinks ----

TEST_F(RunningFaults, EncodeRingShrinksBetweenPictures) {
    const int64_t frame = 96 * 64 * 4;
    const std::string path = ring(frame, 10);
    Child tool(KESTRUM_BINARY, encodeArgs(dir + "/movie.mov", "96x64", {"--ring", path}));
    ASSERT_TRUE(tool.send("0\n1\n2\n"));
    ASSERT_TRUE(tool.waitForLine([](const std::string& l) { return l == "took 2"; }));
    fs::resize_file(path, static_cast<uintmax_t>(frame * 3 + frame / 2));
    ASSERT_TRUE(tool.send("3\n4\n"));
    const RunResult r = tool.finish(hangLimit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{"ready", "took 0", "took 1", "took 2", "took 3",
                                                        "error the last frame was cut short (12288 of 24576 bytes)"}));
    EXPECT_EQ(r.err, "");
}

TEST_F(RunningFaults, EncodeRingShrinksWhileAPictureIsRead) {
    // Big pictures, and the ring cut to nothing right after the host names one: the
    // read of it may get all, part or none of it, and the next one gets none. The
    // tool reads the ring by positional reads, never by mapping it, so a ring that
    // shrinks under it costs a picture, not the process.
    const int64_t frame = 1920LL * 1080 * 4;
    const std::string path = ring(frame, 4);
    Child tool(KESTRUM_BINARY, encodeArgs(dir + "/movie.mov", "1920x1080", {"--ring", path}));
    ASSERT_TRUE(tool.send("0\n1\n"));
    ASSERT_TRUE(tool.waitForLine([](const std::string& l) { return l == "took 1"; }));
    ASSERT_TRUE(tool.send("2\n"));
    fs::resize_file(path, 0);
    tool.send("3\n");
    const RunResult r = tool.finish(hangLimit);
    EXPECT_EQ(r.status, 1) << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("error the last frame was cut short (")) << r.out;
    EXPECT_TRUE(lines.back().ends_with(" of 8294400 bytes)")) << r.out;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("error "); }), 1);
    expectNoSuccess(r, "ring cut to nothing");
    EXPECT_EQ(r.err, "");
}

// ---- the output folder ----

TEST_F(RunningFaults, EncodeOutputFolderDisappears) {
    const int64_t frame = 96 * 64 * 4;
    const std::string folder = dir + "/out";
    fs::create_directories(folder);
    Child tool(KESTRUM_BINARY, encodeArgs(folder + "/movie.mov", "96x64", {"--ring", ring(frame, 3)}));
    ASSERT_TRUE(tool.send("0\n1\n2\n"));
    ASSERT_TRUE(tool.waitForLine([](const std::string& l) { return l == "took 2"; }));
    fs::remove_all(folder);
    ASSERT_TRUE(tool.send("0\n1\n"));
    const RunResult r = tool.finish(hangLimit);
    // The movie went with its folder: a "done" would send the host to a file that
    // is not there.
    expectNoSuccess(r, "encode into a removed folder");
    EXPECT_EQ(r.status, 1) << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("error ")) << r.out;
    EXPECT_EQ(r.err, "");
}

// Another file renamed over the output while it is written, in the same folder and
// so on the same device: only its inode tells it from the movie. The movie went
// with the name it lost; a "done" would send the host to someone else's file,
// which stays as it is.
TEST_F(RunningFaults, EncodeOutputReplacedByAnotherFileInItsFolder) {
    const int64_t frame = 96 * 64 * 4;
    const std::string movie = dir + "/movie.mov";
    Child tool(KESTRUM_BINARY, encodeArgs(movie, "96x64", {"--ring", ring(frame, 3)}));
    ASSERT_TRUE(tool.send("0\n1\n2\n"));
    ASSERT_TRUE(tool.waitForLine([](const std::string& l) { return l == "took 2"; }));
    const std::string other = dir + "/other.mov";
    std::ofstream(other) << "another program's file";
    fs::rename(other, movie);
    ASSERT_TRUE(tool.send("0\n1\n"));
    const RunResult r = tool.finish(hangLimit);
    expectNoSuccess(r, "encode whose output was replaced");
    EXPECT_EQ(r.status, 1) << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "error cannot finish the movie: another file took its place") << r.out;
    EXPECT_EQ(r.err, "");
    std::ifstream replaced(movie);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "another program's file");
}

TEST_F(RunningFaults, EditOutputFolderDisappears) {
    const std::string folder = dir + "/out";
    fs::create_directories(folder);
    Child tool(KESTRUM_BINARY, {"edit", SourceMovies::get().path("long"), folder + "/edited.mp4", "--long", "320"});
    ASSERT_TRUE(tool.waitForLine([](const std::string& l) { return l.starts_with("progress "); }));
    fs::remove_all(folder);
    const RunResult r = tool.finish(hangLimit);
    expectNoSuccess(r, "edit into a removed folder");
    EXPECT_EQ(r.status, 1) << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("error ")) << r.out;
    EXPECT_EQ(r.err, "");
}

// A folder that takes no files: a read-only file system when the test runs as
// root, else a folder without write permission.
TEST_F(RunningFaults, OutputFolderThatTakesNoFiles) {
    const std::string folder = dir + "/readonly";
    ScratchMount readOnly(folder, "ro,size=1m");
    if (!readOnly.ok()) {
        if (geteuid() == 0) GTEST_SKIP() << "cannot mount a read-only file system here";
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const RunResult encoded =
        runProgram(KESTRUM_BINARY, encodeArgs(folder + "/movie.mov", "96x64", {"--synthetic", "3"}), "", hangLimit);
    expectOneErrorLine(encoded, "encode into a read-only folder");
    const RunResult edited =
        runProgram(KESTRUM_BINARY, {"edit", SourceMovies::get().path("web"), folder + "/edited.mp4"}, "", hangLimit);
    expectOneErrorLine(edited, "edit into a read-only folder");
    EXPECT_TRUE(fs::is_empty(folder));
}

// A file name that reads like an address is a file all the same: the tool writes
// local files only.
TEST_F(RunningFaults, AnOutputNamedLikeAnAddressIsAFileInTheWorkingFolder) {
    const std::string tool = KESTRUM_BINARY;
    const std::string web = SourceMovies::get().path("web");
    const RunResult encoded =
        runShell("cd " + outcomes::quoted(dir) + " && exec " + outcomes::quoted(tool) + " encode pipe:1 --size 96x64 --synthetic 3");
    EXPECT_EQ(encoded.status, 0) << encoded.out.substr(0, 200);
    EXPECT_TRUE(encoded.out.ends_with("done\n")) << encoded.out.substr(0, 200);
    EXPECT_EQ(storedPictures(dir + "/pipe:1"), 3);
    const RunResult edited = runShell("cd " + outcomes::quoted(dir) + " && exec " + outcomes::quoted(tool) + " edit " + outcomes::quoted(web) + " pipe:1");
    EXPECT_EQ(edited.status, 0) << edited.out.substr(0, 200);
    EXPECT_TRUE(edited.out.ends_with("done\n")) << edited.out.substr(0, 200);
    EXPECT_EQ(storedPictures(dir + "/pipe:1"), 60);
}

// ---- the disk fills ----

struct FullDisk {
    std::string name;
    bool edit;
    bool sound;  // encode: with a sound track from a raw sound file
    // The cap, as a fraction of the size of the whole movie (made first without one),
    // less some bytes: the first write, the media data, the very end.
    double fraction;
    int64_t less;
};

void PrintTo(const FullDisk& c, std::ostream* os) { *os << c.name; }

class DiskFills : public RunningFaults, public testing::WithParamInterface<FullDisk> {
protected:
    std::vector<std::string> args(const std::string& output) const {
        if (GetParam().edit) return {"edit", SourceMovies::get().path("web"), output};
        if (GetParam().sound) return encodeArgs(output, "320x240", {"--synthetic", "20", "--sound", soundFile()});
        return encodeArgs(output, "320x240", {"--synthetic", "20"});
    }

    // A second of stereo float silence.
    std::string soundFile() const {
        const std::string path = dir + "/sound.raw";
        if (!fs::exists(path)) std::ofstream(path, std::ios::binary) << std::string(48000 * 8, '\0');
        return path;
    }
};

TEST_P(DiskFills, EndsWithOneErrorLine) {
    const FullDisk& c = GetParam();
    const std::string whole = dir + (c.edit ? "/whole.mp4" : "/whole.mov");
    const RunResult full = runProgram(KESTRUM_BINARY, args(whole), "", hangLimit);
    ASSERT_EQ(full.status, 0) << full.out;
    const auto size = static_cast<double>(fs::file_size(whole));
    const auto cap = std::max<long long>(0, static_cast<long long>(size * c.fraction) - c.less);
    const std::string capped = dir + (c.edit ? "/capped.mp4" : "/capped.mov");
    const RunResult r = runProgram(KESTRUM_BINARY, args(capped), "", hangLimit, cap);
    expectNoSuccess(r, c.name);
    EXPECT_EQ(r.status, 1) << c.name << " (cap " << cap << " of " << size << " bytes)\n" << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("error ")) << r.out;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("error "); }), 1);
    EXPECT_EQ(r.err, "");
    // The partial movie would hold the space the user needs back.
    EXPECT_FALSE(fs::exists(capped)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, DiskFills,
                         testing::Values(FullDisk{"encodeAtTheFirstWrite", false, false, 0, 0},
                                         FullDisk{"encodeInTheMediaData", false, false, 0.5, 0},
                                         FullDisk{"encodeAtTheMovieBox", false, false, 1, 64},
                                         FullDisk{"encodeWithSoundInTheMediaData", false, true, 0.5, 0},
                                         FullDisk{"encodeWithSoundAtTheMovieBox", false, true, 1, 64},
                                         FullDisk{"editAtTheFirstWrite", true, false, 0, 0},
                                         FullDisk{"editInTheMediaData", true, false, 0.5, 0},
                                         FullDisk{"editAtTheMovieBox", true, false, 1, 64}),
                         [](const auto& test) { return test.param.name; });

// A file system that is really full (root only): the writes fail with ENOSPC.
TEST_F(RunningFaults, SmallFileSystemFills) {
    const std::string folder = dir + "/small";
    ScratchMount small(folder, "size=64k");
    if (!small.ok()) GTEST_SKIP() << "mounting a file system needs root";
    const RunResult encoded =
        runProgram(KESTRUM_BINARY, encodeArgs(folder + "/movie.mov", "320x240", {"--synthetic", "20"}), "", hangLimit);
    expectNoSuccess(encoded, "encode on a full disk");
    EXPECT_EQ(encoded.status, 1) << encoded.out;
    EXPECT_EQ(linesOf(encoded.out).back(), "error cannot write the movie: no space left on device") << encoded.out;
    EXPECT_TRUE(fs::is_empty(folder)) << "the partial movie stays";
    const RunResult edited =
        runProgram(KESTRUM_BINARY, {"edit", SourceMovies::get().path("long"), folder + "/edited.mp4"}, "", hangLimit);
    expectNoSuccess(edited, "edit on a full disk");
    EXPECT_EQ(edited.status, 1) << edited.out;
    EXPECT_EQ(linesOf(edited.out).back(), "error cannot write the movie: no space left on device") << edited.out;
    EXPECT_TRUE(fs::is_empty(folder)) << "the partial movie stays";
}

// ---- the source is cut while edit reads it ----

TEST_F(RunningFaults, EditSourceCutWhileItIsRead) {
    const movie_bytes::Bytes& whole = SourceMovies::get().bytes("long");
    const auto chunks = mutations::pictureChunkOffsets(whole);
    ASSERT_FALSE(chunks.empty());
    // Inside a sample, and exactly where a chunk of pictures begins.
    for (const uintmax_t cut : {static_cast<uintmax_t>(whole.size() * 2 / 5), static_cast<uintmax_t>(chunks[chunks.size() / 2])}) {
        const std::string source = dir + "/source.mp4", output = dir + "/edited.mp4";
        movie_bytes::writeFile(source, whole);
        Child tool(KESTRUM_BINARY, {"edit", source, output, "--long", "320"});
        ASSERT_TRUE(tool.waitForLine([](const std::string& l) { return l.starts_with("progress "); }));
        fs::resize_file(source, cut);
        const RunResult r = tool.finish(hangLimit);
        const std::string what = "source cut at " + std::to_string(cut) + " while read";
        expectHonestEdit(r, output, what);
        if (r.status == 1) {
            EXPECT_FALSE(fs::exists(output)) << what;
        }
        // Done only if every picture had been read before the cut.
        if (r.status == 0) {
            EXPECT_TRUE(hasLine(r.out, "frames 300")) << what << "\n" << r.out;
        }
    }
}

}  // namespace
