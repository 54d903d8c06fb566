// Feeds edit's option parser: the bytes as edit's arguments, NUL between them.
#include <cstddef>
#include <cstdint>

#include "arguments.h"
#include "edit/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto args = argumentsOf(data, size);
    const auto options = parseEditOptions(args);
    if (options && (options->source != args[0] || options->output != args[1])) __builtin_trap();
    return 0;
}
