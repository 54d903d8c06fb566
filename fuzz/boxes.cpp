// Feeds the box lister: the bytes as a buffer of boxes, listed and walked down to
// every level, with the path lookups and UTF-8 decoding of the types on the way.
#include <cstddef>
#include <cstdint>

#include "isobmff/box.h"

namespace {

constexpr int deepest = 64;  // deeper than any real movie nests its boxes

void walk(ByteView payload, int depth) {
    if (depth > deepest) return;
    for (const Box& box : childrenOf(payload)) {
        if (box.from < 0 || box.to > sizeOf(payload) || box.from > box.to) __builtin_trap();
        walk(payloadOf(payload, box), depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView bytes(data, size);
    walk(bytes, 0);
    // A range given by the input itself, as the readers pass ranges found in a file.
    if (size >= 16) {
        const auto from = static_cast<int64_t>(be(bytes, 0, 8) >> 32);
        const auto to = static_cast<int64_t>(be(bytes, 8, 8) >> 32);
        for (const Box& box : boxes(bytes, from, to))
            if (box.from < from || box.to > to || box.from > box.to) __builtin_trap();
        (void)boxHeader(bytes.subspan(0, 16), from, to);
    }
    (void)descend(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stsd"});
    (void)child(bytes, "moov");
    (void)decodeUTF8(bytes);
    return 0;
}
