#include "media/av/base/fault_hook.h"

#ifdef KESTRUM_FAULT_HOOK
#include <cstdlib>
#include <string>

namespace media::av {

bool injectedFault(std::string_view place, int64_t count) {
    const char* wanted = std::getenv("KESTRUM_WRITER_FAULT");
    if (!wanted) return false;
    const std::string_view text(wanted);
    const auto colon = text.find(':');
    if (text.substr(0, colon) != place) return false;
    if (colon == std::string_view::npos) return true;
    return std::to_string(count) == text.substr(colon + 1);
}

}  // namespace media::av
#endif
