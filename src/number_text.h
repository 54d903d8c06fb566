#pragma once
// Numbers as the host writes them on the command line and in control lines.
#include <cstdint>
#include <optional>
#include <string_view>

// An optional "+" or "-", then one or more decimal digits and nothing else, within
// the range of the type. Anything else gives no answer.
std::optional<int64_t> parseInt64(std::string_view text);
std::optional<int32_t> parseInt32(std::string_view text);

// A floating-point number the way the C library reads it in the C locale (sign,
// decimal or hexadecimal digits, exponent, "inf", "nan"), consuming the whole text,
// with no leading blanks and no value beyond the double range.
std::optional<double> parseDouble(std::string_view text);
