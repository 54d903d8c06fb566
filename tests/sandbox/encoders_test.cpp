// The encoders inside the sandbox: they work as they would outside it, and keep to
// the cores the host started the job on. x265's worker threads move themselves
// onto every core of their NUMA node as they start, which the sandbox answers as
// done without doing it; before the encoders opened inside the sandbox, some of
// those moves came after it and were refused, and libnuma printed the refusals to
// standard error. x265 also counts each node's cores as it opens: if it cannot, it
// has no thread pool (8 threads instead of 23 here).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "kernel_support.h"
#include "support/file_text.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

// The cores each thread of process pid may run on, as the kernel lists them.
std::set<std::string> threadCores(pid_t pid) {
    std::set<std::string> cores;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::istringstream status(fileText(task.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            const size_t list = line.find_first_not_of(" \t", 18);
            if (line.starts_with("Cpus_allowed_list:") && list != std::string::npos) cores.insert(line.substr(list));
        }
    }
    return cores;
}

struct Watched {
    int status = -1;
    std::string out, err;
    std::set<std::string> cores;  // every list of cores any thread had while it ran
};

// Runs the tool on core alone, looking at its threads' cores every few
// milliseconds until it ends (killed after a minute: it has hung).
Watched runOnCore(int core, const std::vector<std::string>& args, const std::string& folder) {
    const std::string out = folder + "/out.txt", err = folder + "/err.txt";
    // Closed by the exec: the child is on its core from then on.
    int execed[2];
    if (::pipe2(execed, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || none < 0) _exit(126);
        ::dup2(none, 0), ::dup2(o, 1), ::dup2(e, 2);
        std::vector<char*> argv{const_cast<char*>(KESTRUM_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KESTRUM_BINARY, argv.data());
        _exit(127);
    }
    ::close(execed[1]);
    char ignored;
    while (::read(execed[0], &ignored, 1) > 0) {
    }
    ::close(execed[0]);
    Watched watched;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const auto seen = threadCores(pid);
        watched.cores.insert(seen.begin(), seen.end());
        if (::waitpid(pid, &watched.status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    watched.status = WIFEXITED(watched.status) ? WEXITSTATUS(watched.status) : 128 + WTERMSIG(watched.status);
    watched.out = fileText(out);
    watched.err = fileText(err);
    return watched;
}

struct Kind {
    const char* name;
    // x264 and the ProRes encoder write the same bytes however their threads run.
    // x265's bytes are not always the same from one run to the next (once in eight
    // sanitizer runs of the suite here; its own tracker has reports of runs that
    // differ), so for it the run itself is what is checked.
    bool sameBytesEveryRun;
};

class Encoders : public ::testing::TestWithParam<Kind> {};

TEST_P(Encoders, EveryThreadStaysOnTheCoreTheJobWasStartedOn) {
    if (const std::string missing = missingKernelSupport(); !missing.empty()) GTEST_SKIP() << missing;
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one core: a thread has nowhere else to go";
    int core = 0;
    while (!CPU_ISSET(core, &allowed)) ++core;

    const std::string folder = makeTempDir();
    const Watched run = runOnCore(core,
                                  {"encode", folder + "/movie.mov", "--kind", GetParam().name, "--size", "320x240",
                                   "--synthetic", "30"},
                                  folder);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with("done\n")) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.cores, std::set<std::string>{std::to_string(core)});
}

// The video stream's bytes, as ffmpeg copies them out of the movie.
std::string videoStream(const std::string& movie) {
    const RunResult copied = runShell("ffmpeg -v error -i '" + movie + "' -map 0:v:0 -c copy -f data -");
    EXPECT_EQ(copied.status, 0) << copied.err;
    return copied.out;
}

TEST_P(Encoders, TheEncoderWorksAsItDoesOutsideTheSandbox) {
    if (const std::string missing = missingKernelSupport(); !missing.empty()) GTEST_SKIP() << missing;
    const std::string folder = makeTempDir();
    std::string streams[2];
    for (const bool sandboxed : {true, false}) {
        const std::string movie = folder + (sandboxed ? "/inside.mov" : "/outside.mov");
        const RunResult run = runShell(std::string(sandboxed ? "" : "KESTRUM_MEDIA_NO_SANDBOX=1 ") + "'" +
                                       KESTRUM_BINARY + "' encode '" + movie + "' --kind " + GetParam().name +
                                       " --size 640x360 --synthetic 30 </dev/null");
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        streams[sandboxed] = videoStream(movie);
    }
    ASSERT_FALSE(streams[true].empty());
    if (GetParam().sameBytesEveryRun) {
        EXPECT_TRUE(streams[true] == streams[false]) << "the sandboxed encoder wrote other bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Encoders,
                         ::testing::Values(Kind{"hevc10", false}, Kind{"h264", true}, Kind{"prores422hq", true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
