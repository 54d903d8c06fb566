#include "encode/encode.h"

#include <variant>

#include "console.h"
#include "encode/options.h"

void runEncode(const std::vector<std::string>& args) {
    auto parsed = parseEncodeOptions(args);
    if (auto* message = std::get_if<std::string>(&parsed)) fail(*message);
    fail("encoding is not available in this build");
}
