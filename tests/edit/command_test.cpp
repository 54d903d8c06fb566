// The edit command as the host runs it: every way it refuses, and real edits of
// movies written by other software, checked with ffprobe and ffmpeg. Every run says
// nothing on standard error, and a failed run is one error line with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "edit/editing.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ---------------------------------------------------------------------------
// Refusals before anything is read.

struct UsageCase {
    std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << testing::PrintToString(c.args); }

class EditUsageLine : public testing::TestWithParam<UsageCase> {};

TEST_P(EditUsageLine, IsTheWholeAnswer) {
    expectError(edit(GetParam().args).run,
                "usage: kestrum-media edit <in> <out.mp4> [--long 4096] [--gop 0.5] [--start s] [--seconds s]");
}

INSTANTIATE_TEST_SUITE_P(Table, EditUsageLine, testing::Values(
    UsageCase{{}}, UsageCase{{"in.mov"}}, UsageCase{{"--long", "100", "in.mov", "out.mp4"}},
    UsageCase{{"in.mov", "--seconds"}}));

TEST(EditSource, AMissingSourceLeavesAnExistingOutputAlone) {
    const std::string dir = makeTempDir();
    const std::string out = touch(dir + "/out.mp4");
    expectError(edit({dir + "/missing.mov", out}).run, "no such file");
    EXPECT_TRUE(fs::exists(out));
}

struct BadSource {
    std::string name;
    std::string content;  // written to the source; "<dir>" makes a folder
    std::string message;
};

void PrintTo(const BadSource& c, std::ostream* os) { *os << c.name; }

class EditBadSource : public testing::TestWithParam<BadSource> {};

TEST_P(EditBadSource, EndsWithOneLineAndTheOldOutputIsGone) {
    const auto& c = GetParam();
    const std::string dir = makeTempDir();
    const std::string source = dir + "/" + c.name;
    if (c.content == "<dir>") fs::create_directory(source);
    else touch(source, c.content);
    const std::string out = touch(dir + "/out.mp4");
    expectError(edit({source, out}).run, c.message);
    EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Table, EditBadSource, testing::Values(
    BadSource{"notes.txt", "these are not the pictures you are looking for", "it is not a QuickTime or MPEG-4 movie"},
    BadSource{"empty.mov", "", "the file is empty"},
    BadSource{"folder.mov", "<dir>", "it is a directory, not a movie"}));

TEST(EditSource, SoundOnlyHasNoPicture) {
    const std::string dir = makeTempDir();
    expectError(edit({corpus + "/sample_opus.mp4", dir + "/out.mp4"}).run, "no picture in it");
}

// ---------------------------------------------------------------------------
// Real edits. The sources are made once by ffmpeg: three seconds of a moving test
// picture at 30 fps with a 440 Hz tone in AAC (which ffmpeg writes with an edit list
// for its priming), made once per build folder.

class EditRun : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new std::string(makeTempDir());
        const Fixture made = cachedFixture(
            "sdr.mp4",
            "ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=3 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100:duration=3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 2 "
            "-c:a aac -b:a 128k -shortest \"$OUT\"");
        ASSERT_EQ(made.failure, "");
        sdr = made.path;
    }
    static std::string* dir;
    static std::string sdr;

    static std::string out(const std::string& name) { return *dir + "/" + name; }
};
std::string* EditRun::dir = nullptr;
std::string EditRun::sdr;

// The closing lines in order, with the frame count, size and tone map given.
void expectReport(const Edited& e, int64_t frames, const std::string& size, const std::string& tonemap) {
    ASSERT_EQ(e.run.status, 0) << e.run.out;
    EXPECT_EQ(e.run.err, "");
    ASSERT_EQ(e.report.size(), 5u) << e.run.out;
    EXPECT_EQ(e.report[0], "frames " + std::to_string(frames));
    EXPECT_EQ(e.report[1], "size " + size);
    EXPECT_EQ(e.report[2], "tonemap " + tonemap);
    EXPECT_TRUE(e.report[3].starts_with("seconds ")) << e.report[3];
    EXPECT_EQ(e.report[4], "done");
    ASSERT_FALSE(e.progress.empty());
    EXPECT_EQ(e.progress.front(), "progress 0.000");
}

