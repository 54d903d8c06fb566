/*
 * Runs the tool's edit, ffmpeg and ffprobe, and turns what they print into lines, JSON or raw
 * pictures that a test can compare. An edit's output is split into progress and report lines,
 * while the untouched run stays beside them for checks of status and standard error.
 */
#include "edit/editing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

using nlohmann::json;

std::vector<std::string> linesOf(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

void expectError(const RunResult& r, const std::string& message) {
    // The whole output is compared, so even a progress line before the error fails.
    EXPECT_EQ(r.out, "error " + message + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

std::vector<std::string> lumaPictures(const std::string& movie, int width, int height) {
    // -copyts keeps negative times, so gte(t,0) can drop the pictures before zero; passthrough
    // neither repeats nor drops frames to even out the rate.
    const RunResult r = runShell("ffmpeg -v error -copyts -i " + shellQuoted(movie) + " -map 0:v:0 -vf \"select=gte(t\\,0),scale=" +
                                 std::to_string(width) + ":" + std::to_string(height) +
                                 "\" -fps_mode passthrough -f rawvideo -pix_fmt gray -");
    std::vector<std::string> pictures;
    // Gray is one byte per pixel: 640x360 gives 230400 bytes a picture. An incomplete last picture
    // is left out.
    const size_t size = static_cast<size_t>(width) * height;
    for (size_t at = 0; at + size <= r.out.size(); at += size) pictures.push_back(r.out.substr(at, size));
    return pictures;
}

Edited edit(const std::vector<std::string>& args) {
    Edited e;
    std::vector<std::string> full{"edit"};
    full.insert(full.end(), args.begin(), args.end());
    e.run = runTool(full);
    for (const auto& line : linesOf(e.run.out)) (line.starts_with("progress ") ? e.progress : e.report).push_back(line);
    return e;
}

json ffprobe(const std::string& what, const std::string& path) {
    const RunResult r = runShell("ffprobe -v error -of json " + what + " '" + path + "'");
    // An empty object lets callers' value() lookups fall back to their defaults.
    if (r.status != 0) return json::object();
    return json::parse(r.out, nullptr, false);
}

// The first stream of that type wins.
json stream(const std::string& path, const std::string& type) {
    const json streams = ffprobe("-show_streams", path);
    for (const auto& s : streams.value("streams", json::array()))
        if (s.value("codec_type", "") == type) return s;
    return json::object();
}

std::string touch(const std::string& path, const std::string& content) {
    std::ofstream(path) << content;
    return path;
}

std::string bytesOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
