// isoSound and markAlpha on movies written by other software: ProRes 4444 made
// by ffmpeg here, the corpus, and copies of them changed in one known way. What
// the files hold is checked with ffmpeg's own tools, not with our reader.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "isobmff/alpha_mark.h"
#include "isobmff/sound_edit.h"
#include "scratch_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> corpusMovies() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(CORPUS_DIR)) {
        const auto ext = entry.path().extension().string();
        if (ext == ".mp4" || ext == ".MOV" || ext == ".mov") paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// What ffprobe's trace of the box tree says about the first sound track: absent
// without one, else whether it has edts with elst and an mdhd in its mdia.
std::optional<bool> soundEditByFfprobe(const std::string& path) {
    const RunResult run = runShell("ffprobe -v trace -i '" + path + "'");
    struct Track {
        std::string handler;
        bool edts = false, elst = false, mdhd = false;
    };
    std::vector<Track> tracks;
    bool handlerFollows = false;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        const auto typeAt = line.find("type:'");
        if (typeAt != std::string::npos) {
            const std::string type = line.substr(typeAt + 6, 4);
            const auto parentAt = line.find("parent:'");
            const std::string parent = parentAt == std::string::npos ? "" : line.substr(parentAt + 8, 4);
            handlerFollows = false;
            if (type == "trak" && parent == "moov") tracks.emplace_back();
            if (tracks.empty()) continue;
            if (type == "edts" && parent == "trak") tracks.back().edts = true;
            if (type == "elst" && parent == "edts") tracks.back().elst = true;
            if (type == "mdhd" && parent == "mdia") tracks.back().mdhd = true;
            if (type == "hdlr" && parent == "mdia" && tracks.back().handler.empty()) handlerFollows = true;
            continue;
        }
        const auto stypeAt = line.find("stype=");
        if (handlerFollows && stypeAt != std::string::npos) {
            tracks.back().handler = line.substr(stypeAt + 6, 4);
            handlerFollows = false;
        }
    }
    for (const auto& t : tracks)
        if (t.handler == "soun") return t.edts && t.elst && t.mdhd;
    return std::nullopt;
}

std::optional<bool> answerOf(const std::string& path) {
    const auto answer = isoSound(path);
    return answer ? std::optional<bool>(answer->has) : std::nullopt;
}

// Renames every "edts" box that holds an "elst" to "free"; returns how many.
int renameEditBoxes(Bytes& bytes) {
    int renamed = 0;
    for (size_t i = 4; i + 12 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], "edts", 4) == 0 && std::memcmp(&bytes[i + 8], "elst", 4) == 0) {
            std::memcpy(&bytes[i], "free", 4);
            ++renamed;
        }
    }
    return renamed;
}

TEST(CorpusSound, AgreesWithFfprobe) {
    int withSound = 0, withEdits = 0;
    for (const auto& path : corpusMovies()) {
        const auto expected = soundEditByFfprobe(path);
        EXPECT_EQ(answerOf(path), expected) << path;
        withSound += expected.has_value();
        withEdits += expected.value_or(false);
    }
    // The corpus has movies with sound and an edit list (opus, aac, twos and the
    // Dolby Vision one), so the comparison above is not between absences only.
    EXPECT_GE(withSound, 4);
    EXPECT_GE(withEdits, 4);
}

TEST(CorpusSound, RenamedEditBoxGivesFalse) {
    ScratchDir dir;
    int checked = 0;
    for (const auto& path : corpusMovies()) {
        if (!soundEditByFfprobe(path).value_or(false)) continue;
        Bytes bytes = readFile(path);
        ASSERT_GT(renameEditBoxes(bytes), 0) << path;
        const auto copy = dir.file(std::filesystem::path(path).filename().string());
        writeFile(copy, bytes);
        EXPECT_EQ(soundEditByFfprobe(copy), false) << copy;
        EXPECT_EQ(answerOf(copy), false) << copy;
        ++checked;
    }
    EXPECT_GE(checked, 4);
}

TEST(CorpusSound, FfmpegMoviesWithAndWithoutEditList) {
    ScratchDir dir;
    for (const bool editList : {false, true}) {
        const auto path = dir.file(editList ? "with.mp4" : "without.mp4");
        const auto made = runShell("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -f lavfi -i "
                                   "sine=frequency=440:sample_rate=48000 -t 1 -c:v mpeg4 -c:a aac -use_editlist " +
                                   std::string(editList ? "1" : "0") + " '" + path + "'");
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(soundEditByFfprobe(path), editList);
        EXPECT_EQ(answerOf(path), editList) << path;
    }
}

