#pragma once
// Protected sample entries: common encryption ('cenc', 'cbcs', 'cens', 'cbc1') and
// every other scheme carried by a protection scheme info box ('sinf'). Such samples
// cannot be decoded without their keys; the file says so in its sample entries
// before a single sample is read.
#include <optional>
#include <string>

#include "format_description.h"

// The scheme that protects the samples a description describes: the scheme type of
// its 'schm' box ("cenc", "cbcs", ...), or empty when the entry is protected but
// names no readable scheme. Absent when the samples are not protected: the entry is
// none of 'encv', 'enca', 'enct', 'encs' and carries no 'sinf'.
std::optional<std::string> protectionScheme(const media::FormatDescription& description);
