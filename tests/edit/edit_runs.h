#pragma once
// What the edit tests outside the command's own suite share: running the tool's
// edit, making sources with ffmpeg, and what ffprobe says about a movie's packets
// and streams.
#include <cstdint>
#include <string>
#include <vector>

#include "support/run.h"

namespace edit_runs {

// The tool's edit with args after "edit".
RunResult runEdit(const std::vector<std::string>& args);

// Exactly one line, "error " and message, status 1 and nothing on standard error.
void expectError(const RunResult& r, const std::string& message);

// A successful edit: status 0, nothing on standard error, "done" last.
void expectDone(const RunResult& r);

// Runs ffmpeg with arguments (output path last), quietly; false when it failed.
bool makeMovie(const std::string& arguments);

struct PacketTime {
    int64_t pts = 0;
    int64_t duration = 0;
};
// ffprobe's packets of the selected stream ("a:0", "v:0"), in file order.
std::vector<PacketTime> packetTimes(const std::string& path, const std::string& selector);

// One field of the selected stream as ffprobe shows it ("color_primaries", "width");
// empty when ffprobe has no such stream or field.
std::string streamField(const std::string& path, const std::string& selector, const std::string& field);

std::string shellQuoted(const std::string& path);

}  // namespace edit_runs
