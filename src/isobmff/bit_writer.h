#pragma once
// Writing a codec's parameter sets and slice headers bit by bit, with the
// exp-Golomb codes they use, and the emulation prevention that turns such a
// payload (RBSP) into the bytes of a NAL unit and back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "isobmff/box.h"

class BitWriter {
public:
    // The count low bits of value, most significant first; count at most 64.
    void bits(uint64_t value, int count);
    void flag(bool value) { bits(value ? 1 : 0, 1); }
    void ue(uint64_t value);
    void se(int64_t value);
    // Bits [from, to) of source, in order. Fast once source is at a byte boundary
    // where this writer is too.
    void copy(ByteView source, size_t from, size_t to);
    // rbsp_trailing_bits: a one, then zeros to the next byte boundary.
    void trailingBits();
    bool aligned() const { return used_ == 0; }
    size_t position() const { return bytes_.size() * 8 - (used_ ? 8 - used_ : 0); }
    // The bytes written; a last byte that is not full is padded with zeros.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int used_ = 0;  // bits used in the last byte, 0 when it is full
};

// A NAL unit's bytes with their emulation-prevention bytes (the 03 of 00 00 03)
// taken out: its header and RBSP.
std::vector<uint8_t> withoutEmulationPrevention(ByteView nal);

// The NAL unit of a header and RBSP: a 03 goes in wherever two zeros would be
// followed by a byte of 3 or less, and after two zeros that end the unit.
std::vector<uint8_t> withEmulationPrevention(ByteView rbsp);
