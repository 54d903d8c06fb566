#pragma once
// Reading a codec configuration bit by bit (AVC and HEVC sequence parameter sets, the
// AV1 sequence header), with the variable-length codes they use. Reading past the
// end sets failed() and yields zeros.
#include <cstddef>
#include <cstdint>

#include "isobmff/box.h"

class BitReader {
public:
    explicit BitReader(ByteView bytes) : bytes_(bytes) {}

    uint64_t bits(int count) {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= bytes_.size() * 8) {
                failed_ = true;
                return 0;
            }
            const uint8_t byte = bytes_[position_ / 8];
            value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1u);
            ++position_;
        }
        return value;
    }
    bool flag() { return bits(1) != 0; }
    void skip(int64_t count) {
        if (count < 0 || static_cast<uint64_t>(count) > bytes_.size() * 8 - position_) {
            failed_ = true;
            position_ = bytes_.size() * 8;
            return;
        }
        position_ += static_cast<size_t>(count);
    }
    // Unsigned exp-Golomb; values beyond 32 bits count as a failure.
    uint64_t ue() {
        int zeros = 0;
        while (!flag()) {
            if (failed_ || ++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        return (uint64_t{1} << zeros) - 1 + bits(zeros);
    }
    int64_t se() {
        const uint64_t k = ue();
        return k % 2 ? static_cast<int64_t>((k + 1) / 2) : -static_cast<int64_t>(k / 2);
    }
    // AV1's variable-length code.
    uint64_t uvlc() {
        int zeros = 0;
        while (!flag()) {
            if (failed_) return 0;
            ++zeros;
        }
        if (zeros >= 32) return (uint64_t{1} << 32) - 1;
        return bits(zeros) + (uint64_t{1} << zeros) - 1;
    }
    bool failed() const { return failed_; }
    // Bits read so far.
    size_t position() const { return position_; }

private:
    ByteView bytes_;
    size_t position_ = 0;
    bool failed_ = false;
};
