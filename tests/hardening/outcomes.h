#pragma once
// What an honest end of a run looks like to the host, checked with ffprobe and
// ffmpeg where a movie was written: one error line and status 1, or the command's
// closing lines and a movie that decodes to its end.
#include <string>
#include <vector>

#include "support/run.h"

namespace outcomes {

std::vector<std::string> linesOf(const std::string& text);
bool hasLine(const std::string& text, const std::string& line);
std::string quoted(const std::string& path);

// The pictures stored in the first video stream, counted by ffprobe; -1 when ffmpeg
// cannot decode the file to its end without an error.
long long storedPictures(const std::string& movie);

// Status 1 with exactly one line, "error " and a message, and nothing on standard error.
void expectOneErrorLine(const RunResult& r, const std::string& what);

// An edit that either failed with one error line, or said "done" with a frame count
// and left a movie with that many pictures, which ffmpeg decodes to its end. Never
// a signal, never a run killed for hanging.
void expectHonestEdit(const RunResult& r, const std::string& output, const std::string& what);

// A probe that printed one JSON object with the report's 20 keys, or one error line.
void expectOneProbeAnswer(const RunResult& r, const std::string& what);

}  // namespace outcomes
