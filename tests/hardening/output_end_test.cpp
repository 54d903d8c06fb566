// What stands at the output path when encode or edit ends: a finished movie after
// "done", or what stood there before the job (nothing, when the job cleared an
// old output itself). Nothing but a regular file is ever taken away: a device
// node, a FIFO or a socket at the output path refuses the job and stays. A job
// that fails after it created its output (a full disk, a source cut short, the
// host's stop signals) removes that partial output before its one error line.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "hardening/child.h"
#include "hardening/outcomes.h"
#include "hardening/source_movies.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using namespace outcomes;

const std::chrono::milliseconds hangLimit{60'000};

std::vector<std::string> encodeArgs(const std::string& output) {
    return {"encode", output, "--kind", "prores422", "--size", "96x64", "--synthetic", "3"};
}

std::vector<std::string> editArgs(const std::string& output) {
    return {"edit", SourceMovies::get().path("web"), output, "--long", "160"};
}

// ---- something other than a regular file at the output path ----

struct NodeCase {
    std::string name;
    bool edit;
    // Makes the node at path; the reason it cannot, or empty.
    std::string (*make)(const std::string& path);
    mode_t type;
};

void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

std::string makeNullDevice(const std::string& path) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? "" : std::strerror(errno);
}

std::string makeFifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0666) == 0 ? "" : std::strerror(errno);
}

// A socket bound at path; its descriptor is closed at once, the node stays.
std::string makeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return "the path is too long for a socket";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return std::strerror(errno);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int code = errno;
    ::close(fd);
    return bound == 0 ? "" : std::strerror(code);
}

class OutputIsNotARegularFile : public testing::TestWithParam<NodeCase> {
protected:
    void SetUp() override { ASSERT_EQ(SourceMovies::get().failure(), ""); }
};

