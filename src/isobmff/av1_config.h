#pragma once
// What an AV1 movie's configuration record (av1C) says of its pictures: the bit depth
// of its fixed fields, and the transfer characteristics of the sequence header among
// its configuration OBUs.
#include <cstdint>
#include <optional>

#include "isobmff/box.h"

// The transfer characteristics code of the sequence header OBU in an av1C payload;
// absent when there is none, it states none or it cannot be read.
std::optional<int> av1CTransfer(ByteView av1C);

// 8, 10 or 12; absent when the record is shorter than its fixed fields.
std::optional<int64_t> av1CBitDepth(ByteView av1C);