TEST(CorpusAlpha, MoviesWithoutProRes4444AreLeftAlone) {
    ScratchDir dir;
    for (const auto& path : corpusMovies()) {
        const auto copy = dir.file(std::filesystem::path(path).filename().string());
        const Bytes original = readFile(path);
        writeFile(copy, original);
        EXPECT_FALSE(markAlpha(copy)) << path;
        EXPECT_EQ(readFile(copy), original) << path;
    }
}

// File offsets of the depth field of each sample entry of the given type: the
// type is found by a plain search, the depth is 78 bytes after it.
std::vector<size_t> depthFields(const Bytes& bytes, std::string_view type) {
    std::vector<size_t> at;
    for (size_t i = 4; i + 80 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], type.data(), 4) == 0) at.push_back(i + 78);
    return at;
}

std::string decodedPictures(const std::string& path) {
    const auto run = runShell("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 -");
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

struct ProResCase {
    std::string name;
    std::string profile;  // prores_ks profile
    std::string tag;
    int tracks;
};

void PrintTo(const ProResCase& c, std::ostream* os) { *os << c.name; }

class ProRes4444 : public testing::TestWithParam<ProResCase> {};

TEST_P(ProRes4444, MarkedCopyDiffersOnlyInDepthAndStillPlays) {
    const auto& c = GetParam();
    ScratchDir dir;
    const auto made = dir.file("made.mov");
    std::string maps;
    for (int t = 0; t < c.tracks; ++t) maps += " -map 0:v";
    const auto run = runShell("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3" + maps +
                              " -c:v prores_ks -profile:v " + c.profile + " -pix_fmt yuva444p10le '" + made + "'");
    ASSERT_EQ(run.status, 0) << run.err;

    const Bytes original = readFile(made);
    const auto fields = depthFields(original, c.tag);
    ASSERT_EQ(fields.size(), static_cast<size_t>(c.tracks));
    // ffmpeg already declares alpha; the encoder this stands in for writes 24.
    Bytes unmarked = original;
    for (size_t at : fields) {
        ASSERT_TRUE(original[at] == 0 && (original[at + 1] == 24 || original[at + 1] == 32));
        unmarked[at + 1] = 24;
    }
    const auto path = dir.file("unmarked.mov");
    writeFile(path, unmarked);

    EXPECT_TRUE(markAlpha(path));
    const Bytes marked = readFile(path);
    ASSERT_EQ(marked.size(), unmarked.size());
    std::vector<size_t> changed, expected;
    for (size_t i = 0; i < marked.size(); ++i)
        if (marked[i] != unmarked[i]) changed.push_back(i);
    for (size_t at : fields) expected.push_back(at + 1);
    EXPECT_EQ(changed, expected);
    for (size_t at : fields) EXPECT_EQ(marked[at] << 8 | marked[at + 1], 32);
    if (original[fields[0] + 1] == 32) {
        EXPECT_EQ(marked, original);
    }

    // Marking again changes nothing and still answers true.
    EXPECT_TRUE(markAlpha(path));
    EXPECT_EQ(readFile(path), marked);

    // ffprobe reads the marked movie as it read the one ffmpeg made.
    const std::string query = " -v error -count_frames -show_entries stream=codec_name,codec_tag_string,width,"
                              "height,pix_fmt,nb_read_frames -of csv=p=0 '";
    const auto probedMarked = runShell("ffprobe" + query + path + "'");
    const auto probedMade = runShell("ffprobe" + query + made + "'");
    ASSERT_EQ(probedMarked.status, 0) << probedMarked.err;
    EXPECT_NE(probedMarked.out.find("prores," + c.tag + ",64,48,yuva444p12le,3"), std::string::npos)
        << probedMarked.out;
    EXPECT_EQ(probedMarked.out, probedMade.out);
    EXPECT_EQ(decodedPictures(path), decodedPictures(made));
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, ProRes4444,
                         testing::Values(ProResCase{"OneTrack", "4444", "ap4h", 1},
                                         ProResCase{"TwoTracks", "4444", "ap4h", 2},
                                         ProResCase{"ExtraQuality", "4444xq", "ap4x", 1}),
                         [](const testing::TestParamInfo<ProResCase>& p) { return p.param.name; });

TEST(ProRes422, IsNotMarked) {
    ScratchDir dir;
    const auto path = dir.file("hq.mov");
    const auto run = runShell("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3 -c:v prores_ks "
                              "-profile:v hq '" + path + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes original = readFile(path);
    ASSERT_EQ(depthFields(original, "apch").size(), 1u);
    EXPECT_FALSE(markAlpha(path));
    EXPECT_EQ(readFile(path), original);
}

}  // namespace
