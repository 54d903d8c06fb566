#pragma once
// The frame ring: three private picture slots between the reader thread, which
// fills them from the host's ring file, from standard input or from the test
// picture generator, and the frame pump, which empties them. Two counting
// semaphores order every access, so the reader never holds more than three
// pictures the pump has not copied yet: that is the host's back-pressure.
#include <array>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <span>
#include <string_view>

#include "encode/options.h"

// What the reader left in a slot. length == the frame byte count is a whole
// picture; anything else ends the stream. cut tells a picture that was asked for
// and did not fully arrive (even when no byte of it came) from a clean end.
struct SlotFill {
    int64_t length = 0;
    bool cut = false;
};

struct FrameRing {
    static constexpr int slotCount = 3;
    static constexpr size_t slotAlignment = 64;
    static constexpr size_t hugePage = size_t{2} << 20;  // x86-64's and arm64's (with 4 KiB pages)

    struct FreeSlot {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };

    int64_t frameBytes = 0;
    std::array<std::unique_ptr<uint8_t[], FreeSlot>, slotCount> slots;
    std::array<SlotFill, slotCount> fills{};
    std::counting_semaphore<slotCount> freeSlots{slotCount};
    std::counting_semaphore<slotCount> filledSlots{0};

    std::span<uint8_t> slot(int index) const {
        return {slots[static_cast<size_t>(index)].get(), static_cast<size_t>(frameBytes)};
    }
};

// Three 64-byte-aligned slots of frameBytes each, or none when memory for them
// cannot be had.
std::shared_ptr<FrameRing> makeFrameRing(int64_t frameBytes);

// The picture index a control line names, or none for the end of the pictures:
// an empty or blank line, a negative number, anything but an integer. Blanks and
// tabs around the number are ignored, as are the line end ("\n" or "\r\n") and a
// leading "+".
std::optional<int64_t> controlLineIndex(std::string_view line);

// Reads picture index at offset index * frameBytes of the ring file into slot with
// positional reads; returns the bytes that came. An index whose offset does not
// fit a 64-bit file offset gives 0 bytes.
int64_t readRingPicture(int ringFd, int64_t index, std::span<uint8_t> slot);

// Fills all three slots with the test pictures, slot 0 first.
void generatePictures(FrameRing& ring, const InputFormat& input, int64_t width, int64_t height);

// Where the reader takes its pictures from.
struct ReaderSource {
    int controlFd = 0;   // control lines, or the raw pictures without a ring
    int ringFd = -1;     // the ring file, or -1
    int64_t synthetic = 0;
    // Called once a ring picture is in its slot; the command says "took k".
    std::function<void(int64_t)> took;
};

// The reader's whole run, until it leaves a slot shorter than a picture.
void readPictures(FrameRing& ring, const ReaderSource& source);
