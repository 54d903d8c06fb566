// Feeds encode's option parser: the bytes as encode's arguments, NUL between them.
#include <cstddef>
#include <cstdint>

#include "arguments.h"
#include "encode/options.h"

// An accepted command line must describe a frame whose planes, each rowBytes times rows, add up to
// exactly frameBytes: planes of 100 by 10 and 100 by 5 need 1500, no more and no less.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parsed = parseEncodeOptions(argumentsOf(data, size));
    if (const auto* options = std::get_if<EncodeOptions>(&parsed)) {
        if (options->width < 1 || options->height < 1 || options->num < 1 || options->den < 1) __builtin_trap();
        int64_t total = 0;
        for (const Plane& plane : options->input.planes) total += plane.rowBytes * plane.rows;
        if (total != options->input.frameBytes) __builtin_trap();
    }
    return 0;
}
