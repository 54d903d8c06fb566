#pragma once
// Whether a movie's first sound track carries an edit list, read straight from
// the file's box tree.
#include <optional>
#include <string>

#include "file_handle.h"

struct SoundEdit {
    bool has;  // an "edts" holding an "elst", and an "mdhd" in the track's "mdia"
};

// Absent when the file cannot be read, has no usable movie box, has one above
// 512 MiB, or has no sound track.
std::optional<SoundEdit> isoSound(const FileHandle& file);
std::optional<SoundEdit> isoSound(const std::string& path);
