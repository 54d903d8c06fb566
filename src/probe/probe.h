#pragma once
#include <string>
#include <vector>

// The probe command: prints one JSON line of facts about a movie. Never returns.
[[noreturn]] void runProbe(const std::vector<std::string>& args);
