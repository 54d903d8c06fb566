#include "process/console.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Lines go out one at a time, and once a thread fails none follows its error line:
// failing holds the lock until the process is gone, so a second failure or a
// progress line from another thread waits for an exit that never lets it out.
std::mutex& consoleLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<void (*)()> failCleanup{nullptr};

void writeLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    // One write hands the whole line to the descriptor; the loop only matters when
    // the kernel takes part of a very long line (a pipe takes up to PIPE_BUF at once).
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(1, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace

void say(std::string_view text) {
    std::lock_guard lock(consoleLock());
    writeLine(text);
}

void fail(std::string_view message) {
    std::string line = "error ";
    line.append(message);
    for (char& c : line)
        if (c == '\n') c = ' ';
    consoleLock().lock();  // never let go: the process ends here
    // Under the lock: once succeed holds it, the run has finished and nothing of it
    // may be undone; and the host that reads the error line finds the cleanup done.
    if (auto cleanup = failCleanup.load()) cleanup();
    writeLine(line);
    // _exit, not exit: other threads may still be running and must not see the
    // process's static objects being torn down under them.
    ::_exit(1);
}

void succeed(std::span<const std::string> finalLines) {
    consoleLock().lock();  // never let go: a failure from now on waits for the exit
    for (const std::string& line : finalLines) writeLine(line);
    ::_exit(0);
}

void setFailCleanup(void (*cleanup)()) {
    failCleanup.store(cleanup);
}
