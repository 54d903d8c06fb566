#pragma once
// Clearing the path a command writes its output to. What was there before is an
// old output and goes, before anything is written, so that a failed run never
// leaves an old file that passes for its result. Two things are never old outputs:
// a folder, and a file the job reads (the source movie, the frame ring, the sound
// file), however the path names it: through a link, a hard link or "..".
#include <optional>
#include <span>
#include <string>

struct JobInput {
    std::string path;
    std::string what;  // how the error line names it: "the source movie", "the ring file"
};

// Removes whatever file is at output, unless it is a folder or one of inputs
// (compared by device and inode): then nothing is removed and the answer is the
// one-line reason to end with.
std::optional<std::string> clearOutput(const std::string& output, std::span<const JobInput> inputs);
