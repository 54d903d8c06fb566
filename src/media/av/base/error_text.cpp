#include "media/av/base/error_text.h"

#include <cctype>

extern "C" {
#include <libavutil/error.h>
}

namespace media::av {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string result(text);
    // Messages begin in lower case; the library's texts begin with a capital.
    if (!result.empty() && result.size() > 1 && std::islower(static_cast<unsigned char>(result[1])))
        result[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(result[0])));
    return result;
}

std::string errorText(const std::string& what, int code) { return what + ": " + errorText(code); }

}  // namespace media::av
