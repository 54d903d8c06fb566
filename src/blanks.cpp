/*
 * Strips blanks from both ends of a text by asking, again and again, for the byte length of one
 * blank at that end, until the answer is zero.
 */
#include "blanks.h"

namespace {

constexpr std::string_view blanks[] = {
    " ", "\t", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};

size_t blankAtStart(std::string_view text) {
    for (std::string_view blank : blanks)
        if (text.starts_with(blank)) return blank.size();
    return 0;
}

size_t blankAtEnd(std::string_view text) {
    for (std::string_view blank : blanks)
        if (text.ends_with(blank)) return blank.size();
    return 0;
}

}  // namespace

// No table entry is empty, so each pass shortens text and both loops end.
std::string_view trimBlanks(std::string_view text) {
    while (size_t n = blankAtStart(text)) text.remove_prefix(n);
    while (size_t n = blankAtEnd(text)) text.remove_suffix(n);
    return text;
}
