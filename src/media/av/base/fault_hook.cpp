/*
 * Reports a fault at the place, and optionally the count, named in an environment variable, and
 * can swap a symbolic link in at a path.
 */
#include "media/av/base/fault_hook.h"

#ifdef KESTRUM_FAULT_HOOK
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace media::av {

bool injectedFault(std::string_view place, int64_t count) {
    const char* wanted = std::getenv("KESTRUM_WRITER_FAULT");
    if (!wanted) return false;
    const std::string_view text(wanted);
    const auto colon = text.find(':');
    if (text.substr(0, colon) != place) return false;
    // A bare place matches every count; "open:3" matches only count 3, compared as text, so
    // "open:03" never matches.
    if (colon == std::string_view::npos) return true;
    return std::to_string(count) == text.substr(colon + 1);
}

void plantLinkAt(const std::string& path) {
    const std::string beside = path + ".link";
    ::unlink(beside.c_str());
    // The rename swaps the link in at once: the name never stands empty.
    if (::symlink((path + ".planted").c_str(), beside.c_str()) == 0) std::rename(beside.c_str(), path.c_str());
}

}  // namespace media::av
#endif
