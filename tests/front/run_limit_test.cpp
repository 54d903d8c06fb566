// The test harness's own guard: a run that hangs is killed, with whatever it
// started, and the test sees what it printed.
#include <gtest/gtest.h>

#include "support/run.h"

namespace {

TEST(RunLimit, AHungRunIsKilledWithItsChildrenAndKeepsWhatItPrinted) {
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = runProgram("/bin/sh", {"-c", "echo before; sleep 30 & sleep 30; echo after"}, "",
                                   std::chrono::milliseconds(500));
    // The children went too: the one left in the background would hold the output
    // open for its whole 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(r.out, "before\n");
    EXPECT_EQ(r.status, 128 + 9);
    EXPECT_EQ(r.err, "[killed: still running after 500 ms]\n");
}

// ctest kills a test program that runs past its own limit and reports only the
// timeout: the harness's limit on each run must come first, so that a hung run
// fails its test with what it printed, under ctest as in a direct run.
TEST(RunLimit, ComesBeforeCtestsLimitOnTheWholeProgram) {
    EXPECT_LT(runTimeLimit, std::chrono::seconds(KESTRUM_CTEST_TIMEOUT));
}

}  // namespace
