#pragma once
// A platform error's description, or the caller's own fallback when it gives none.
#include <optional>
#include <string>
#include <string_view>

namespace media {

inline std::string describedOr(const std::optional<std::string>& error, std::string_view fallback) {
    return error && !error->empty() ? *error : std::string(fallback);
}

}  // namespace media
