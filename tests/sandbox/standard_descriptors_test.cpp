// A host that starts the job with a standard descriptor closed: the next file the
// job opens would take that number, and the sandbox lets nothing be written to
// standard input or standard error. The job fills the gap before it opens
// anything, so its output is a file of its own number and the movie comes out whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel_support.h"
#include "support/file_text.h"
#include "support/run.h"

namespace {

struct Closed {
    const char* name;
    std::vector<int> descriptors;
};

void PrintTo(const Closed& c, std::ostream* out) { *out << c.name; }

class StandardDescriptorClosed : public ::testing::TestWithParam<Closed> {};

TEST_P(StandardDescriptorClosed, TheMovieIsWrittenWhole) {
    if (const std::string missing = missingKernelSupport(); !missing.empty()) GTEST_SKIP() << missing;
    const std::string folder = makeTempDir();
    const std::string movie = folder + "/movie.mov", out = folder + "/out.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || ::dup2(o, 1) != 1) ::_exit(126);
        ::close(o);
        for (const int fd : GetParam().descriptors) ::close(fd);
        ::execl(KESTRUM_BINARY, KESTRUM_BINARY, "encode", movie.c_str(), "--kind", "h264", "--size", "96x64",
                "--synthetic", "4", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string said = fileText(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_TRUE(said.ends_with("done\n")) << said;
    const RunResult frames = runShell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 '" + movie + "'");
    EXPECT_EQ(frames.out, "4\n") << frames.err;
}

INSTANTIATE_TEST_SUITE_P(Table, StandardDescriptorClosed,
                         ::testing::Values(Closed{"input", {0}}, Closed{"error", {2}}, Closed{"input_and_error", {0, 2}}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
