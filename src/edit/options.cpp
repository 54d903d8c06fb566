/*
 * Takes the first two arguments as paths, then looks up each numeric option by name over the whole
 * list, so the options may come in any order.
 */
#include "edit/options.h"

#include <algorithm>

#include "number_text.h"

double opt(const std::vector<std::string>& args, std::string_view name, double fallback) {
    const auto found = std::find(args.begin(), args.end(), name);
    if (found == args.end() || found + 1 == args.end()) return fallback;
    return parseDouble(*(found + 1)).value_or(fallback);
}

std::optional<EditOptions> parseEditOptions(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[0].starts_with("--") || args[1].starts_with("--")) return std::nullopt;
    EditOptions options;
    options.source = args[0];
    options.output = args[1];
    // Each default is handed in as its own fallback, so "--gop" as the last argument leaves 0.5.
    options.longEdge = opt(args, "--long", options.longEdge);
    options.gop = opt(args, "--gop", options.gop);
    options.start = opt(args, "--start", options.start);
    options.seconds = opt(args, "--seconds", options.seconds);
    return options;
}
