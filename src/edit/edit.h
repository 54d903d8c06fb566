#pragma once
#include <string>
#include <vector>

// The edit command: re-encodes a movie into an H.264/AAC MP4 that browsers play.
// Never returns.
[[noreturn]] void runEdit(const std::vector<std::string>& args);
