// say and fail, run in a child process so that fail's exit can be observed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "process/console.h"

namespace {

// Runs body in a child whose standard output is a pipe; returns what it wrote and
// its exit status.
std::pair<std::string, int> inChild(void (*body)()) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        body();
        // Reached only if body returns, so status 0 means nothing in it exited first; _exit skips
        // the exit handlers and stdio buffers inherited from the parent.
        _exit(0);
    }
    // While the parent holds this write end open, read never reports end of file and the loop
    // below would hang.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after draining the pipe, since a child blocked on a full pipe would never
    // exit.
    waitpid(pid, &status, 0);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Console, FailFlattensLineFeedsAndExitsWithOne) {
    auto [out, status] = inChild([] { fail("two\nwords"); });
    EXPECT_EQ(out, "error two words\n");
    EXPECT_EQ(status, 1);
}

TEST(Console, FailFromManyThreadsAtOnceSaysOneErrorLine) {
    for (int round = 0; round < 20; ++round) {
        auto [out, status] = inChild([] {
            std::vector<std::thread> threads;
            std::atomic<bool> go{false};
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&go, i] {
                    // Threads spin until all eight exist, so that their fail calls overlap as
                    // closely as possible.
                    while (!go) {}
                    fail("thread " + std::to_string(i));
                });
            go = true;
            for (auto& thread : threads) thread.join();
        });
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        // Any thread may win, so the number is left unchecked.
        EXPECT_TRUE(out.starts_with("error thread ")) << out;
        EXPECT_EQ(status, 1);
    }
}

TEST(Console, SayKeepsInnerLineFeedsAndAddsOne) {
    auto [out, status] = inChild([] { say("a\nb"); });
    EXPECT_EQ(out, "a\nb\n");
    EXPECT_EQ(status, 0);
}

TEST(Console, SayWritesALongLineWhole) {
    // Longer than a default Linux pipe holds (64 KiB), so the child depends on the parent reading
    // meanwhile.
    auto [out, status] = inChild([] { say(std::string(200000, 'x')); });
    EXPECT_EQ(out, std::string(200000, 'x') + "\n");
}

}  // namespace
