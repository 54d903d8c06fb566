// The frame ring: control lines, positional reads, the three modes of the reader
// and its back-pressure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "encode/frame_ring.h"
#include "support/run.h"

namespace {

// An empty index stands for a line that names no picture. The test compares optionals, so such a
// row passes only when the parser returns no value, not when it returns 0 or -1.
struct LineCase {
    std::string line;
    std::optional<int64_t> index;
};

class ControlLines : public testing::TestWithParam<LineCase> {};

TEST_P(ControlLines, NameAnIndexOrEndThePictures) {
    EXPECT_EQ(controlLineIndex(GetParam().line), GetParam().index);
}

// Space around the number, one plus sign and leading zeros are accepted; space inside it, a second
// sign or any other character is not. The two largest rows sit on either side of the 64-bit limit,
// so overflow has to give no index instead of a wrapped one.
INSTANTIATE_TEST_SUITE_P(Table, ControlLines, testing::Values(
    LineCase{"0", 0},
    LineCase{"42", 42},
    LineCase{"+007", 7},
    LineCase{"  5\t", 5},
    LineCase{"\t 12 \r\n", 12},
    LineCase{"3\r", 3},
    LineCase{"\u00A09\u3000", 9},               // Unicode space separators
    LineCase{"9223372036854775807", INT64_MAX},
    LineCase{"", std::nullopt},
    LineCase{"   ", std::nullopt},
    LineCase{"-1", std::nullopt},
    LineCase{"a", std::nullopt},
    LineCase{"5 6", std::nullopt},
    LineCase{"+", std::nullopt},
    LineCase{"++5", std::nullopt},
    LineCase{"0x10", std::nullopt},
    LineCase{"1.0", std::nullopt},
    LineCase{"9223372036854775808", std::nullopt}));  // beyond 64 bits

// A file of count pictures of frameBytes each, picture k filled with the byte k + 1.
std::string writeRingFile(const std::string& dir, int64_t frameBytes, int count) {
    const std::string path = dir + "/ring";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int k = 0; k < count; ++k) {
        // Counting from k + 1 keeps picture 0 apart from zeroed memory. The byte wraps after 255
        // pictures, so larger counts would repeat values.
        const std::vector<uint8_t> picture(static_cast<size_t>(frameBytes), static_cast<uint8_t>(k + 1));
        EXPECT_EQ(::write(fd, picture.data(), picture.size()), static_cast<ssize_t>(picture.size()));
    }
    ::close(fd);
    return path;
}

TEST(RingRead, ReadsThePictureAtItsIndex) {
    const auto dir = makeTempDir();
    const auto path = writeRingFile(dir, 100, 3);
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<uint8_t> slot(100);
    // Picture 2 covers bytes 200 to 299, all of value 3. Checking the first and last byte catches
    // an offset that is wrong in either direction.
    EXPECT_EQ(readRingPicture(fd, 2, slot), 100);
    EXPECT_EQ(slot.front(), 3);
    EXPECT_EQ(slot.back(), 3);
    EXPECT_EQ(readRingPicture(fd, 3, slot), 0);                  // past the end of the file
    EXPECT_EQ(readRingPicture(fd, INT64_MAX / 50, slot), 0);      // k * F beyond 64 bits
    EXPECT_EQ(readRingPicture(fd, INT64_MAX / 100, slot), 0);     // k * F fits, k * F + F does not
    ::close(fd);
    std::vector<uint8_t> bigger(150);
    const int again = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(readRingPicture(again, 1, bigger), 150);           // 1 * 150 .. 300: the whole tail
    EXPECT_EQ(readRingPicture(again, 2, bigger), 0);
    ::close(again);
    std::filesystem::remove_all(dir);
}

TEST(RingRead, AnOffsetThatWouldWrapToARealPictureReadsNothing) {
    const auto dir = makeTempDir();
    const auto path = writeRingFile(dir, 64, 3);
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<uint8_t> slot(64);
    // Shows that picture 1 is readable at offset 64, so the 0 expected below can only come from
    // refusing the index, not from an unreadable file.
    ASSERT_EQ(readRingPicture(fd, 1, slot), 64);
    // 64 × (2^58 + 1) is 2^64 + 64: taken modulo 2^64 it would be picture 1's offset.
    EXPECT_EQ(readRingPicture(fd, (int64_t{1} << 58) + 1, slot), 0);
    ::close(fd);
}

