// encode's output path never takes what the job reads, nor a folder: the ring
// file and the sound file stay as they were, and the answer is one error line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/run.h"

namespace {

namespace fs = std::filesystem;

// Runs the tool with an output path that is also one of its inputs, or an existing folder, then
// checks both the answer and what is left on disk. touch prepares the files, and its temporary
// stream closes at the end of the statement, so the content is complete before the tool starts.
// expectError checks the answer, and bytesOf reads a file back for comparison.
std::string touch(const std::string& path, const std::string& content) {
    std::ofstream(path) << content;
    return path;
}

// A file that cannot be opened reads as an empty string, so a deleted input fails the comparison
// just as a truncated one does.
std::string bytesOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void expectError(const RunResult& r, const std::string& message) {
    EXPECT_EQ(r.out, "error " + message + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

struct EncodeInputCase {
    std::string option;   // the input the output names
    std::string message;
};

void PrintTo(const EncodeInputCase& c, std::ostream* os) { *os << c.option; }

class EncodeOutputNamesAnInput : public testing::TestWithParam<EncodeInputCase> {};

TEST_P(EncodeOutputNamesAnInput, IsRefusedAndTheInputStays) {
    const std::string dir = makeTempDir();
    const std::string input = touch(dir + "/input.raw", std::string(4096, '\x7f'));
    const std::string other = touch(dir + "/other.raw", std::string(4096, '\x7f'));
    std::vector<std::string> args{"encode", input, "--kind", "h264", "--size", "16x16", "--rate", "30/1"};
    for (const std::string option : {"--ring", "--sound"}) {
        args.push_back(option);
        // Both options are given in each case and only the one under test names the output, so the
        // message shows which input was matched.
        args.push_back(option == GetParam().option ? input : other);
    }
    expectError(runTool(args), GetParam().message);
    EXPECT_EQ(bytesOf(input), std::string(4096, '\x7f'));
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeOutputNamesAnInput, testing::Values(
    EncodeInputCase{"--ring", "the output would replace the ring file"},
    EncodeInputCase{"--sound", "the output would replace the sound file"}));

// The folder is empty, so even a plain remove could delete it; that is why its existence is
// checked afterwards. --synthetic names no file, which leaves the folder as the only path in the
// command.
TEST(EncodeOutput, AFolderIsRefusedAndStays) {
    const std::string dir = makeTempDir();
    fs::create_directory(dir + "/out.mov");
    expectError(runTool({"encode", dir + "/out.mov", "--kind", "h264", "--size", "16x16", "--rate", "30/1",
                         "--synthetic", "2"}),
                "the output is a folder");
    EXPECT_TRUE(fs::is_directory(dir + "/out.mov"));
}

}  // namespace