TEST_P(OutputIsNotARegularFile, IsRefusedAndStays) {
    const NodeCase& c = GetParam();
    // A short folder: a socket's path has a small limit.
    const std::string dir = makeTempDir();
    const std::string output = dir + "/out";
    if (const std::string why = c.make(output); !why.empty())
        GTEST_SKIP() << "cannot make a " << c.name << " here (" << why << "): mknod needs root";
    struct stat before {};
    ASSERT_EQ(::lstat(output.c_str(), &before), 0);
    const RunResult r = runProgram(KESTRUM_BINARY, c.edit ? editArgs(output) : encodeArgs(output), "", hangLimit);
    EXPECT_EQ(r.out, "error the output is not a regular file\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    struct stat after {};
    ASSERT_EQ(::lstat(output.c_str(), &after), 0) << "the node is gone";
    EXPECT_EQ(after.st_mode & S_IFMT, c.type);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputIsNotARegularFile,
    testing::Values(NodeCase{"editDeviceNode", true, makeNullDevice, S_IFCHR},
                    NodeCase{"encodeDeviceNode", false, makeNullDevice, S_IFCHR},
                    NodeCase{"editFifo", true, makeFifo, S_IFIFO},
                    NodeCase{"encodeFifo", false, makeFifo, S_IFIFO},
                    NodeCase{"editSocket", true, makeSocket, S_IFSOCK},
                    NodeCase{"encodeSocket", false, makeSocket, S_IFSOCK}),
    [](const auto& test) { return test.param.name; });

// ---- a failure after the output was created ----

struct LateFailure {
    std::string name;
    bool edit;
    bool oldOutput;       // an old output stood at the path before the job
    long long sizeLimit;  // RLIMIT_FSIZE for the run, -1 for none
    bool cutSource;       // edit a corpus movie cut short in its media data
    std::string error;    // the whole error line
};

void PrintTo(const LateFailure& c, std::ostream* os) { *os << c.name; }

class FailureAfterTheOutputWasCreated : public SourceMovieTable<LateFailure> {};

TEST_P(FailureAfterTheOutputWasCreated, LeavesNothingAtTheOutputPath) {
    const LateFailure& c = GetParam();
    const std::string output = dir + (c.edit ? "/out.mp4" : "/out.mov");
    if (c.oldOutput) std::ofstream(output) << "an old output";
    std::vector<std::string> args;
    if (c.cutSource) {
        // The movie box comes first; the media data ends early.
        const movie_bytes::Bytes& whole = SourceMovies::get().bytes("mpeg4");
        const std::string source = dir + "/cut.mp4";
        movie_bytes::writeFile(source, movie_bytes::Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 6 / 10)));
        args = {"edit", source, output};
    } else if (c.edit) {
        args = {"edit", SourceMovies::get().path("long"), output};
    } else {
        args = {"encode", output, "--kind", "prores422", "--size", "320x240", "--synthetic", "40"};
    }
    const RunResult r = runProgram(KESTRUM_BINARY, args, "", hangLimit, c.sizeLimit);
    EXPECT_EQ(r.status, 1) << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.error) << r.out;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("error"); }), 1);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(output))) << "a partial output stays";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureAfterTheOutputWasCreated,
    testing::Values(
        LateFailure{"encodeFileSizeLimit", false, false, 100'000, false, "error cannot write the movie: file too large"},
        LateFailure{"encodeFileSizeLimitOverAnOldOutput", false, true, 100'000, false,
                    "error cannot write the movie: file too large"},
        LateFailure{"editFileSizeLimit", true, false, 100'000, false, "error cannot write the movie: file too large"},
        LateFailure{"editSourceCutShort", true, false, -1, true, "error the movie is cut short"},
        LateFailure{"editSourceCutShortOverAnOldOutput", true, true, -1, true, "error the movie is cut short"}),
    [](const auto& test) { return test.param.name; });

// ---- the host's stop signals ----

struct StopCase {
    std::string name;
    bool edit;
    int signal;
    std::string error;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedWhileRunning : public SourceMovieTable<StopCase> {};

TEST_P(StoppedWhileRunning, RemovesItsOutputAndSaysOneErrorLine) {
    const StopCase& c = GetParam();
    const std::string output = dir + (c.edit ? "/out.mp4" : "/out.mov");
    std::ofstream(output) << "an old output";
    const std::vector<std::string> args =
        c.edit ? std::vector<std::string>{"edit", SourceMovies::get().path("long"), output}
               : std::vector<std::string>{"encode", output, "--kind", "prores422", "--size", "96x64", "--synthetic", "1000000"};
    Child tool(KESTRUM_BINARY, args);
    // Well into writing: progress from edit, a tenth picture's count from encode.
    ASSERT_TRUE(tool.waitForLine([&](const std::string& l) { return c.edit ? l.starts_with("progress ") : l == "frames 30"; }));
    ASSERT_TRUE(fs::exists(output));
    tool.signal(c.signal);
    const RunResult r = tool.finish(hangLimit);
    EXPECT_EQ(r.status, 1) << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.error) << r.out;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("error"); }), 1);
    EXPECT_FALSE(hasLine(r.out, "done")) << r.out;
    EXPECT_EQ(r.err, "");
    // The old output went when the job began; the partial one went with the job.
    EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
}

INSTANTIATE_TEST_SUITE_P(Table, StoppedWhileRunning,
                         testing::Values(StopCase{"editSIGTERM", true, SIGTERM, "error stopped by signal SIGTERM"},
                                         StopCase{"editSIGINT", true, SIGINT, "error stopped by signal SIGINT"},
                                         StopCase{"editSIGHUP", true, SIGHUP, "error stopped by signal SIGHUP"},
                                         StopCase{"encodeSIGTERM", false, SIGTERM, "error stopped by signal SIGTERM"},
                                         StopCase{"encodeSIGINT", false, SIGINT, "error stopped by signal SIGINT"},
                                         StopCase{"encodeSIGHUP", false, SIGHUP, "error stopped by signal SIGHUP"}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
