// Malformed files of every shape: real movies cut short or with one byte
// changed, random bytes and random box soup. Nothing may crash (the sanitizer
// build checks every access), markAlpha may change nothing but depth bytes of
// entry-like runs from 24 to 32, and no descriptor may be left open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>

#include "isobmff/alpha_mark.h"
#include "isobmff/box.h"
#include "isobmff/sound_edit.h"
#include "movie_bytes.h"
#include "scratch_files.h"

namespace {

using namespace fixture;

uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// markAlpha may only have turned a depth of 24 into 32 in an entry-like run: the
// type at k - 79, a size of at least 86 at k - 83, the depth's first byte 0.
::testing::AssertionResult onlyDepthsChanged(const Bytes& before, const Bytes& after) {
    if (before.size() != after.size())
        return ::testing::AssertionFailure() << "length " << before.size() << " became " << after.size();
    for (size_t k = 0; k < before.size(); ++k) {
        if (before[k] == after[k]) continue;
        const bool entry = k >= 83 && (std::memcmp(&before[k - 79], "ap4h", 4) == 0 ||
                                       std::memcmp(&before[k - 79], "ap4x", 4) == 0) && be32(before, k - 83) >= 86;
        if (!entry || before[k - 1] != 0 || before[k] != 24 || after[k] != 32)
            return ::testing::AssertionFailure() << "byte " << k << " changed from " << int{before[k]} << " to "
                                                 << int{after[k]};
    }
    return ::testing::AssertionSuccess();
}

// The structural promises of boxes(): in order, inside the range, headers intact.
::testing::AssertionResult wellFormedList(const Bytes& bytes, int64_t from, int64_t to) {
    int64_t p = from;
    for (const Box& b : boxes(bytes, from, to)) {
        const int64_t header = b.from - p;
        if ((header != 8 && header != 16) || b.to < b.from || b.to > to)
            return ::testing::AssertionFailure() << "box " << b.type << " " << b.from << ".." << b.to << " after " << p;
        p = b.to;
    }
    return ::testing::AssertionSuccess();
}

class Malformed : public ::testing::Test {
protected:
    void SetUp() override { descriptors = openDescriptorCount(); }
    void TearDown() override { EXPECT_EQ(openDescriptorCount(), descriptors); }

    // Runs both file readers on bytes, written to a scratch file; counts the files
    // that markAlpha changed.
    void tryFile(const Bytes& bytes) {
        const auto path = dir.file("try.mov");
        writeFile(path, bytes);
        isoSound(path);
        markAlpha(path);
        const Bytes after = readFile(path);
        ASSERT_TRUE(onlyDepthsChanged(bytes, after));
        patchedFiles += after != bytes;
        ASSERT_TRUE(wellFormedList(bytes, 0, static_cast<int64_t>(bytes.size())));
    }

    ScratchDir dir;
    size_t descriptors = 0;
    int patchedFiles = 0;
};

Bytes proRes4444WithDepth24(const ScratchDir& dir) {
    const auto path = dir.file("made.mov");
    const auto run = runShell("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3 -c:v prores_ks "
                              "-profile:v 4444 -pix_fmt yuva444p10le '" + path + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    Bytes bytes = readFile(path);
    for (size_t i = 4; i + 80 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], "ap4h", 4) == 0) bytes[i + 79] = 24;
    return bytes;
}

// Every prefix of a real ProRes 4444 movie whose movie box comes last: most cut
// the movie box short, which still gets read as far as it goes. One file is
// truncated step by step, so whatever earlier calls patched stays in place.
TEST_F(Malformed, EveryPrefixOfAProRes4444Movie) {
    const Bytes full = proRes4444WithDepth24(dir);
    ASSERT_GT(full.size(), 1000u);
    const auto path = dir.file("cut.mov");
    writeFile(path, full);
    int marked = 0;
    for (int64_t n = static_cast<int64_t>(full.size()); n >= 0; --n) {
        ASSERT_EQ(::truncate(path.c_str(), n), 0);
        EXPECT_FALSE(isoSound(path).has_value());
        marked += markAlpha(path);
        ASSERT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(n));
    }
    EXPECT_GT(marked, 0);
    writeFile(path, full);
    EXPECT_TRUE(markAlpha(path));
    EXPECT_TRUE(onlyDepthsChanged(full, readFile(path)));
}

