#pragma once
// The transfer characteristics an H.264 or HEVC movie's sequence parameter set
// states in its VUI, for movies without a colour box.
#include <optional>

#include "isobmff/box.h"

// The transfer characteristics code in the first sequence parameter set of an avcC
// record's payload; absent when the record or the set says none or cannot be read.
std::optional<int> avcCTransfer(ByteView avcC);

// The same for an hvcC record's payload.
std::optional<int> hvcCTransfer(ByteView hvcC);
