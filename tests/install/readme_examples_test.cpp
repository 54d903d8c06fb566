// Every `$ kestrum-media ...` example of the README runs as written, in a scratch
// folder holding the movies it names, and prints what the README shows: the same
// lines, except the progress lines and elapsed times, which vary from run to run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Example {
    std::string command;               // as written after "$ "
    std::vector<std::string> shown;    // the lines the README shows after it
};

// The examples of the README: a line "$ kestrum-media ..." inside a fenced block,
// and the block's lines after it up to the next command or the fence.
std::vector<Example> readmeExamples() {
    std::ifstream in(std::string(KESTRUM_SOURCE_DIR) + "/README.md");
    std::vector<Example> examples;
    bool inBlock = false, inExample = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("```")) {
            inBlock = !inBlock;
            inExample = false;
        } else if (inBlock && line.starts_with("$ ")) {
            inExample = line.starts_with("$ kestrum-media ");
            if (inExample) examples.push_back({line.substr(2), {}});
        } else if (inExample) {
            examples.back().shown.push_back(line);
        }
    }
    return examples;
}

// The movies the examples read, made by ffmpeg so that each example prints what the
// README shows.
const std::map<std::string, std::string> movieRecipes = {
    // One second of 854x480 HEVC at 30 fps, tagged hev1, without sound.
    {"movie.mp4", "ffmpeg -v error -f lavfi -i testsrc2=size=854x480:rate=30 -t 1 -c:v libx265 -preset ultrafast "
                  "-x265-params log-level=none -tag:v hev1 movie.mp4"},
    // Over seven seconds of 2560x1440 PQ pictures at 30 fps: five seconds from the
    // second one on, at most 1920 wide, are 150 pictures of 1920x1080, tone-mapped.
    {"clip.mov", "ffmpeg -v error -f lavfi -i testsrc2=size=2560x1440:rate=30 -t 7.2 -c:v libx264 -preset ultrafast "
                 "-pix_fmt yuv420p -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc clip.mov"},
};

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The lines that do not change from run to run: no progress lines (nor the "..."
// standing for them), and elapsed seconds without their value.
std::vector<std::string> steadyLines(const std::vector<std::string>& all) {
    std::vector<std::string> out;
    for (const std::string& line : all) {
        if (line.starts_with("progress ") || line == "...") continue;
        out.push_back(line.starts_with("seconds ") ? "seconds" : line);
    }
    return out;
}

bool anyStartsWith(const std::vector<std::string>& all, const std::string& prefix) {
    return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

TEST(ReadmeExamples, ThereAreSome) {
    EXPECT_GE(readmeExamples().size(), 3u);
}

TEST(ReadmeExamples, RunAsWrittenAndPrintWhatTheReadmeShows) {
    for (const Example& example : readmeExamples()) {
        SCOPED_TRACE(example.command);
        const std::string folder = makeTempDir();
        // The movies the command reads are made first; one without a recipe shows up
        // as the tool's "no such file".
        for (const std::string& arg : words(example.command)) {
            const auto recipe = movieRecipes.find(arg);
            if (recipe == movieRecipes.end()) continue;
            const RunResult made = runShell("cd '" + folder + "' && " + recipe->second);
            ASSERT_EQ(made.status, 0) << made.err;
        }

        // As the README writes it, with the built tool first on the search path.
        const RunResult r = runShell("cd '" + folder + "' && PATH='" KESTRUM_BUILD_DIR "':\"$PATH\" " + example.command);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.err, "");
        const auto said = lines(r.out);
        if (example.shown.size() == 1 && example.shown[0].starts_with("{")) {
            EXPECT_EQ(json::parse(r.out, nullptr, false), json::parse(example.shown[0], nullptr, false)) << r.out;
            continue;
        }
        EXPECT_EQ(steadyLines(said), steadyLines(example.shown)) << r.out;
        EXPECT_EQ(anyStartsWith(said, "progress "), anyStartsWith(example.shown, "progress ")) << r.out;
    }
}

}  // namespace