// Runs the reader on its own thread against a pipe the test writes control lines
// or raw pictures into, the way runEncode does.
struct ReaderRun {
    std::shared_ptr<FrameRing> ring;
    // The reader gets end 0 and the test writes to end 1. A value of -1 at end 1 means it is
    // already closed, which lets closeInput run again from the destructor.
    int pipeFds[2]{-1, -1};
    // Guards took while the reader thread appends to it. Once that thread is joined, the tests
    // read took directly.
    std::mutex tookLock;
    std::vector<int64_t> took;
    std::thread thread;

    // With ringFd at -1 there is no ring file: the pipe then carries the raw pictures, or, with
    // synthetic above 0, nothing is read from it.
    ReaderRun(int64_t frameBytes, int ringFd, int64_t synthetic = 0) : ring(makeFrameRing(frameBytes)) {
        EXPECT_EQ(::pipe(pipeFds), 0);
        ReaderSource source;
        source.controlFd = pipeFds[0];
        source.ringFd = ringFd;
        source.synthetic = synthetic;
        source.took = [this](int64_t k) {
            std::lock_guard guard(tookLock);
            took.push_back(k);
        };
        // The source is captured by copy because the local one is gone when the constructor
        // returns, while the thread still uses it.
        thread = std::thread([this, source] { readPictures(*ring, source); });
    }
    // The order matters: closing the write end wakes a reader waiting for input, the join waits
    // for it to finish, and only then may its read end be closed. A reader waiting for a free slot
    // is not woken by this, so a test that keeps slots must release them first.
    ~ReaderRun() {
        closeInput();
        if (thread.joinable()) thread.join();
        ::close(pipeFds[0]);
    }
    // A failed assertion here returns from send only; the calling test goes on.
    void send(const std::string& text) {
        ASSERT_EQ(::write(pipeFds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput() {
        if (pipeFds[1] >= 0) ::close(pipeFds[1]);
        pipeFds[1] = -1;
    }
    // The pump's side: the fills in order, each slot handed back after its copy,
    // until one shorter than a picture; with the first byte of each whole picture.
    std::vector<std::pair<SlotFill, int>> drain() {
        std::vector<std::pair<SlotFill, int>> fills;
        // Slots are visited 0, 1, 2, 0 and so on, the order in which the reader fills them.
        for (int slot = 0;; slot = (slot + 1) % 3) {
            ring->filledSlots.acquire();
            const SlotFill fill = ring->fills[slot];
            const bool whole = fill.length == ring->frameBytes;
            // The byte is copied out before the slot is released, since the reader may overwrite
            // the slot from then on. A short fill gets -1, which no picture byte can equal.
            fills.push_back({fill, whole ? ring->slot(slot)[0] : -1});
            if (!whole) break;
            ring->freeSlots.release();
        }
        // After the join took can be read without its lock, and the destructor finds nothing left
        // to join. This also limits drain to one call per run.
        thread.join();
        return fills;
    }
    size_t tookCount() {
        std::lock_guard guard(tookLock);
        return took.size();
    }
};

TEST(RingReader, TakesEachNamedPictureThenEndsCleanly) {
    const auto dir = makeTempDir();
    const auto path = writeRingFile(dir, 64, 3);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ReaderRun run(64, fd);
    run.send("0\n1\r\n  2\t\n+000\n1\n");
    run.closeInput();
    const auto fills = run.drain();
    // Five pictures and the closing fill of length 0. The fourth and fifth pictures reuse slots 0
    // and 1, so they arrive only because drain hands slots back.
    ASSERT_EQ(fills.size(), 6u);
    const int firstBytes[] = {1, 2, 3, 1, 2};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(fills[i].first.length, 64);
        EXPECT_EQ(fills[i].second, firstBytes[i]);
    }
    EXPECT_EQ(fills[5].first.length, 0);
    EXPECT_FALSE(fills[5].first.cut);
    EXPECT_EQ(run.took, (std::vector<int64_t>{0, 1, 2, 0, 1}));
    ::close(fd);
    std::filesystem::remove_all(dir);
}

TEST(RingReader, AnyLineThatIsNoIndexEndsWithoutAReply) {
    for (const std::string ending : {"-3\n", "x\n", "\n", "  \n"}) {
        const auto dir = makeTempDir();
        const auto path = writeRingFile(dir, 16, 2);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ReaderRun run(16, fd);
        // The valid line after the ending is bait: a reader that carried on would add a third fill
        // and a second entry in took. The pipe is still open while drain runs, so the line itself
        // has to end the reading, not the end of input.
        run.send("1\n" + ending + "0\n");
        const auto fills = run.drain();
        ASSERT_EQ(fills.size(), 2u) << ending;
        EXPECT_EQ(fills[1].first.length, 0) << ending;
        EXPECT_FALSE(fills[1].first.cut) << ending;
        EXPECT_EQ(run.took, (std::vector<int64_t>{1})) << ending;
        ::close(fd);
        std::filesystem::remove_all(dir);
    }
}

TEST(RingReader, IndexPastTheEndIsACutPictureEvenWithNoByteRead) {
    const auto dir = makeTempDir();
    const auto path = writeRingFile(dir, 32, 2);
    // Picture 2 exists only in part: half its bytes.
    const int append = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(append, std::string(16, 'x').data(), 16), 16);
    ::close(append);
    const int fd = ::open(path.c_str(), O_RDONLY);
    // The file is now 80 bytes long. Picture 2 starts at 64 and yields 16 of its 32 bytes, picture
    // 7 would start at 224, past the end, and the last index times 32 does not fit in 64 bits.
    for (const auto& [line, length] : std::vector<std::pair<std::string, int64_t>>{
             {"2\n", 16}, {"7\n", 0}, {"9223372036854775807\n", 0}}) {
        ReaderRun run(32, fd);
        run.send("0\n" + line + "1\n");
        const auto fills = run.drain();
        ASSERT_EQ(fills.size(), 2u) << line;
        EXPECT_EQ(fills[1].first.length, length) << line;
        // A length of 0 also marks a clean end, so only this flag tells a missing picture from the
        // end of the input.
        EXPECT_TRUE(fills[1].first.cut) << line;
        // The cut picture's line is still answered; nothing after it is read.
        EXPECT_EQ(run.took.size(), 2u) << line;
    }
    ::close(fd);
    std::filesystem::remove_all(dir);
}

TEST(RingReader, HoldsNoMoreThanThreePicturesThePumpHasNotTaken) {
    const auto dir = makeTempDir();
    const auto path = writeRingFile(dir, 8, 1);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ReaderRun run(8, fd);
    // Six lines are waiting from the start, so only the lack of free slots can hold the reader at
    // three.
    run.send("0\n0\n0\n0\n0\n0\n");
    for (int i = 0; i < 3; ++i) run.ring->filledSlots.acquire();  // taken, never handed back
    // Gives a reader that ignores the limit time to take a fourth picture before the count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(run.tookCount(), 3u);
    run.ring->freeSlots.release();  // one slot back: exactly one more picture
    run.ring->filledSlots.acquire();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(run.tookCount(), 4u);
    // Three slots cover the two lines still in the pipe and the closing fill, so the reader can
    // reach its end and the join returns.
    run.ring->freeSlots.release(3);
    run.closeInput();
    run.thread.join();
    ::close(fd);
    std::filesystem::remove_all(dir);
}

TEST(StandardInputReader, WholePicturesThenACutOrACleanEnd) {
    struct Case {
        size_t bytes;
        size_t whole;
        int64_t lastLength;
        bool cut;
    };
    // 2.5 pictures: two whole, then half of one; 3 exactly: a clean end; 0: no picture.
    for (const Case& c : {Case{250, 2, 50, true}, Case{300, 3, 0, false}, Case{0, 0, 0, false}}) {
        ReaderRun run(100, -1);
        // Writing runs beside drain, so neither side has to finish before the other starts. The
        // thread refers to run and must be joined before run is destroyed.
        std::thread writer([&run, c] {
            std::string bytes(c.bytes, '\0');
            for (size_t i = 0; i < c.bytes; ++i) bytes[i] = static_cast<char>(i / 100 + 1);
            // Small writes, so pictures arrive in pieces as through a real pipe.
            for (size_t at = 0; at < bytes.size(); at += 7) run.send(bytes.substr(at, 7));
            run.closeInput();
        });
        const auto fills = run.drain();
        writer.join();
        ASSERT_EQ(fills.size(), c.whole + 1) << c.bytes;
        for (size_t i = 0; i < c.whole; ++i) EXPECT_EQ(fills[i].second, static_cast<int>(i + 1));
        EXPECT_EQ(fills.back().first.length, c.lastLength) << c.bytes;
        EXPECT_EQ(fills.back().first.cut, c.cut) << c.bytes;
        // Raw input has no control lines, so there is nothing to answer.
        EXPECT_TRUE(run.took.empty());
    }
}

TEST(SyntheticReader, HandsOverExactlyNPicturesFromSlotsInTurn) {
    // One picture leaves slots unused; four go round the ring and come back to slot 0.
    for (int64_t count : {1, 4}) {
        ReaderRun run(12, -1, count);
        run.closeInput();  // nothing is read from the input
        std::vector<int64_t> lengths;
        const auto fills = run.drain();
        for (const auto& fill : fills) lengths.push_back(fill.first.length);
        std::vector<int64_t> expected(static_cast<size_t>(count), 12);
        expected.push_back(0);
        EXPECT_EQ(lengths, expected) << count;
    }
}

TEST(SyntheticPictures, RgbaGradientsWithASlotShiftedBlue) {
    auto format = *inputFormat("rgba", 10, 4);
    auto ring = makeFrameRing(format.frameBytes);
    generatePictures(*ring, format, 10, 4);
    for (int s = 0; s < 3; ++s) {
        const auto bytes = ring->slot(s);
        for (int64_t y = 0; y < 4; ++y)
            for (int64_t x = 0; x < 10; ++x) {
                const uint8_t* pixel = bytes.data() + (y * 10 + x) * 4;
                // Integer division by the width keeps the gradient below 255: the last column, x =
                // 9, gives 2295 / 10 = 229.
                EXPECT_EQ(pixel[0], x * 255 / 10);
                EXPECT_EQ(pixel[1], y * 255 / 4);
                // Blue is a value from 0 to 63 plus 60 per slot, so slot 2 ranges from 120 to 183.
                EXPECT_GE(pixel[2], 60 * s);
                EXPECT_LT(pixel[2], 60 * s + 64);
                EXPECT_EQ(pixel[3], 255);
            }
    }
    // The generator's first steps from 0x9E3779B9: blue of pixel 0 in slot 0.
    const uint32_t first = 0x9E3779B9u * 1664525u + 1013904223u;
    // The shift keeps the top six of 32 bits, which gives the 0 to 63 range; slot 0 adds nothing
    // to it.
    EXPECT_EQ(ring->slot(0)[2], first >> 26);
}

TEST(SyntheticPictures, LumaChromaBytesFollowThePositionPattern) {
    auto format = *inputFormat("2vuy", 4, 2);
    auto ring = makeFrameRing(format.frameBytes);
    generatePictures(*ring, format, 4, 2);
    // The state is set once, outside the slot loop: slot 1 continues the sequence where slot 0
    // stopped. Restarting it for each slot would break the match.
    uint32_t state = 0x9E3779B9u;
    for (int s = 0; s < 3; ++s)
        for (int64_t b = 0; b < format.frameBytes; ++b) {
            state = state * 1664525u + 1013904223u;
            // The largest possible sum is 15 + 64 + 96 + 18 = 193, so the cast to a byte loses
            // nothing.
            EXPECT_EQ(ring->slot(s)[static_cast<size_t>(b)],
                      static_cast<uint8_t>((state >> 28) + 64 + b % 97 + 9 * s));
        }
}

TEST(FrameRing, SlotsAreAlignedAndHugeSizesAreRefused) {
    // 1000 is not a multiple of 64, so slots laid end to end would put slot 1 at a misaligned
    // address.
    auto ring = makeFrameRing(1000);
    ASSERT_TRUE(ring);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(reinterpret_cast<uintptr_t>(ring->slot(s).data()) % 64, 0u);
    EXPECT_FALSE(makeFrameRing(INT64_MAX));
    // Three times 2^60 still fits in 64 bits, so an overflow check on the total alone would let
    // this size through; it too must give an empty ring.
    EXPECT_FALSE(makeFrameRing(int64_t{1} << 60));
}

}  // namespace
