#include "probe/probe.h"

#include "console.h"

void runProbe(const std::vector<std::string>& args) {
    if (args.empty()) fail("usage: kestrum-media probe <file>");
    fail("probing is not available in this build");
}
