// What an honest end of a run looks like (see outcomes.h).
#include "hardening/outcomes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

namespace outcomes {

// A last line without a line feed counts too, and a closing line feed adds no empty line: "a\nb"
// and "a\nb\n" both give two lines. Empty text gives none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Compares whole lines, so "done" is not found in "done 3".
bool hasLine(const std::string& text, const std::string& line) {
    const auto lines = linesOf(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

long long storedPictures(const std::string& movie) {
    // -xerror: the first damaged packet or picture ends the decode with a failure.
    const RunResult decoded = runShell("ffmpeg -nostdin -v error -xerror -i " + quoted(movie) + " -map 0:v:0 -f null -");
    // Any output fails the file, even with status 0, because at this log level ffmpeg prints
    // nothing but errors.
    if (decoded.status != 0 || !decoded.err.empty() || !decoded.out.empty()) return -1;
    // Packets, not shown pictures: pictures before the timeline's start (when the
    // sound's first sample came first) are stored but cut by the edit list.
    const RunResult counted = runShell("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                       "stream=nb_read_packets -of csv=p=0 " + quoted(movie));
    if (counted.status != 0 || !counted.err.empty()) return -1;
    try {
        // Reading stops at the line feed after the number, so "60\n" gives 60. Text that does not
        // begin with a number throws and ends as -1.
        return std::stoll(counted.out);
    } catch (...) {
        return -1;
    }
}

void expectOneErrorLine(const RunResult& r, const std::string& what) {
    EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
    const auto lines = linesOf(r.out);
    // Guards lines[0] below. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(lines.size(), 1u) << what << "\n" << r.out;
    // "error " is six characters, so a longer line is one that carries a message.
    EXPECT_TRUE(lines[0].starts_with("error ") && lines[0].size() > 6) << what << "\n" << r.out;
    EXPECT_EQ(r.err, "") << what;
}

void expectHonestEdit(const RunResult& r, const std::string& output, const std::string& what) {
    EXPECT_EQ(r.err, "") << what;
    ASSERT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status << "\n" << r.out << r.err;
    std::vector<std::string> closing;
    // Progress lines may come in any number, so they are dropped before the closing lines are
    // counted.
    for (const auto& line : linesOf(r.out))
        if (!line.starts_with("progress ")) closing.push_back(line);
    if (r.status == 1) {
        ASSERT_EQ(closing.size(), 1u) << what << "\n" << r.out;
        EXPECT_TRUE(closing[0].starts_with("error ") && closing[0].size() > 6) << what << "\n" << r.out;
        return;
    }
    // Of the five lines only the first, "frames N", and the last, "done", have their text checked.
    // The count must hold before closing[0] is read.
    ASSERT_EQ(closing.size(), 5u) << what << "\n" << r.out;
    EXPECT_EQ(closing.back(), "done") << what;
    ASSERT_TRUE(closing[0].starts_with("frames ")) << what << "\n" << r.out;
    // Skips the seven characters of "frames ", so "frames 60" gives 60.
    const long long frames = std::stoll(closing[0].substr(7));
    EXPECT_GE(frames, 1) << what;
    // The movie holds every picture the report counts, and each decodes.
    EXPECT_EQ(storedPictures(output), frames) << what << ": the movie said done does not decode to its end";
}

void expectOneProbeAnswer(const RunResult& r, const std::string& what) {
    EXPECT_EQ(r.err, "") << what;
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 1u) << what << ": status " << r.status << "\n" << r.out;
    if (r.status == 1) {
        EXPECT_TRUE(lines[0].starts_with("error ") && lines[0].size() > 6) << what << "\n" << r.out;
        return;
    }
    ASSERT_EQ(r.status, 0) << what << ": status " << r.status << "\n" << r.out;
    // With exceptions off, bad JSON comes back as a discarded value, which is no object, so the
    // next check fails with the output shown instead of a throw.
    const auto report = nlohmann::json::parse(lines[0], nullptr, false);
    ASSERT_TRUE(report.is_object()) << what << "\n" << r.out;
    // Only the number of keys is compared, so a key added to the report or taken from it must
    // change this number too.
    EXPECT_EQ(report.size(), 20u) << what << "\n" << r.out;
}

}  // namespace outcomes
