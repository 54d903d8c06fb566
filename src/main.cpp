/*
 * Dispatches on the first argument, passing the arguments after it to the chosen command; a
 * missing or unknown word ends in the usage failure.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "process/console.h"
#include "process/inherited_descriptors.h"
#include "edit/edit.h"
#include "encode/encode.h"
#include "probe/probe.h"

namespace {
const std::string helperVersion = "1";
}

int main(int argc, char** argv) {
    // Before anything is opened: what the host left open is not the job's.
    closeInheritedDescriptors();
    const std::vector<std::string> args(argv, argv + argc);
    // Line buffered even into a pipe, so a reader gets each line as it ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const std::string word = args.size() >= 2 ? args[1] : std::string();
    // With no command word, min gives 1, not 2, so the range is empty instead of starting past the
    // end.
    const std::vector<std::string> commandArgs(args.begin() + std::min<size_t>(args.size(), 2), args.end());

    // A command must end the process itself: on return, control would fall through to the usage
    // failure.
    if (word == "encode") runEncode(commandArgs);
    if (word == "edit") runEdit(commandArgs);
    if (word == "probe") runProbe(commandArgs);
    if (word == "version") {
        say("kestrum-media " + helperVersion);
        succeed();
    }
    fail("usage: kestrum-media encode|edit|probe|version (see main)");
}
