// Many runs in a row, as a host that works through a library does: 500 probes of
// good and broken movies two at a time, then 20 encodes and 20 edits back to back.
// Every good file succeeds every time with the same answer, no run's memory
// exceeds a fixed bound, no run leaves a file behind in its output folder or in
// TMPDIR, and a long run holds no more descriptors late than early.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "hardening/child.h"
#include "hardening/movie_mutations.h"
#include "hardening/outcomes.h"
#include "hardening/source_movies.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using movie_bytes::Bytes;
using namespace outcomes;

const std::chrono::milliseconds hangLimit{60'000};

// Bounds on a run's peak resident size. A probe reads box headers and sample
// tables, never pictures; encode and edit hold a few pictures, the libraries'
// code and their encoders' lookahead. Measured on these small movies: about 7 MiB
// for a probe, 55 MiB for an encode and 67 MiB for an edit. AddressSanitizer's
// shadow memory and quarantine take several times that.
#if defined(__SANITIZE_ADDRESS__)
constexpr long sanitizerFactor = 6;
#else
constexpr long sanitizerFactor = 1;
#endif
constexpr long probeBoundKiB = 32 * 1024 * sanitizerFactor;
constexpr long writeBoundKiB = 256 * 1024 * sanitizerFactor;

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The children get a TMPDIR of their own for the test, which must stay empty.
class Load : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SourceMovies::get().failure(), "");
        dir = makeTempDir();
        tmp = dir + "/tmp";
        fs::create_directories(tmp);
        if (const char* old = std::getenv("TMPDIR")) oldTmp = old;
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        if (oldTmp) setenv("TMPDIR", oldTmp->c_str(), 1);
        else unsetenv("TMPDIR");
        EXPECT_TRUE(fs::is_empty(tmp)) << "a run left a file in TMPDIR";
        fs::remove_all(dir);
    }

    std::string dir, tmp;
    std::optional<std::string> oldTmp;
};

TEST_F(Load, FiveHundredProbesTwoAtATime) {
    const std::string movies = dir + "/movies";
    fs::create_directories(movies);
    // Good movies: the corpus, and the ones made for these tests.
    std::vector<std::string> good;
    for (const auto& entry : fs::directory_iterator(CORPUS_DIR))
        if (entry.path().filename() != "NOTICE" && entry.path().filename() != "sample_opus.mp4")
            good.push_back(entry.path().string());
    for (const std::string name : {"web", "tail", "small+large"}) good.push_back(SourceMovies::get().path(name));
    // Broken ones: cut, flipped and with lying tables, and a file that is no movie.
    std::vector<std::string> broken{std::string(CORPUS_DIR) + "/NOTICE", SourceMovies::get().path("opus-only")};
    const auto keep = [&](const std::string& name, const std::optional<Bytes>& bytes) {
        ASSERT_TRUE(bytes) << name;
        broken.push_back(movies + "/" + name);
        movie_bytes::writeFile(broken.back(), *bytes);
    };
    for (const std::string source : {"web", "tail", "hevc", "mpeg4", "fragmented", "av1-pq"}) {
        const Bytes& whole = SourceMovies::get().bytes(source);
        keep(source + "-cut", mutations::cutAt(whole, whole.size() / 3));
        keep(source + "-flipped", mutations::withFlippedBytes(whole, 11, 40));
        if (source != "fragmented")
            keep(source + "-huge", mutations::withSampleSizes(whole, [](uint32_t, uint32_t) { return 0x7FFFFFF0u; }));
    }
    std::vector<std::string> all = good;
    all.insert(all.end(), broken.begin(), broken.end());
    const auto before = filesIn(movies);

    std::mutex lock;
    std::map<std::string, std::string> firstAnswer;
    std::vector<std::string> problems;
    long peak = 0;
    std::atomic<int> next{0};
    const auto worker = [&] {
        for (int i; (i = next++) < 500;) {
            const std::string& movie = all[static_cast<size_t>(i) % all.size()];
            const RunResult r = runProgram(KESTRUM_BINARY, {"probe", movie}, "", hangLimit);
            std::lock_guard guard(lock);
            peak = std::max(peak, r.peakKiB);
            const bool isGood = std::find(good.begin(), good.end(), movie) != good.end();
            const bool oneLine = linesOf(r.out).size() == 1 && r.err.empty();
            if (!oneLine || (r.status != 0 && r.status != 1) || (isGood && r.status != 0))
                problems.push_back(movie + ": status " + std::to_string(r.status) + ": " + r.out + r.err);
            if (r.peakKiB > probeBoundKiB) problems.push_back(movie + ": peak " + std::to_string(r.peakKiB) + " KiB");
            // The same file gives the same answer every time.
            const auto [known, fresh] = firstAnswer.emplace(movie, r.out);
            if (!fresh && known->second != r.out) problems.push_back(movie + ": answered differently: " + r.out);
        }
    };
    std::thread first(worker), second(worker);
    first.join();
    second.join();
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(filesIn(movies), before);
    RecordProperty("probePeakKiB", static_cast<int>(peak));
}

