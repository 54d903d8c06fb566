// A program run the test talks to while it runs (see child.h).
#include "hardening/child.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

Child::Child(const std::string& program, const std::vector<std::string>& args) {
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec drops the original descriptors in the new program, while the dup2 copies on 0,
    // 1 and 2 stay open. A child that kept the write end of its own input would never see that
    // input end.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe");
    ::signal(SIGPIPE, SIG_IGN);
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // The child leads its own process group, so a kill on -pid also reaches what it started.
        // Parent and child both make this call, so the group exists whichever runs first.
        setpgid(0, 0);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        // Reached only when execvp fails; finish then reports status 127.
        _exit(127);
    }
    setpgid(pid, pid);
    // With the parent's copies of the write ends closed, end of file arrives once the child and
    // its descendants have closed theirs.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    in = inPipe[1];
    outFd = outPipe[0];
    errFd = errPipe[0];
}

Child::~Child() {
    // After finish the process has been reaped and its number may belong to another, so it must
    // not be signalled again.
    if (!finished) {
        ::kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (int fd : {in, outFd, errFd})
        if (fd >= 0) close(fd);
}

void Child::pump(int wait) {
    // A closed stream has descriptor -1, which poll skips and leaves with no events.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (poll(fds, 2, wait) <= 0) return;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? outFd : errFd;
        // Any event leads to a read, not just POLLIN: a hangup without data must be read to notice
        // the end of file.
        if (fd < 0 || !fds[i].revents) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            close(fd);
            fd = -1;
        } else {
            (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        }
    }
}

bool Child::send(std::string_view text) {
    while (!text.empty()) {
        if (in < 0) return false;
        pollfd fd{in, POLLOUT, 0};
        if (poll(&fd, 1, 100) <= 0) {
            pump(0);  // the child may wait for its output to be read
            continue;
        }
        const ssize_t n = write(in, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // SIGPIPE is ignored, so a child that has closed its input shows up here as a failed
        // write.
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void Child::closeInput() {
    if (in >= 0) close(in);
    in = -1;
}

// Only complete lines are offered to want, and seen moves past rejected ones too, so a later wait
// never returns to them. With "took 0\ntook 1\n", accepting the first line leaves seen at 7, where
// the second begins.
bool Child::waitForLine(const std::function<bool(const std::string&)>& want, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        for (size_t end; (end = result.out.find('\n', seen)) != std::string::npos; seen = end + 1)
            if (want(result.out.substr(seen, end - seen))) {
                seen = end + 1;
                return true;
            }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (outFd < 0 && errFd < 0)) return false;
        if (outFd < 0) return false;
        pump(static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

// Goes to the child alone, not to its group as the kills do.
void Child::signal(int number) { ::kill(pid, number); }

int Child::openDescriptors() const {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

RunResult Child::finish(std::chrono::milliseconds limit) {
    closeInput();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    // The loop ends when both streams close, not when the child exits, so a background process
    // holding the output keeps it going until the limit.
    while (outFd >= 0 || errFd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
        pump(killed ? 1000 : static_cast<int>(std::min<long long>(left.count(), 100)));
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    finished = true;
    // Death by signal is reported as shells do: SIGKILL gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peakKiB = usage.ru_maxrss;
    if (killed) result.err += "[killed: still running after " + std::to_string(limit.count()) + " ms]\n";
    return result;
}
