#pragma once
// The path a command writes its output to. What was there before is an old output
// and goes, before anything is written, so that a failed run never leaves an old
// file that passes for its result. Only a regular file is ever an old output: a
// folder, a device, a FIFO or a socket stays, and so does a file the job reads (the
// source movie, the frame ring, the sound file), however the path names it:
// through a link, a hard link or "..".
//
// The new output is created at once, by this run alone: exclusively and without
// following a link, so what the writer writes is the file made here, never one
// planted at the name. Until the command has said its final lines (succeed), a
// failure (an error line, a signal) removes that file again, and only that file:
// whatever has taken its name since stays.
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "file_handle.h"

struct JobInput {
    std::string path;
    std::string what;  // how the error line names it: "the source movie", "the ring file"
};

// Clears output and creates it afresh, open for reading and writing. The answer is
// the open file, or the one-line reason to end with when output is a folder, not a
// regular file, or one of inputs (compared by device and inode), or cannot be made.
// From here on, fail removes the created file.
std::variant<FileHandle, std::string> createOutput(const std::string& output, std::span<const JobInput> inputs);

// Whether the file createOutput made still stands at its path: 0 when it does,
// -1 when another file does, or the error looking met. Asked of the output's
// remover, which sees paths a sandboxed job no longer sees (empty_root.h).
int lookAtCreatedOutput();

// Removes the file createOutput made, if it still stands at its path; whatever
// took the name since stays. Safe to call from any thread, more than once.
void removeCreatedOutput();
