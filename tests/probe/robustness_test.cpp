// The probe task in process on thousands of broken files: corpus movies cut short
// and corrupted, random bytes, lying boxes. Each gives a report or one reason, and
// no single allocation exceeds what the file's size can justify.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>

#include "asset/movie_bytes.h"
#include "probe/probe.h"
#include "support/run.h"

// Every allocation of this test program goes through here, so that a test can see
// the largest single request made while it probed.
namespace {
std::atomic<size_t> largestRequest{0};

void* allocate(size_t size) {
    size_t seen = largestRequest.load(std::memory_order_relaxed);
    while (size > seen && !largestRequest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {}
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
using namespace movie_bytes;

class RobustnessTest : public testing::Test {
protected:
    void SetUp() override { dir = makeTempDir(); }
    void TearDown() override { fs::remove_all(dir); }

    // Probes bytes written to a file; checks the outcome and the allocations.
    void expectSound(const Bytes& bytes, const std::string& what) {
        const std::string path = dir + "/probe.mov";
        writeFile(path, bytes);
        largestRequest = 0;
        media::Asset asset(path);
        const ProbeReport outcome = probeAsset(asset);
        // The reader may hold the movie header, and lists of boxes found in it (a box
        // is at least 8 bytes and its record about 48), plus a 64 KiB read window.
        const size_t bound = 8 * bytes.size() + (1 << 20);
        EXPECT_LE(largestRequest.load(), bound) << what;
        if (outcome.report) {
            EXPECT_EQ(outcome.report->size(), 20u) << what;
            EXPECT_TRUE(reportLine(*outcome.report)) << what;
        } else {
            EXPECT_FALSE(outcome.error.empty()) << what;
            EXPECT_EQ(outcome.error.find('\n'), std::string::npos) << what;
        }
    }

    std::string dir;
};

std::vector<std::string> corpusMovies() {
    std::vector<std::string> movies;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(CORPUS_DIR, missing))
        if (entry.path().extension() != "" && entry.path().filename() != "NOTICE") movies.push_back(entry.path().string());
    std::sort(movies.begin(), movies.end());
    return movies;
}

// Cut points: each of the first bytes, every box edge of the top three levels give
// or take a byte, and evenly spread offsets.
std::vector<size_t> cutPoints(const Bytes& bytes) {
    std::vector<size_t> cuts;
    for (size_t i = 0; i < 40; ++i) cuts.push_back(i);
    const auto edges = [&](size_t from, size_t to, auto& self, int depth) -> void {
        size_t p = from;
        while (p + 8 <= to) {
            const uint64_t size = (uint64_t(bytes[p]) << 24) | (uint64_t(bytes[p + 1]) << 16) | (uint64_t(bytes[p + 2]) << 8) | bytes[p + 3];
            if (size < 8 || p + size > to) break;
            for (size_t d : {size_t(0), size_t(1), size_t(7), size_t(9), size_t(17)}) {
                cuts.push_back(p + d);
                if (size >= d) cuts.push_back(p + size - d);
            }
            const std::string type(bytes.begin() + long(p) + 4, bytes.begin() + long(p) + 8);
            if (depth < 3 && (type == "moov" || type == "trak" || type == "mdia" || type == "moof" || type == "traf"))
                self(p + 8, p + size, self, depth + 1);
            p += size;
        }
    };
    edges(0, bytes.size(), edges, 0);
    for (size_t k = 1; k < 100; ++k) cuts.push_back(bytes.size() * k / 100);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.erase(std::remove_if(cuts.begin(), cuts.end(), [&](size_t c) { return c >= bytes.size(); }), cuts.end());
    return cuts;
}

TEST_F(RobustnessTest, CorpusCutShortAnywhere) {
    for (const auto& path : corpusMovies()) {
        const Bytes whole = readFile(path);
        for (size_t cut : cutPoints(whole))
            expectSound(Bytes(whole.begin(), whole.begin() + long(cut)), path + " cut at " + std::to_string(cut));
    }
}

TEST_F(RobustnessTest, CorpusWithCorruptedHeaders) {
    std::mt19937 random(3);
    for (const auto& path : corpusMovies()) {
        const Bytes whole = readFile(path);
        const Bytes moovType = text("moov");
        const auto moov = std::search(whole.begin(), whole.end(), moovType.begin(), moovType.end());
        ASSERT_NE(moov, whole.end()) << path;
        const size_t from = size_t(moov - whole.begin()) + 4;
        const size_t length = std::min<size_t>(whole.size() - from, 8000);
        for (int round = 0; round < 300; ++round) {
            Bytes bytes = whole;
            // A few bytes of the header changed: sizes, counts, versions and flags lie.
            for (int k = 0; k < 1 + round % 6; ++k) {
                const size_t at = from + random() % length;
                bytes[at] = round % 3 == 0 ? 0xFF : round % 3 == 1 ? 0 : static_cast<uint8_t>(random());
            }
            expectSound(bytes, path + " round " + std::to_string(round));
        }
    }
}

TEST_F(RobustnessTest, RandomBytes) {
    std::mt19937 random(5);
    for (int round = 0; round < 400; ++round) {
        Bytes bytes(1 + random() % (round % 2 ? 64 : 5000));
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        if (round % 4 == 1) bytes = cat({ftyp(), box("moov", {mvhd(600, 600), bytes})});
        if (round % 4 == 3) bytes = cat({ftyp(), box("moov", {mvhd(600, 600), box("trak", bytes)})});
        expectSound(bytes, "round " + std::to_string(round));
    }
}

}  // namespace