// What every browser-ready output shares: H.264 High in 8-bit 4:2:0 with no
// B-frames, and a movie box before the media data.
void expectBrowserReady(const std::string& path, int64_t width, int64_t height) {
    const json video = stream(path, "video");
    EXPECT_EQ(video.value("codec_name", ""), "h264");
    EXPECT_EQ(video.value("profile", ""), "High");
    EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(video.value("has_b_frames", -1), 0);
    EXPECT_EQ(video.value("width", 0), width);
    EXPECT_EQ(video.value("height", 0), height);
    const RunResult types = runShell("ffprobe -v error -show_frames -select_streams v -show_entries frame=pict_type "
                                     "-of csv=p=0 '" + path + "' | sort -u | tr -d '\\n'");
    EXPECT_EQ(types.out.find('B'), std::string::npos) << types.out;
    // The top-level boxes in order: 'moov' must come before 'mdat'.
    std::ifstream file(path, std::ios::binary);
    std::string order;
    for (uint64_t at = 0;;) {
        unsigned char head[8];
        file.seekg(static_cast<std::streamoff>(at));
        if (!file.read(reinterpret_cast<char*>(head), 8)) break;
        const uint64_t size = (uint64_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        order += std::string(reinterpret_cast<char*>(head + 4), 4) + " ";
        if (size < 8) break;
        at += size;
    }
    EXPECT_LT(order.find("moov"), order.find("mdat")) << order;
}

// Plays the movie to its end in Debian's chromium (tests/browser/play.mjs): it must
// reach 'ended' having decoded the expected pictures.
void expectBrowserPlays(const std::string& path, int64_t frames, int64_t width, int64_t height) {
    const RunResult r = runShell("node '" KESTRUM_SOURCE_DIR "/tests/browser/play.mjs' '" + path + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json played = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(played.is_object()) << r.out;
    EXPECT_EQ(played.value("ended", false), true) << r.out;
    EXPECT_EQ(played.value("decodedFrames", 0), frames) << r.out;
    EXPECT_EQ(played.value("width", 0), width);
    EXPECT_EQ(played.value("height", 0), height);
}

TEST_F(EditRun, SameSizeSDRKeepsItsPicturesAndCarriesTheAACOver) {
    const std::string path = out("same.mp4");
    const Edited e = edit({sdr, path});
    expectReport(e, 90, "1280x720", "none");
    expectBrowserReady(path, 1280, 720);
    EXPECT_EQ(stream(path, "video").value("nb_frames", ""), "90");
    // The picture track keeps the source's time scale, so every time stays exact.
    EXPECT_EQ(stream(path, "video").value("time_base", "out"), stream(sdr, "video").value("time_base", "source"));
    // The source's AAC packets, byte for byte, at the same times, with the same
    // priming skipped: the pictures and the sound start together, as they did.
    const auto packets = [](const std::string& movie) {
        return runShell("ffmpeg -v error -i '" + movie + "' -map 0:a -c copy -f framemd5 - | grep -v '^#'").out;
    };
    EXPECT_EQ(packets(path), packets(sdr));
    EXPECT_FALSE(packets(path).empty());
    // Progress: one line per hundredth at most, rising, ending near the end.
    EXPECT_LE(e.progress.size(), 91u);
    EXPECT_GE(e.progress.back(), "progress 0.95");
    expectBrowserPlays(path, 90, 1280, 720);
}

TEST_F(EditRun, ALongEdgeLimitScalesAndTagsBT709) {
    const std::string path = out("scaled.mp4");
    expectReport(edit({sdr, path, "--long", "640"}), 90, "640x360", "none");
    expectBrowserReady(path, 640, 360);
    const json video = stream(path, "video");
    EXPECT_EQ(video.value("color_primaries", ""), "bt709");
    EXPECT_EQ(video.value("color_transfer", ""), "bt709");
    EXPECT_EQ(video.value("color_space", ""), "bt709");
    EXPECT_EQ(video.value("color_range", ""), "tv");
    expectBrowserPlays(path, 90, 640, 360);
}

TEST_F(EditRun, KeyFramesComeAtLeastEveryInterval) {
    const std::string path = out("gop.mp4");
    expectReport(edit({sdr, path, "--gop", "0.25"}), 90, "1280x720", "none");
    // 0.25 s at 30 fps: an interval of 6 frames.
    const RunResult keys = runShell("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" +
                                    path + "'");
    int64_t sinceKey = 0, longest = 0;
    for (const auto& flags : linesOf(keys.out)) {
        sinceKey = flags.find('K') != std::string::npos ? 0 : sinceKey + 1;
        longest = std::max(longest, sinceKey);
    }
    EXPECT_LT(longest, 6);
}

// The PSNR of the output's first picture against the source's picture at second t.
double firstPictureAgainst(const std::string& output, const std::string& source, double t) {
    const RunResult r = runShell("ffmpeg -hide_banner -i '" + output + "' -ss " + std::to_string(t) + " -i '" + source +
                                 "' -filter_complex '[0:v]trim=end_frame=1[a];[1:v]trim=end_frame=1[b];[a][b]psnr' "
                                 "-f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2");
    return r.out.starts_with("inf") ? 100.0 : std::atof(r.out.c_str());
}

TEST_F(EditRun, ATrimStartsAtThePictureOnScreenAndLastsItsLength) {
    const std::string path = out("trim.mp4");
    // 1.5 s lies on a picture that is not a key frame (x264 puts them 250 apart).
    const Edited e = edit({sdr, path, "--start", "1.5", "--seconds", "1"});
    expectReport(e, 30, "1280x720", "none");
    expectBrowserReady(path, 1280, 720);
    const double right = firstPictureAgainst(path, sdr, 1.5);
    EXPECT_GT(right, 35.0);
    EXPECT_GT(right, firstPictureAgainst(path, sdr, 1.4) + 3) << "the first picture is not the one at 1.5 s";
    const double duration = std::stod(ffprobe("-show_format", path)["format"].value("duration", "0"));
    EXPECT_NEAR(duration, 1.0, 0.05);
    expectBrowserPlays(path, 30, 1280, 720);
}

TEST_F(EditRun, ARangePastTheEndReadsNoFrames) {
    const std::string path = out("past.mp4");
    expectError(edit({sdr, path, "--start", "10"}).run, "no frames were read");
}

TEST_F(EditRun, AnOutputFolderThatDoesNotExistIsOneErrorLine) {
    const Edited e = edit({sdr, *dir + "/no/such/folder/out.mp4"});
    EXPECT_EQ(e.run.status, 1);
    EXPECT_TRUE(e.run.out.starts_with("error ")) << e.run.out;
    EXPECT_EQ(linesOf(e.run.out).size(), 1u) << e.run.out;
}

TEST_F(EditRun, ASourceCutInItsMediaDataNeverSaysDone) {
    const std::string cut = out("cut.mp4");
    const std::string moovFirst = out("moov-first.mp4");
    // The movie box first, so that the cut takes media data, not the index.
    ASSERT_EQ(runShell("ffmpeg -v error -i '" + sdr + "' -c copy -movflags +faststart '" + moovFirst + "'").status, 0);
    fs::copy_file(moovFirst, cut);
    fs::resize_file(cut, fs::file_size(moovFirst) * 2 / 3);
    const Edited e = edit({cut, out("from-cut.mp4")});
    EXPECT_EQ(e.run.status, 1) << e.run.out;
    ASSERT_FALSE(e.report.empty());
    EXPECT_TRUE(e.report.back().starts_with("error ")) << e.run.out;
    EXPECT_EQ(e.run.out.find("done"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Movies from the corpus.

TEST(EditCorpus, ARotatedPhoneMovieKeepsItsDisplayMatrix) {
    const std::string dir = makeTempDir();
    const std::string source = corpus + "/sample_rotate_and_reflect.mp4";
    const std::string path = dir + "/rotated.mp4";
    const Edited e = edit({source, path});
    expectReport(e, 30, "1080x720", "none");
    const auto rotation = [](const std::string& movie) {
        return runShell("ffprobe -v error -select_streams v -show_entries stream_side_data=rotation,displaymatrix "
                        "-of csv=p=0 '" + movie + "'").out;
    };
    EXPECT_EQ(rotation(path), rotation(source));
    EXPECT_NE(rotation(path).find("-90"), std::string::npos) << rotation(path);
}

TEST(EditCorpus, PCMSoundIsReencodedAsAAC48kStereo) {
    const std::string dir = makeTempDir();
    const std::string path = dir + "/pcm.mp4";
    const Edited e = edit({corpus + "/sample_twos_pcm.mp4", path});
    expectReport(e, 30, "1080x720", "none");
    const json sound = stream(path, "audio");
    EXPECT_EQ(sound.value("codec_name", ""), "aac");
    EXPECT_EQ(sound.value("sample_rate", ""), "48000");
    EXPECT_EQ(sound.value("channels", 0), 2);
    // The tone keeps its length: within a frame of AAC of the source's.
    const double source = std::stod(stream(corpus + "/sample_twos_pcm.mp4", "audio").value("duration", "0"));
    EXPECT_NEAR(std::stod(sound.value("duration", "0")), source, 0.03);
}

struct HDRCase {
    std::string file;
    std::string tonemap;
    int64_t frames;
    int64_t width, height;
    bool lumaChecked;      // false for a picture that is white all over
    int64_t shownWidth;    // as a browser shows it, rotated; 0: not played here
    int64_t shownHeight;
};

void PrintTo(const HDRCase& c, std::ostream* os) { *os << c.file; }

class EditHDR : public testing::TestWithParam<HDRCase> {};

// signalstats of the output's luma over all pictures: the lowest tenth-percentile,
// the mean of the averages and the highest ninetieth-percentile.
struct Luma {
    double low = 1e9, avg = 0, high = -1;
};
Luma lumaOf(const std::string& path) {
    const RunResult r = runShell("ffprobe -v error -f lavfi -i \"movie='" + path + "',signalstats\" -show_entries "
                                 "frame_tags=lavfi.signalstats.YLOW,lavfi.signalstats.YAVG,lavfi.signalstats.YHIGH "
                                 "-of json");
    const json frames = json::parse(r.out, nullptr, false);
    Luma luma;
    int n = 0;
    for (const auto& frame : frames.value("frames", json::array())) {
        const json tags = frame.value("tags", json::object());
        luma.low = std::min(luma.low, std::stod(tags.value("lavfi.signalstats.YLOW", "1e9")));
        luma.high = std::max(luma.high, std::stod(tags.value("lavfi.signalstats.YHIGH", "-1")));
        luma.avg += std::stod(tags.value("lavfi.signalstats.YAVG", "0"));
        ++n;
    }
    if (n) luma.avg /= n;
    return luma;
}

TEST_P(EditHDR, ToneMappedToSDRThatLooksLikeSDR) {
    const auto& c = GetParam();
    const std::string dir = makeTempDir();
    const std::string path = dir + "/sdr.mp4";
    const Edited e = edit({corpus + "/" + c.file, path});
    expectReport(e, c.frames, std::to_string(c.width) + "x" + std::to_string(c.height), c.tonemap);
    const json video = stream(path, "video");
    EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(video.value("color_transfer", ""), "bt709");
    EXPECT_EQ(video.value("color_primaries", ""), "bt709");
    if (c.lumaChecked) {
        // Most of the picture lies between video black and white: neither crushed
        // nor clipped (a few coded values may ring past either end).
        const Luma luma = lumaOf(path);
        EXPECT_GT(luma.low, 16);
        EXPECT_LT(luma.high, 235);
        EXPECT_GT(luma.avg, 40);
        EXPECT_LT(luma.avg, 200);
    }
    if (c.shownWidth) expectBrowserPlays(path, c.frames, c.shownWidth, c.shownHeight);
}

INSTANTIATE_TEST_SUITE_P(Corpus, EditHDR, testing::Values(
    HDRCase{"dolbyVision-hdr.MOV", "hlg", 4, 1280, 720, true, 720, 1280},
    HDRCase{"sample_with_av1c.mp4", "hlg", 30, 720, 1280, false, 0, 0},
    HDRCase{"sample_with_it35_track.mp4", "pq", 30, 480, 270, true, 0, 0}));

}  // namespace