TEST_F(Load, TwentyEncodesAndTwentyEditsBackToBack) {
    const std::string out = dir + "/out";
    fs::create_directories(out);
    std::set<std::string> made;
    long encodePeak = 0, editPeak = 0;
    const std::string web = SourceMovies::get().path("web");
    for (int i = 0; i < 20; ++i) {
        const std::string movie = "movie" + std::to_string(i) + ".mov";
        const RunResult encoded = runProgram(
            KESTRUM_BINARY,
            {"encode", out + "/" + movie, "--kind", i % 2 ? "h264" : "prores422", "--size", "96x64", "--synthetic", "20"},
            "", hangLimit);
        ASSERT_EQ(encoded.status, 0) << i << "\n" << encoded.out;
        EXPECT_TRUE(hasLine(encoded.out, "frames 20") && encoded.out.ends_with("\ndone\n")) << encoded.out;
        // Every fifth movie is decoded to its end as well.
        if (i % 5 == 0) {
            EXPECT_EQ(storedPictures(out + "/" + movie), 20) << movie;
        }
        EXPECT_LE(encoded.peakKiB, writeBoundKiB) << movie;
        encodePeak = std::max(encodePeak, encoded.peakKiB);
        made.insert(movie);

        const std::string edit = "edit" + std::to_string(i) + ".mp4";
        std::vector<std::string> args{"edit", web, out + "/" + edit};
        if (i % 2) args.insert(args.end(), {"--long", "160"});
        const RunResult edited = runProgram(KESTRUM_BINARY, args, "", hangLimit);
        ASSERT_EQ(edited.status, 0) << i << "\n" << edited.out;
        EXPECT_TRUE(hasLine(edited.out, "frames 60")) << edited.out;
        EXPECT_TRUE(edited.out.ends_with("done\n")) << edited.out;
        if (i % 5 == 0) {
            EXPECT_EQ(storedPictures(out + "/" + edit), 60) << edit;
        }
        EXPECT_LE(edited.peakKiB, writeBoundKiB) << edit;
        editPeak = std::max(editPeak, edited.peakKiB);
        made.insert(edit);
    }
    // Nothing but the movies: no temporary or partial file beside them.
    EXPECT_EQ(filesIn(out), made);
    RecordProperty("encodePeakKiB", static_cast<int>(encodePeak));
    RecordProperty("editPeakKiB", static_cast<int>(editPeak));
}

// One job per process, so a descriptor leak shows as a count that grows with the
// work: the descriptors held early in a long run and late in it are the same.
TEST_F(Load, DescriptorsDoNotGrowWithTheWork) {
    const int64_t frame = 96 * 64 * 4;
    const std::string ring = dir + "/ring.raw";
    std::ofstream(ring, std::ios::binary) << std::string(static_cast<size_t>(frame * 4), '\x30');
    Child encode(KESTRUM_BINARY, {"encode", dir + "/movie.mov", "--kind", "h264", "--size", "96x64", "--ring", ring});
    const auto sendPictures = [&](int from, int to) {
        for (int k = from; k < to; ++k) {
            ASSERT_TRUE(encode.send(std::to_string(k % 4) + "\n"));
            const std::string took = "took " + std::to_string(k % 4);
            ASSERT_TRUE(encode.waitForLine([&](const std::string& l) { return l == took; }));
        }
    };
    sendPictures(0, 10);
    const int early = encode.openDescriptors();
    sendPictures(10, 300);
    const int late = encode.openDescriptors();
    EXPECT_GT(early, 3);
    EXPECT_EQ(late, early);
    const RunResult encoded = encode.finish(hangLimit);
    EXPECT_EQ(encoded.status, 0) << encoded.out.substr(encoded.out.size() > 300 ? encoded.out.size() - 300 : 0);

    Child edit(KESTRUM_BINARY, {"edit", SourceMovies::get().path("long"), dir + "/edited.mp4", "--long", "320"});
    ASSERT_TRUE(edit.waitForLine([](const std::string& l) { return l.starts_with("progress 0.1"); }));
    const int editEarly = edit.openDescriptors();
    ASSERT_TRUE(edit.waitForLine([](const std::string& l) { return l.starts_with("progress 0.8"); }));
    const int editLate = edit.openDescriptors();
    EXPECT_GT(editEarly, 3);
    EXPECT_EQ(editLate, editEarly);
    const RunResult edited = edit.finish(hangLimit);
    EXPECT_EQ(edited.status, 0) << edited.out;
}

}  // namespace
