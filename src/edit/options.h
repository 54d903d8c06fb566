#pragma once
// edit's command line: the two paths and the four numeric options.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct EditOptions {
    std::string source;
    std::string output;
    double longEdge = 4096;  // longest-edge limit in pixels; 0 or less: none
    double gop = 0.5;        // key-frame spacing in seconds
    double start = 0;        // trim start in seconds
    double seconds = 0;      // length kept in seconds; 0 or less: to the end
};

inline constexpr std::string_view editUsage =
    "usage: kestrum-media edit <in> <out.mp4> [--long 4096] [--gop 0.5] [--start s] [--seconds s]";

// The number after the first exact occurrence of name, anywhere in args (the paths
// included); fallback when the name is absent or last, or its value is not a number.
double opt(const std::vector<std::string>& args, std::string_view name, double fallback);

// The options, or none when the usage line is the answer (fewer than two
// arguments, or a path that begins with "--").
std::optional<EditOptions> parseEditOptions(const std::vector<std::string>& args);
