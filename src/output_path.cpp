#include "output_path.h"

#include <sys/stat.h>

#include <unistd.h>

std::optional<std::string> clearOutput(const std::string& output, std::span<const JobInput> inputs) {
    // stat follows links: a link to the source, or to a folder, is refused as what
    // it points to.
    struct stat there {};
    if (::stat(output.c_str(), &there) != 0) {
        // Nothing there, or a dangling link, which goes like any old output.
        ::unlink(output.c_str());
        return std::nullopt;
    }
    if (S_ISDIR(there.st_mode)) return std::string("the output is a folder");
    for (const JobInput& input : inputs) {
        struct stat read {};
        if (::stat(input.path.c_str(), &read) == 0 && read.st_dev == there.st_dev && read.st_ino == there.st_ino)
            return "the output would replace " + input.what;
    }
    // unlink never takes a folder, even one put there since the stat. An error (no
    // permission) is left for the writer to report when it creates the file.
    ::unlink(output.c_str());
    return std::nullopt;
}
