#include "encode/frame_ring.h"

#include <cerrno>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "blanks.h"
#include "encode/line_reader.h"
#include "number_text.h"

namespace {

// Reads until the slot is full or the input ends; returns the bytes that came.
int64_t readFully(int fd, std::span<uint8_t> slot) {
    size_t got = 0;
    while (got < slot.size()) {
        // A pipe may deliver a picture in pieces, so a short read only advances the position. An
        // interrupted call is retried; an error ends the loop just as the end of input does.
        const ssize_t n = ::read(fd, slot.data() + got, slot.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(got);
}

void readRing(FrameRing& ring, const ReaderSource& source) {
    // Control lines are short; a longer line cannot be an index.
    LineReader lines(source.controlFd, 1024);
    for (int slot = 0;; slot = (slot + 1) % FrameRing::slotCount) {
        ring.freeSlots.acquire();
        const auto line = lines.next();
        const auto index = line ? controlLineIndex(*line) : std::nullopt;
        if (!index) {
            // The end takes up a slot of its own, because the consumer learns of it only through a
            // fill.
            ring.fills[slot] = {0, false};
            ring.filledSlots.release();
            return;
        }
        const int64_t got = readRingPicture(source.ringFd, *index, ring.slot(slot));
        const bool whole = got == ring.frameBytes;
        ring.fills[slot] = {got, !whole};
        if (source.took) source.took(*index);
        ring.filledSlots.release();
        if (!whole) return;
    }
}

void readStandardInput(FrameRing& ring, const ReaderSource& source) {
    for (int slot = 0;; slot = (slot + 1) % FrameRing::slotCount) {
        ring.freeSlots.acquire();
        const int64_t got = readFully(source.controlFd, ring.slot(slot));
        const bool whole = got == ring.frameBytes;
        // Input that ends between pictures is a clean end; inside one, a cut.
        ring.fills[slot] = {got, !whole && got > 0};
        ring.filledSlots.release();
        if (!whole) return;
    }
}

// The first picture goes out before the loop, so count must be at least 1; readPictures checks
// that.
void readSynthetic(FrameRing& ring, int64_t count) {
    ring.freeSlots.acquire();
    ring.fills[0] = {ring.frameBytes, false};
    ring.filledSlots.release();
    int slot = 0;
    // Slots are handed over again with the bytes they already hold. With count 3, slots 0, 1 and 2
    // go out whole, then slot 0 goes out with length 0 as a clean end.
    for (int64_t j = 1; j <= count; ++j) {
        slot = (slot + 1) % FrameRing::slotCount;
        ring.freeSlots.acquire();
        ring.fills[slot] = {j < count ? ring.frameBytes : 0, false};
        ring.filledSlots.release();
    }
}

}  // namespace

std::shared_ptr<FrameRing> makeFrameRing(int64_t frameBytes) {
    if (frameBytes < 1) return nullptr;
    // Slots of a megabyte or more start on a huge page and fill whole ones, which
    // the kernel then backs with huge pages: a picture read into a slot and
    // converted out of it then costs a page walk every 2 MiB, not every 4 KiB.
    const size_t alignment = frameBytes >= (int64_t{1} << 20) ? FrameRing::hugePage : FrameRing::slotAlignment;
    // aligned_alloc wants a size that is a multiple of the alignment.
    size_t size = 0;
    if (__builtin_add_overflow(static_cast<size_t>(frameBytes), alignment - 1, &size)) return nullptr;
    size -= size % alignment;
    auto ring = std::make_shared<FrameRing>();
    ring->frameBytes = frameBytes;
    for (auto& slot : ring->slots) {
        slot.reset(static_cast<uint8_t*>(std::aligned_alloc(alignment, size)));
        if (!slot) return nullptr;
        // Only advice: without it (or without huge pages) the slot works the same.
        if (alignment == FrameRing::hugePage) ::madvise(slot.get(), size, MADV_HUGEPAGE);
    }
    return ring;
}

std::optional<int64_t> controlLineIndex(std::string_view line) {
    // The line feed has to go first, since the carriage return is last only after that.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto index = parseInt64(trimBlanks(line));
    if (!index || *index < 0) return std::nullopt;
    return index;
}

int64_t readRingPicture(int ringFd, int64_t index, std::span<uint8_t> slot) {
    const auto want = static_cast<int64_t>(slot.size());
    int64_t offset = 0, end = 0;
    // Past the largest file offset nothing can be read: a cut picture, not a wrap.
    if (__builtin_mul_overflow(index, want, &offset) || __builtin_add_overflow(offset, want, &end)) return 0;
    int64_t got = 0;
    while (got < want) {
        // With 100-byte pictures, index 2 covers offsets 200 to 299. A file that ends early gives
        // a short count, which readRing marks as cut.
        const ssize_t n = ::pread(ringFd, slot.data() + got, static_cast<size_t>(want - got), offset + got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    return got;
}

void generatePictures(FrameRing& ring, const InputFormat& input, int64_t width, int64_t height) {
    // The fixed start gives the same pictures on every run, and the state carries on from slot to
    // slot.
    uint32_t state = 0x9E3779B9u;
    const auto advance = [&state] { state = state * 1664525u + 1013904223u; };
    for (int s = 0; s < FrameRing::slotCount; ++s) {
        uint8_t* bytes = ring.slot(s).data();
        if (input.pixelFormat == pixelFormatRGBA) {
            for (int64_t y = 0; y < height; ++y)
                for (int64_t x = 0; x < width; ++x) {
                    uint8_t* pixel = bytes + (y * width + x) * 4;
                    pixel[0] = static_cast<uint8_t>(x * 255 / width);
                    pixel[1] = static_cast<uint8_t>(y * 255 / height);
                    advance();
                    // The top six bits give 0 to 63 and each slot adds 60, so slot 2 spans 120 to
                    // 183 and the byte does not wrap.
                    pixel[2] = static_cast<uint8_t>((state >> 26) + 60u * static_cast<uint32_t>(s));
                    pixel[3] = 255;
                }
        } else {
            for (int64_t b = 0; b < ring.frameBytes; ++b) {
                advance();
                // The sum stays between 64 and 193 (15 + 64 + 96 + 18), so it fits a byte.
                bytes[b] = static_cast<uint8_t>((state >> 28) + 64u + static_cast<uint32_t>(b % 97) +
                                                9u * static_cast<uint32_t>(s));
            }
        }
    }
}

// A ring descriptor takes precedence over a synthetic count; with neither, controlFd carries the
// raw pictures themselves.
void readPictures(FrameRing& ring, const ReaderSource& source) {
    if (source.ringFd >= 0) readRing(ring, source);
    else if (source.synthetic >= 1) readSynthetic(ring, source.synthetic);
    else readStandardInput(ring, source);
}