// Every prefix of corpus movies whose movie box comes first, as far as the box
// reaches and a little beyond: the sound answer may change, nothing may break.
TEST_F(Malformed, PrefixesOfCorpusMovies) {
    for (const char* name : {"sample_rotate_and_reflect.mp4", "sample_opus.mp4", "dolbyVision-hdr.MOV"}) {
        const Bytes full = readFile(std::string(CORPUS_DIR) + "/" + name);
        const auto path = dir.file("cut.mp4");
        writeFile(path, full);
        for (int64_t n = static_cast<int64_t>(full.size()); n >= 0; --n) {
            // Every byte near the movie boxes, every 97th elsewhere.
            const bool near = n < 6000 || n > static_cast<int64_t>(full.size()) - 6000;
            if (!near && n % 97 != 0) continue;
            ASSERT_EQ(::truncate(path.c_str(), n), 0);
            isoSound(path);
            EXPECT_FALSE(markAlpha(path)) << name << " " << n;
            ASSERT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(n));
        }
    }
}

// One byte of the movie box changed, at every position, to values that break
// sizes in every way.
TEST_F(Malformed, EachMovieBoxByteChanged) {
    const Bytes prores = proRes4444WithDepth24(dir);
    const Bytes opus = readFile(std::string(CORPUS_DIR) + "/sample_opus.mp4");
    for (const Bytes* movie : {&prores, &opus}) {
        // The movie box is the last box of both files.
        size_t moovAt = 0;
        for (size_t i = 4; i + 4 <= movie->size(); ++i)
            if (std::memcmp(&(*movie)[i], "moov", 4) == 0) moovAt = i - 4;
        ASSERT_GT(moovAt, 0u);
        for (size_t k = moovAt; k < movie->size(); ++k) {
            for (const int value : {0x00, 0x01, 0x07, 0xFF}) {
                Bytes changed = *movie;
                changed[k] = static_cast<uint8_t>(value);
                tryFile(changed);
                if (HasFatalFailure()) return;
            }
        }
    }
    EXPECT_GT(patchedFiles, 0);
}

// Random bytes, and random trees of the box types the readers look for with
// sizes that are right, off by a little, 0, 1 with a 64-bit size, or wild.
TEST_F(Malformed, RandomBytesAndBoxSoup) {
    std::mt19937 random(20240611);
    const auto below = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); };
    const std::vector<std::string> types = {"moov", "trak", "mdia", "hdlr", "edts", "elst", "mdhd",
                                            "ap4h", "ap4x", "mdat", "free", "stsd"};
    std::function<Bytes(int)> soup = [&](int depth) {
        Bytes out;
        const uint32_t count = below(4) + 1;
        for (uint32_t c = 0; c < count; ++c) {
            Bytes payload;
            if (depth < 4 && below(3) != 0) {
                payload = soup(depth + 1);
            } else if (below(3) == 0) {
                // A sample entry, its size right or not, its depth 24 or 32.
                payload = videoEntry(below(2) ? "ap4h" : "ap4x", below(4) ? 24 : 32, below(2) ? 0 : 80 + below(40),
                                     below(12));
            } else {
                for (uint32_t i = below(100); i > 0; --i) payload.push_back(static_cast<uint8_t>(below(256)));
            }
            const std::string& type = depth == 0 && below(2) ? types[0] : types[below(static_cast<uint32_t>(types.size()))];
            switch (below(8)) {
                case 0: out = cat({out, rawBox(0, type, payload)}); break;
                case 1: out = cat({out, box64(type, payload)}); break;
                case 2: out = cat({out, u32(1), text(type), u64(below(2) ? ~uint64_t{0} - below(64) : below(40)), payload}); break;
                case 3: out = cat({out, rawBox(static_cast<uint32_t>(8 + payload.size()) + below(9) - 4, type, payload)}); break;
                case 4: out = cat({out, rawBox(below(2) ? 0xFFFFFFFF - below(16) : below(8), type, payload)}); break;
                default: out = cat({out, box(type, payload)}); break;
            }
        }
        return out;
    };
    for (int round = 0; round < 1500; ++round) {
        Bytes bytes;
        if (round % 3 == 0) {
            bytes.resize(below(400));
            for (auto& b : bytes) b = static_cast<uint8_t>(below(256));
        } else {
            bytes = soup(0);
            if (round % 3 == 2 && !bytes.empty()) bytes.resize(below(static_cast<uint32_t>(bytes.size())));
        }
        tryFile(bytes);
        if (HasFatalFailure()) return;
        // boxes over random ranges inside the buffer.
        for (int k = 0; k < 8 && !bytes.empty(); ++k) {
            const auto size = static_cast<uint32_t>(bytes.size());
            const int64_t to = below(size + 1), from = below(static_cast<uint32_t>(to) + 1);
            ASSERT_TRUE(wellFormedList(bytes, from, to));
        }
    }
    EXPECT_GT(patchedFiles, 0);
}

}  // namespace
