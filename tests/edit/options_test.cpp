// edit's command line: the usage rule and how each option falls back.
#include <gtest/gtest.h>

#include <cmath>

#include "edit/options.h"

namespace {

using Args = std::vector<std::string>;

// Paths are taken by position: the options-first row fails although two good paths follow, since
// its first argument starts with dashes. The last row fails because an option name cannot stand in
// for the output.
TEST(EditUsage, NeedsTwoPathsThatAreNotOptions) {
    for (const Args& args : {Args{}, Args{"in.mov"}, Args{"--long", "100", "in.mov", "out.mp4"}, Args{"in.mov", "--out"}})
        EXPECT_FALSE(parseEditOptions(args)) << testing::PrintToString(args);
    const auto options = parseEditOptions({"in.mov", "out.mp4"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->source, "in.mov");
    EXPECT_EQ(options->output, "out.mp4");
}

struct OptCase {
    Args args;
    std::string name;
    double expected;
};

void PrintTo(const OptCase& c, std::ostream* os) { *os << testing::PrintToString(c.args) << " " << c.name; }

class EditOpt : public testing::TestWithParam<OptCase> {};

TEST_P(EditOpt, ReadsTheFirstOccurrenceOrKeepsTheDefault) {
    const auto& c = GetParam();
    const auto options = parseEditOptions(c.args);
    ASSERT_TRUE(options);
    // Names no branch lists fall through to seconds, so a row for a new option needs a branch here
    // or it compares the wrong field.
    const double value = c.name == "--long"  ? options->longEdge
                         : c.name == "--gop" ? options->gop
                         : c.name == "--start" ? options->start
                                               : options->seconds;
    // NaN compares unequal even to itself, so a row expecting it cannot go through EXPECT_EQ.
    if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(value));
    else EXPECT_EQ(value, c.expected);
}

const Args paths{"in.mov", "out.mp4"};
// Works on a copy of the two paths and appends after them, so a row can only fail on its option,
// never on the usage rule.
Args with(std::initializer_list<std::string> more) {
    Args args = paths;
    args.insert(args.end(), more);
    return args;
}

// In the "--start", "--seconds", "5" rows the text after --start is no number, so start stays 0,
// yet --seconds is still found and reads 5. 0x1p3 is 1 × 2³ = 8. Infinity and NaN count as numbers
// and replace the default, so the planning code has to cope with them.
INSTANTIATE_TEST_SUITE_P(Table, EditOpt, testing::Values(
    OptCase{paths, "--long", 4096}, OptCase{paths, "--gop", 0.5}, OptCase{paths, "--start", 0}, OptCase{paths, "--seconds", 0},
    OptCase{with({"--long"}), "--long", 4096},                       // the name is last
    OptCase{with({"--gop", "fast"}), "--gop", 0.5},                  // not a number
    OptCase{with({"--long", "720", "--long", "1080"}), "--long", 720},  // the first one wins
    OptCase{with({"--start", "--seconds", "5"}), "--start", 0},      // the value is the next name
    OptCase{with({"--start", "--seconds", "5"}), "--seconds", 5},
    OptCase{with({"--start", " 5"}), "--start", 0},                  // leading blank
    OptCase{with({"--start", "5 "}), "--start", 0},                  // text left over
    OptCase{with({"--start", "1e999"}), "--start", 0},               // beyond the double range
    OptCase{with({"--start", "0x1p3"}), "--start", 8},               // hexadecimal, as the C library reads it
    OptCase{with({"--long", "-inf"}), "--long", -INFINITY},
    OptCase{with({"--gop", "nan"}), "--gop", NAN},
    OptCase{with({"--seconds", "+2.5"}), "--seconds", 2.5}));

}  // namespace
