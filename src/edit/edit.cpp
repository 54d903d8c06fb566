#include "edit/edit.h"

#include "console.h"

void runEdit(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[0].starts_with("--") || args[1].starts_with("--"))
        fail("usage: kestrum-media edit <in> <out.mp4> [--long 4096] [--gop 0.5] [--start s] [--seconds s]");
    fail("editing is not available in this build");
}
