#include "console.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <unistd.h>

void say(std::string_view text) {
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

void fail(std::string_view message) {
    // Two threads can meet their failures at once (a refused picture and the sound
    // encoder stopping): the first one speaks and ends the process, the others wait
    // for that end, so the host reads exactly one error line.
    static std::atomic_flag failing = ATOMIC_FLAG_INIT;
    if (failing.test_and_set())
        while (true) ::pause();
    std::string line = "error ";
    line.append(message);
    for (char& c : line)
        if (c == '\n') c = ' ';
    say(line);
    // _exit, not exit: other threads may still be running and must not see the
    // process's static objects being torn down under them.
    ::_exit(1);
}

void succeed() {
    ::_exit(0);
}
