#pragma once
// Declaring alpha in a finished ProRes 4444 movie: the depth field of its
// "ap4h"/"ap4x" sample entries goes from 24 to 32, in place.
#include <string>

#include "file_handle.h"

// True when at least one ProRes 4444 sample entry now has depth 32 (set here or
// already so); false otherwise and on any failure. Writes two bytes per patched
// entry and nothing else; the file keeps its length.
bool markAlpha(const FileHandle& file);
bool markAlpha(const std::string& path);
