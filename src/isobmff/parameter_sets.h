#pragma once
// The transfer characteristics an H.264 or HEVC movie's sequence parameter set
// states in its VUI, for movies without a colour box; and the luma bit depth of an
// H.264 movie's avcC record.
#include <optional>

#include "isobmff/box.h"

// The transfer characteristics code in the first sequence parameter set of an avcC
// record's payload; absent when the record or the set says none or cannot be read.
std::optional<int> avcCTransfer(ByteView avcC);

// The same for an hvcC record's payload.
std::optional<int> hvcCTransfer(ByteView hvcC);

// The luma bit depth of an avcC record's payload: what its first sequence parameter
// set states (8 for the profiles below High, which state none); where that set
// cannot be read, the extension that records of the high profiles (100, 110, 122,
// 144, 244) may carry after their picture parameter sets. Absent when neither says.
std::optional<int> avcCLumaBitDepth(ByteView avcC);
