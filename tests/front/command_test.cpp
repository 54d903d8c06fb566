// The command front as the host meets it: the subcommand word, the version line,
// the usage line, and nothing ever on standard error.
#include <gtest/gtest.h>

#include "support/run.h"

namespace {

// The line feed belongs to the constant because each row's output is compared whole, so a missing
// or extra line fails.
const std::string usage = "error usage: kestrum-media encode|edit|probe|version (see main)\n";

struct FrontCase {
    std::vector<std::string> args;
    std::string out;
    int status;
};

// Googletest finds this by argument-dependent lookup and names a failing row with it. The brackets
// make an empty argument visible: {""} prints as [], while {} prints nothing.
void PrintTo(const FrontCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << '[' << a << ']';
}

class FrontTest : public testing::TestWithParam<FrontCase> {};

TEST_P(FrontTest, PrintsOneLineAndExits) {
    const auto& c = GetParam();
    const RunResult r = runTool(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
}

// The rows pin down how the first word is matched: case counts, an empty word is as unknown as a
// missing one, and version ignores whatever follows it. Once a subcommand is recognised, wrong
// arguments bring its own usage line instead of the general one.
INSTANTIATE_TEST_SUITE_P(Words, FrontTest, testing::Values(
    FrontCase{{}, usage, 1},
    FrontCase{{""}, usage, 1},
    FrontCase{{"version"}, "kestrum-media 1\n", 0},
    FrontCase{{"version", "--kind", "x", "more"}, "kestrum-media 1\n", 0},
    FrontCase{{"Version"}, usage, 1},
    FrontCase{{"VERSION"}, usage, 1},
    FrontCase{{"Encode", "out.mov"}, usage, 1},
    FrontCase{{"help"}, usage, 1},
    FrontCase{{"probe"}, "error usage: kestrum-media probe <file>\n", 1},
    FrontCase{{"edit", "in.mov"}, "error usage: kestrum-media edit <in> <out.mp4> [--long 4096] [--gop 0.5] [--start s] [--seconds s]\n", 1},
    FrontCase{{"edit", "--long", "100", "in.mov", "out.mp4"}, "error usage: kestrum-media edit <in> <out.mp4> [--long 4096] [--gop 0.5] [--start s] [--seconds s]\n", 1},
    FrontCase{{"encode"}, "error usage: kestrum-media encode <out.mov> --kind <kind> --size WxH --rate num/den\n", 1}));

}  // namespace
