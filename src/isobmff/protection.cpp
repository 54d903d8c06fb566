#include "isobmff/protection.h"

#include <algorithm>

#include "isobmff/box.h"
#include "isobmff/type_code.h"

namespace {

bool isProtectedEntryType(uint32_t type) {
    static constexpr uint32_t types[] = {typeCode("encv"), typeCode("enca"), typeCode("enct"), typeCode("encs")};
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// The scheme type of a 'sinf' payload: 'schm' holds version and flags, then the
// four-character scheme type. Only printable characters name a scheme: the text
// ends up in a message line.
std::string schemeOf(ByteView sinf) {
    const auto schm = child(sinf, "schm");
    if (!schm || !holds(*schm, 4, 4)) return {};
    const ByteView type = schm->subspan(4, 4);
    if (!std::all_of(type.begin(), type.end(), [](uint8_t c) { return c >= 0x21 && c <= 0x7E; })) return {};
    return std::string(type.begin(), type.end());
}

}  // namespace

std::optional<std::string> protectionScheme(const media::FormatDescription& description) {
    if (const media::Bytes* sinf = media::extensionAtom(description, "sinf")) return schemeOf(ByteView(*sinf));
    if (isProtectedEntryType(description.subtype)) return std::string();
    return std::nullopt;
}
