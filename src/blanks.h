#pragma once
// Blanks as the host's lines and the movie formats' codes carry them: the tab and
// the Unicode space separators (general category Zs), in UTF-8.
#include <string_view>

// text without the blanks at both ends. Works on any bytes: only whole UTF-8
// sequences of blanks are removed.
std::string_view trimBlanks(std::string_view text);
