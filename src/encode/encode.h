#pragma once
#include <string>
#include <vector>

// The encode command: raw pictures (and raw float sound) into a QuickTime movie.
// Never returns.
[[noreturn]] void runEncode(const std::vector<std::string>& args);
