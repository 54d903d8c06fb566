#pragma once
// Runs a program the way the host does: arguments, standard input, standard output
// lines and exit status. Standard error is captured separately so tests can check
// that nothing ever goes there.
#include <chrono>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    long peakKiB = 0;  // the child's peak resident set size, as wait4 reports it
};

// Longer than any run a test makes, even under the sanitizers: a run that takes this
// long has hung.
inline constexpr std::chrono::milliseconds runTimeLimit{240'000};

// Runs program with args; input is written to its standard input, then closed. A run
// still going after limit is killed with everything it started, and says so on its
// standard error (where every test expects nothing), so the hang fails the test
// with what the run printed, in a direct run of a test program too.
// fileSizeLimit (bytes, when 0 or more) caps every file the child writes, as a full
// disk would: SIGXFSZ is ignored in the child, so a write past it fails with EFBIG
// instead of killing the process.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input = "", std::chrono::milliseconds limit = runTimeLimit,
                     long long fileSizeLimit = -1);

// Runs the built kestrum-media binary.
RunResult runTool(const std::vector<std::string>& args, const std::string& input = "");

// Runs a shell command line (for ffprobe and ffmpeg checks); returns its output.
RunResult runShell(const std::string& commandLine);

// A fresh empty directory for one test; removed when the test program ends.
std::string makeTempDir();
