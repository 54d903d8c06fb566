/*
 * Builds payloads bit by bit and converts between them and NAL unit bytes. The coded writes all
 * end in bits(); copy() also inserts whole bytes directly, which is possible only while used_ is
 * 0. The two emulation functions work on finished byte strings and share no state with the writer.
 */
#include "isobmff/bit_writer.h"

#include <bit>

void BitWriter::bits(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        if (used_ == 0) bytes_.push_back(0);
        if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> used_);
        used_ = (used_ + 1) % 8;
    }
}

void BitWriter::ue(uint64_t value) {
    // value + 1 in binary, after as many zeros as it has digits beyond the first.
    const uint64_t code = value + 1;
    // For value 3 the code is 4, binary 100, so digits is 3 and the output is 00100.
    const int digits = 64 - std::countl_zero(code);
    bits(0, digits - 1);
    bits(code, digits);
}

void BitWriter::se(int64_t value) {
    // Positive values take the odd codes: 1, -1, 2, -2 become 1, 2, 3, 4.
    ue(value > 0 ? static_cast<uint64_t>(value) * 2 - 1 : static_cast<uint64_t>(-value) * 2);
}

void BitWriter::copy(ByteView source, size_t from, size_t to) {
    to = std::min(to, source.size() * 8);
    // Source and writer advance together, so if their offsets within a byte differ, this loop
    // copies the whole range.
    while (from < to && (from % 8 != 0 || used_ != 0)) {
        bits((source[from / 8] >> (7 - from % 8)) & 1u, 1);
        ++from;
    }
    const size_t wholeBytes = (to - from) / 8;
    bytes_.insert(bytes_.end(), source.begin() + static_cast<std::ptrdiff_t>(from / 8),
                  source.begin() + static_cast<std::ptrdiff_t>(from / 8 + wholeBytes));
    from += wholeBytes * 8;
    for (; from < to; ++from) bits((source[from / 8] >> (7 - from % 8)) & 1u, 1);
}

void BitWriter::trailingBits() {
    flag(true);
    if (used_ != 0) bits(0, 8 - used_);
}

std::vector<uint8_t> withoutEmulationPrevention(ByteView nal) {
    std::vector<uint8_t> out;
    out.reserve(nal.size());
    int zeros = 0;
    for (uint8_t byte : nal) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

std::vector<uint8_t> withEmulationPrevention(ByteView rbsp) {
    std::vector<uint8_t> out;
    out.reserve(rbsp.size() + rbsp.size() / 64 + 1);
    int zeros = 0;
    for (uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            // The inserted 3 breaks the run, so counting restarts with the byte that follows it.
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    // A unit may not end in a zero byte: the next start code would swallow it.
    if (!out.empty() && out.back() == 0) out.push_back(3);
    return out;
}
