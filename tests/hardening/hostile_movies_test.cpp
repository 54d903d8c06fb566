// edit and probe on broken copies of real movies: lying sample sizes and chunk
// offsets, zero-length samples, the index of one movie over the media data of
// another, a picture stream whose size, depth or chroma changes halfway, cuts at
// several points and bytes flipped at random with fixed seeds. Every run ends as
// the host can trust: probe prints one report or one error line; edit prints one
// error line with status 1, or says done with a movie that ffmpeg decodes to the
// end with the frame count it reported. Never a signal, never a hang (the run's
// time limit is the hang detector, far above the second or so a run takes).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "asset/movie_bytes.h"
#include "hardening/movie_mutations.h"
#include "hardening/outcomes.h"
#include "hardening/source_movies.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using movie_bytes::Bytes;
using namespace mutations;
using namespace outcomes;

const std::chrono::milliseconds hangLimit{60'000};

using Mutation = std::function<std::optional<Bytes>(const Bytes&)>;

struct HostileCase {
    std::string name;
    std::string source;
    Mutation mutate;
    std::vector<std::string> editOptions;
    // The index names bytes the file does not hold, inside what the edit reads:
    // whatever the pictures before them, the edit cannot be done.
    bool mustFail = false;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// ---- the mutations ----

Mutation unchanged() {
    return [](const Bytes& m) { return std::optional<Bytes>(m); };
}
Mutation sampleSizes(std::function<std::optional<uint32_t>(uint32_t, uint32_t, size_t)> size) {
    return [size](const Bytes& m) {
        return withSampleSizes(m, [&](uint32_t i, uint32_t count) { return size(i, count, m.size()); });
    };
}
Mutation chunkOffsets(std::function<std::optional<uint64_t>(uint32_t, uint32_t, size_t)> offset) {
    return [offset](const Bytes& m) {
        return withChunkOffsets(m, [&](uint32_t i, uint32_t count) { return offset(i, count, m.size()); });
    };
}
Mutation naturalSize(uint16_t width, uint16_t height) {
    return [width, height](const Bytes& m) { return withNaturalSize(m, width, height); };
}
Mutation mediaDataOf(std::string other) {
    return [other](const Bytes& m) { return withMediaDataOf(m, SourceMovies::get().bytes(other)); };
}
Mutation cutAtPercent(int percent) {
    return [percent](const Bytes& m) { return std::optional<Bytes>(cutAt(m, m.size() * size_t(percent) / 100)); };
}
// Cut a few bytes into the box of the given type (the movie box or the media data).
Mutation cutInto(std::string type, size_t into) {
    return [type, into](const Bytes& m) -> std::optional<Bytes> {
        const auto found = firstBox(m, type);
        if (!found) return std::nullopt;
        return cutAt(m, found->body + into);
    };
}
// Cut where the picture chunk in the middle of the file begins: every sample before
// it is whole, so nothing but the index tells that the rest is missing.
Mutation cutAtMiddleChunk() {
    return [](const Bytes& m) -> std::optional<Bytes> {
        const auto offsets = pictureChunkOffsets(m);
        if (offsets.empty()) return std::nullopt;
        return cutAt(m, static_cast<size_t>(offsets[offsets.size() / 2]));
    };
}
Mutation flipped(uint32_t seed, int count) {
    return [seed, count](const Bytes& m) { return std::optional<Bytes>(withFlippedBytes(m, seed, count)); };
}

const auto onePastTheEnd = sampleSizes([](uint32_t i, uint32_t n, size_t file) -> std::optional<uint32_t> {
    if (i == n / 2) return static_cast<uint32_t>(file);
    return std::nullopt;
});
const auto lastPastTheEnd = sampleSizes([](uint32_t i, uint32_t n, size_t file) -> std::optional<uint32_t> {
    if (i + 1 == n) return static_cast<uint32_t>(file);
    return std::nullopt;
});
const auto allHuge = sampleSizes([](uint32_t, uint32_t, size_t) -> std::optional<uint32_t> { return 0x7FFFFFF0u; });
const auto everyThirdEmpty = sampleSizes([](uint32_t i, uint32_t, size_t) -> std::optional<uint32_t> {
    if (i % 3 == 1) return 0u;
    return std::nullopt;
});
const auto allEmpty = sampleSizes([](uint32_t, uint32_t, size_t) -> std::optional<uint32_t> { return 0u; });
const auto oneChunkOutside = chunkOffsets([](uint32_t i, uint32_t n, size_t file) -> std::optional<uint64_t> {
    if (i == n / 2) return file + 4096;
    return std::nullopt;
});
const auto allChunksOutside =
    chunkOffsets([](uint32_t, uint32_t, size_t) -> std::optional<uint64_t> { return 0xFFFFFF00u; });
const auto chunksAtTheStart = chunkOffsets([](uint32_t, uint32_t, size_t) -> std::optional<uint64_t> { return 0; });

const std::vector<std::string> scaled{"--long", "160"};
const std::vector<std::string> ranged{"--start", "0.5", "--seconds", "1"};

std::vector<HostileCase> cases() {
    std::vector<HostileCase> all{
        // Sample sizes that lie.
        {"web_oneSamplePastTheEnd", "web", onePastTheEnd, {}, true},
        {"web_oneSamplePastTheEnd_ranged", "web", onePastTheEnd, ranged, true},
        {"web_lastSamplePastTheEnd", "web", lastPastTheEnd, {}, true},
        {"web_everySampleHuge", "web", allHuge, {}, true},
        {"tail_oneSamplePastTheEnd", "tail", onePastTheEnd, {}, true},
        {"hevc_everySampleHuge", "hevc", allHuge, {}, true},
        // Zero-length samples.
        {"web_everyThirdSampleEmpty", "web", everyThirdEmpty, {}},
        {"web_everyThirdSampleEmpty_scaled", "web", everyThirdEmpty, scaled},
        {"web_everySampleEmpty", "web", allEmpty, {}},
        {"hevc_everyThirdSampleEmpty", "hevc", everyThirdEmpty, {}},
        {"mpeg4_everyThirdSampleEmpty", "mpeg4", everyThirdEmpty, {}},
        {"av1pq_everyThirdSampleEmpty", "av1-pq", everyThirdEmpty, {}},
        // Chunk offsets that point outside the file, or at its first bytes.
        {"web_oneChunkOutside", "web", oneChunkOutside, {}, true},
        {"web_everyChunkOutside", "web", allChunksOutside, {}, true},
        {"web_everyChunkAtTheStart", "web", chunksAtTheStart, {}},
        {"tail_oneChunkOutside", "tail", oneChunkOutside, {}, true},
        {"hevc_oneChunkOutside", "hevc", oneChunkOutside, {}, true},
        {"mpeg4_everyChunkOutside", "mpeg4", allChunksOutside, {}, true},
        {"pcm_oneChunkOutside", "pcm", oneChunkOutside, {}, true},
        // A track header that claims another size than the pictures have: far larger
        // (the edit makes pictures of the longest edge the limit allows, here a
        // small one, since a 4096 x 4096 edit takes its time), one pixel, none, a line.
        {"web_claimsAHugePicture", "web", naturalSize(60000, 60000), {"--long", "320"}},
        {"web_claimsOnePixel", "web", naturalSize(1, 1), {}},
        {"web_claimsNoSize", "web", naturalSize(0, 0), {}},
        {"web_claimsALine", "web", naturalSize(1000, 1), {}},
        // The index of one movie with the media data of another.
        {"webIndex_tailData", "web", mediaDataOf("tail"), {}},
        {"tailIndex_webData", "tail", mediaDataOf("web"), {}},
        {"hevcIndex_webData", "hevc", mediaDataOf("web"), {}},
        {"webIndex_hevcData_scaled", "web", mediaDataOf("hevc"), scaled},
        // Codec parameters that change halfway through the picture stream.
        {"sizeChange_scaled", "small+large", unchanged(), scaled},
        {"sizeChange_shrinking", "large+small", unchanged(), {}},
        {"sizeChange_staleConfiguration", "small+large-stale", unchanged(), {}},
        {"depthChange", "small+deep", unchanged(), {}},
        {"chromaChange", "small+full-chroma", unchanged(), scaled},
        // Cut short.
        {"web_cutInsideTheMovieBox", "web", cutInto("moov", 200), {}, true},
        {"web_cutRightAfterTheMovieBox", "web", cutInto("mdat", 0), {}, true},
        {"web_cutAt10", "web", cutAtPercent(10), {}, true},
        {"web_cutAt50", "web", cutAtPercent(50), {}, true},
        {"web_cutAt90", "web", cutAtPercent(90), {}, true},
        {"web_cutAt90_ranged", "web", cutAtPercent(90), ranged},
        {"web_cutAtAChunkStart", "web", cutAtMiddleChunk(), {}, true},
        {"tail_cutAtAChunkStart", "tail", cutAtMiddleChunk(), {}, true},
        {"tail_cutInsideTheMediaData", "tail", cutInto("mdat", 20000), {}, true},
        {"hevc_cutAt50", "hevc", cutAtPercent(50), {}, true},
        {"mpeg4_cutAt90", "mpeg4", cutAtPercent(90), {}, true},
        {"fragmented_cutAt50", "fragmented", cutAtPercent(50), {}, true},
        {"av1pq_cutAt50", "av1-pq", cutAtPercent(50), {}, true},
        {"pcm_cutAt50", "pcm", cutAtPercent(50), {}, true},
    };
    // Bytes flipped anywhere, with fixed seeds.
    const std::vector<std::pair<std::string, std::string>> flips{
        {"web", ""}, {"tail", ""}, {"hevc", ""}, {"mpeg4", ""}, {"fragmented", ""}, {"av1-pq", ""}};
    for (uint32_t seed = 1; seed <= 2; ++seed)
        for (const auto& [source, unused] : flips) {
            std::string name = source + "_flipped" + std::to_string(seed);
            std::erase(name, '-');
            all.push_back({name, source, flipped(seed, 24), seed == 2 ? scaled : std::vector<std::string>{}});
        }
    return all;
}

class HostileMovie : public SourceMovieTable<HostileCase> {};

TEST_P(HostileMovie, EditAndProbeEndHonestly) {
    const HostileCase& c = GetParam();
    const auto bytes = c.mutate(SourceMovies::get().bytes(c.source));
    if (!bytes) GTEST_SKIP() << c.source << " has nothing this mutation breaks";
    const std::string movie = dir + "/hostile.mp4";
    const std::string output = dir + "/edited.mp4";
    movie_bytes::writeFile(movie, *bytes);

    const RunResult probed = runProgram(KESTRUM_BINARY, {"probe", movie}, "", hangLimit);
    expectOneProbeAnswer(probed, c.name);

    std::vector<std::string> args{"edit", movie, output};
    args.insert(args.end(), c.editOptions.begin(), c.editOptions.end());
    const RunResult edited = runProgram(KESTRUM_BINARY, args, "", hangLimit);
    expectHonestEdit(edited, output, c.name);
    if (c.mustFail) {
        EXPECT_EQ(edited.status, 1) << c.name << "\n" << edited.out;
    }
    // What each case came to, in the XML report (--gtest_output=xml).
    const auto probeLines = linesOf(probed.out);
    RecordProperty("probe", probed.status == 0 || probeLines.empty() ? "report" : probeLines.back());
    std::string editEnd;
    for (const auto& line : linesOf(edited.out))
        if (line.starts_with("frames ") || line.starts_with("error ")) editEnd = line;
    RecordProperty("edit", editEnd);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileMovie, testing::ValuesIn(cases()),
                         [](const auto& test) { return test.param.name; });

// The intact sources edit to the end: the table's outcomes come from the damage,
// not from sources the tool cannot read in the first place.
TEST(HostileSources, IntactSourcesEditToTheEnd) {
    ASSERT_EQ(SourceMovies::get().failure(), "");
    const std::string dir = makeTempDir();
    for (const std::string name : {"web", "tail", "small+large", "small+large-stale", "small+deep", "small+full-chroma",
                                   "hevc", "mpeg4", "fragmented", "av1-pq", "pcm"}) {
        const std::string movie = dir + "/source.mp4", output = dir + "/edited.mp4";
        movie_bytes::writeFile(movie, SourceMovies::get().bytes(name));
        const RunResult r = runProgram(KESTRUM_BINARY, {"edit", movie, output}, "", hangLimit);
        EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
        EXPECT_TRUE(r.out.ends_with("\ndone\n")) << name << "\n" << r.out;
    }
}

}  // namespace
