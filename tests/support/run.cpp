#include "support/run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                     std::chrono::milliseconds limit, long long fileSizeLimit) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    ::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // A group of its own, so that a hung run is killed with whatever it started.
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (fileSizeLimit >= 0) {
            // An ignored signal stays ignored across exec.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit cap{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    setpgid(pid, pid);  // also here, so the group exists whichever runs first
    close(in[0]);
    close(out[1]);
    close(err[1]);
    RunResult result;
    size_t written = 0;
    int inFd = in[1];
    if (input.empty()) { close(inFd); inFd = -1; }
    bool outOpen = true, errOpen = true, killed = false;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (outOpen || errOpen) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            ::kill(-pid, SIGKILL);
            killed = true;
            if (inFd >= 0) { close(inFd); inFd = -1; }
        }
        const int wait = killed ? -1 : static_cast<int>(left.count());
        const int ready = poll(fds, inFd >= 0 ? 3 : 2, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;
        if (outOpen && fds[0].revents) {
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) outOpen = false; else result.out.append(buffer, static_cast<size_t>(n));
        }
        if (errOpen && fds[1].revents) {
            ssize_t n = read(err[0], buffer, sizeof buffer);
            if (n <= 0) errOpen = false; else result.err.append(buffer, static_cast<size_t>(n));
        }
        if (inFd >= 0 && fds[2].revents) {
            ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 || written == input.size()) { close(inFd); inFd = -1; }
        }
    }
    if (inFd >= 0) close(inFd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.peakKiB = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Standard error is where every test looks for "nothing": the note makes the
    // hang fail the test with what the run printed.
    if (killed) result.err += "[killed: still running after " + std::to_string(limit.count()) + " ms]\n";
    return result;
}

RunResult runTool(const std::vector<std::string>& args, const std::string& input) {
    return runProgram(KESTRUM_BINARY, args, input);
}

RunResult runShell(const std::string& commandLine) {
    return runProgram("/bin/sh", {"-c", commandLine});
}

namespace {

// Every folder made for a test is removed when the test program ends, whatever the
// test itself cleaned up. Only the process that made it removes it: forked children
// (death tests, console tests) share the list but must not take the folder away
// from under their parent.
struct TempDirs {
    std::mutex lock;
    std::vector<std::string> paths;
    pid_t owner = getpid();

    ~TempDirs() {
        if (getpid() != owner) return;
        std::error_code ignored;
        for (const auto& path : paths) std::filesystem::remove_all(path, ignored);
    }
};

TempDirs& tempDirs() {
    static TempDirs dirs;
    return dirs;
}

}  // namespace

std::string makeTempDir() {
    std::string pattern = "/tmp/kestrum-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    TempDirs& dirs = tempDirs();
    std::lock_guard guard(dirs.lock);
    dirs.paths.push_back(pattern);
    return pattern;
}
