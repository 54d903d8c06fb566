#include "console.h"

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
    writeLine(line);
    // _exit, not exit: other threads may still be running and must not see the
    // process's static objects being torn down under them.
    ::_exit(1);
}

void succeed() {
    ::_exit(0);
}
