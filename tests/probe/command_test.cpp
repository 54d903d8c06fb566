// The probe command as the host runs it: on the corpus, checked against ffprobe; on
// movies FFmpeg writes with each kind of sound; and on files that are broken, cut
// short, random or lying. Always exactly one line on standard output, nothing on
// standard error, and never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "asset/movie_bytes.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using namespace movie_bytes;
using nlohmann::json;

// Runs probe under a cap on address space, so that a file which talks the reader
// into a huge allocation makes the run fail instead of passing slowly. The address
// sanitizer reserves terabytes of address space, so its builds run uncapped. Under
// an emulator (the arm64 build under qemu-user) the process is the emulator, whose
// own mappings come on top of the tool's 256 MiB.
RunResult probe(const std::string& path) {
#if defined(__SANITIZE_ADDRESS__)
    return runTool({"probe", path});
#else
    constexpr long capKiB = 262144 + KESTRUM_EMULATOR_ADDRESS_SPACE_KIB;
    const std::string capped = "ulimit -v " + std::to_string(capKiB) + "; exec \"$0\" probe \"$1\"";
    return runProgram("/bin/sh", {"-c", capped, KESTRUM_BINARY, path});
#endif
}

// Exactly one line, nothing on standard error, status 0 with a report of 20 keys or
// status 1 with an error line.
::testing::AssertionResult isOneLine(const RunResult& r) {
    if (!r.err.empty()) return ::testing::AssertionFailure() << "standard error: " << r.err;
    if (r.out.empty() || r.out.back() != '\n' || std::count(r.out.begin(), r.out.end(), '\n') != 1)
        return ::testing::AssertionFailure() << "not one line: [" << r.out << "] status " << r.status;
    if (r.status == 1 && r.out.starts_with("error ")) return ::testing::AssertionSuccess();
    if (r.status != 0) return ::testing::AssertionFailure() << "status " << r.status << ": " << r.out;
    const json report = json::parse(r.out, nullptr, false);
    if (report.is_discarded() || !report.is_object() || report.size() != 20)
        return ::testing::AssertionFailure() << "not a report: " << r.out;
    return ::testing::AssertionSuccess();
}

std::vector<std::string> corpusMovies() {
    std::vector<std::string> movies;
    std::error_code missing;  // no corpus: an empty list, which the corpus test reports
    for (const auto& entry : fs::directory_iterator(CORPUS_DIR, missing)) {
        const auto ext = entry.path().extension().string();
        if (ext == ".mp4" || ext == ".MOV" || ext == ".mov" || ext == ".m4a") movies.push_back(entry.path().string());
    }
    std::sort(movies.begin(), movies.end());
    return movies;
}

json ffprobe(const std::string& path) {
    const RunResult r = runShell("ffprobe -v error -show_format -show_streams -of json '" + path + "'");
    return json::parse(r.out);
}

const json* firstStream(const json& info, const std::string& type) {
    for (const auto& s : info["streams"])
        if (s.value("codec_type", "") == type) return &s;
    return nullptr;
}

// ffprobe's codec names for our report's "sound" and "codec" values.
std::string soundKindOf(const std::string& codecName) {
    if (codecName.starts_with("pcm_")) return "pcm";
    static const std::map<std::string, std::string> names = {
        {"aac", "aac"}, {"alac", "alac"}, {"opus", "opus"}, {"flac", "flac"}, {"ac3", "ac-3"}, {"eac3", "ec-3"}, {"mp3", ".mp3"}};
    auto found = names.find(codecName);
    return found != names.end() ? found->second : "?" + codecName;
}

std::string codecOf(const std::string& codecName) {
    static const std::map<std::string, std::string> names = {
        {"h264", "h264"}, {"hevc", "hevc"}, {"vp9", "vp9"}, {"av1", "av1"}, {"mpeg4", "mpeg-4-visual"}, {"prores", "prores"}};
    auto found = names.find(codecName);
    return found != names.end() ? found->second : "?" + codecName;
}

struct Ratio {
    int64_t num = 0, den = 1;
};

Ratio ratio(const std::string& text) {
    const auto slash = text.find_first_of("/:");
    if (slash == std::string::npos) return {};
    return {std::stoll(text.substr(0, slash)), std::stoll(text.substr(slash + 1))};
}

// Compares our report with ffprobe's facts wherever the two define the same thing.
void expectAgreement(const std::string& path, const RunResult& r) {
    SCOPED_TRACE(path + ": " + r.out);
    const json info = ffprobe(path);
    const json* video = firstStream(info, "video");
    const json* audio = firstStream(info, "audio");
    ASSERT_TRUE(isOneLine(r));
    if (!video) {
        EXPECT_EQ(r.out, "error no picture in it\n");
        return;
    }
    ASSERT_EQ(r.status, 0);
    const json report = json::parse(r.out);

    EXPECT_EQ(report["fourcc"], (*video)["codec_tag_string"]);
    EXPECT_EQ(report["codec"], codecOf((*video)["codec_name"]));

    // Our size is the track header's, which movie writers store in display terms:
    // ffprobe's coded size stretched by its sample aspect ratio.
    const Ratio sar = ratio(video->value("sample_aspect_ratio", "1:1"));
    const double stretch = sar.num > 0 && sar.den > 0 ? double(sar.num) / double(sar.den) : 1.0;
    EXPECT_EQ(report["width"], int64_t(std::trunc(double((*video)["width"]) * stretch)));
    EXPECT_EQ(report["height"], (*video)["height"]);

    // ffprobe's rotation turns the other way.
    int64_t rotation = 0;
    for (const auto& side : video->value("side_data_list", json::array()))
        if (side.contains("rotation")) rotation = side["rotation"].get<int64_t>();
    EXPECT_EQ(report["rotation"], ((-rotation) % 360 + 360) % 360);

    // The same rational rate, perhaps in other terms (11488/384 is 359/12).
    const Ratio rate = ratio((*video)["r_frame_rate"]);
    EXPECT_EQ(report["rate"]["num"].get<int64_t>() * rate.den, report["rate"]["den"].get<int64_t>() * rate.num);

    // ffprobe writes six decimals.
    EXPECT_NEAR(report["duration"].get<double>(), std::stod(info["format"]["duration"].get<std::string>()), 5e-7);
    const double streamDuration = std::stod((*video)["duration"].get<std::string>());
    // Our picture duration is the edit list's, in whole ticks of the movie time scale;
    // ffprobe's is the media's. They meet within a millisecond tick.
    EXPECT_NEAR(report["pictureDuration"].get<double>(), streamDuration, 1e-3);
    // Frames: the picture duration at the exact rate, the same on both sides.
    EXPECT_EQ(report["frames"], std::llround(streamDuration * double(rate.num) / double(rate.den)));

    const std::string transfer = video->value("color_transfer", "");
    EXPECT_EQ(report["transfer"], transfer == "smpte2084" ? "pq" : transfer == "arib-std-b67" ? "hlg" : "sdr");
    const std::string pixels = (*video)["pix_fmt"];
    EXPECT_EQ(report["bitDepth"], pixels.find("12") != std::string::npos ? 12 : pixels.find("10") != std::string::npos ? 10 : 8);
    bool dolbyVision = false;
    for (const auto& side : video->value("side_data_list", json::array()))
        dolbyVision = dolbyVision || side.value("side_data_type", "") == "DOVI configuration record";
    EXPECT_EQ(report["dolbyVision"], dolbyVision);

    if (audio) {
        EXPECT_EQ(report["sound"], soundKindOf((*audio)["codec_name"]));
    } else {
        EXPECT_TRUE(report["sound"].is_null());
    }
}

class ProbeCommandTest : public testing::Test {
protected:
    void SetUp() override { dir = makeTempDir(); }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const Bytes& bytes, const std::string& name) {
        const std::string path = dir + "/" + name;
        writeFile(path, bytes);
        return path;
    }
    std::string dir;
};

// ---------------------------------------------------------------------------
// Arguments

TEST_F(ProbeCommandTest, ArgumentsAndExistence) {
    EXPECT_EQ(runTool({"probe"}).out, "error usage: kestrum-media probe <file>\n");
    const RunResult missing = runTool({"probe", dir + "/missing.mov"});
    EXPECT_EQ(missing.out, "error no such file\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(runTool({"probe", ""}).out, "error no such file\n");

    const std::string movie = CORPUS_DIR "/h265_bframes.mp4";
    const RunResult plain = runTool({"probe", movie});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(runTool({"probe", movie, "extra", "--more"}).out, plain.out);
    // A relative path is taken from the working directory.
    EXPECT_EQ(runShell("cd " CORPUS_DIR " && '" KESTRUM_BINARY "' probe h265_bframes.mp4").out, plain.out);
}

// ---------------------------------------------------------------------------
// Agreement with ffprobe

TEST_F(ProbeCommandTest, CorpusAgreesWithFFprobe) {
    const auto movies = corpusMovies();
    ASSERT_FALSE(movies.empty());
    for (const auto& path : movies) expectAgreement(path, probe(path));
}

TEST_F(ProbeCommandTest, SoundKindsAgreeWithFFprobe) {
    struct Made {
        const char* name;
        const char* options;
        const char* sound;
    };
    const Made made[] = {
        {"aac.mp4", "-c:a aac", "aac"},          {"alac.m4a", "-c:a alac", "alac"},
        {"sowt.mov", "-c:a pcm_s16le", "pcm"},   {"in24.mov", "-c:a pcm_s24be", "pcm"},
        {"fl32.mov", "-c:a pcm_f32le", "pcm"},   {"ac3.mp4", "-c:a ac3", "ac-3"},
        {"mp3.mp4", "-c:a libmp3lame", ".mp3"},  {"flac.mp4", "-c:a flac -strict -2", "flac"},
        {"opus.mp4", "-c:a libopus", "opus"},    {"silent.mp4", "-an", nullptr},
    };
    for (const auto& m : made) {
        const std::string path = dir + "/" + m.name;
        const RunResult r = runShell(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=96x64:rate=24:duration=0.5 ") +
                                     "-f lavfi -i sine=duration=0.5 -c:v libx264 -pix_fmt yuv420p " + m.options + " '" + path + "'");
        ASSERT_EQ(r.status, 0) << m.name << r.err;
        const RunResult ours = probe(path);
        expectAgreement(path, ours);
        const json report = json::parse(ours.out, nullptr, false);
        if (m.sound) {
            EXPECT_EQ(report["sound"], m.sound) << m.name;
        } else {
            EXPECT_TRUE(report["sound"].is_null()) << m.name;
        }
    }
}

TEST_F(ProbeCommandTest, RotatedPortraitMovieKeepsItsStoredSize) {
    const std::string plain = dir + "/plain.mp4", path = dir + "/portrait.mp4";
    // The rotate tag becomes the track matrix when the stream is copied.
    const RunResult r = runShell("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v libx264 '" +
                                 plain + "' && ffmpeg -v error -y -i '" + plain + "' -c copy -metadata:s:v rotate=90 '" + path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult ours = probe(path);
    expectAgreement(path, ours);
    const json report = json::parse(ours.out);
    EXPECT_EQ(report["width"], 64);
    EXPECT_EQ(report["height"], 48);
    EXPECT_EQ(report["rotation"], 270);
}

// H.264 High 4:4:4 Predictive at 8 bits (x264's RGB encoder): the avcC record's own
// bit depth, as ffprobe reads it from the stream, not the profile's guess of 10.
TEST_F(ProbeCommandTest, BitDepthOfAnAvcRecordWithItsExtension) {
    const std::string path = dir + "/rgb.mp4";
    const RunResult r = runShell("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3 -c:v libx264rgb "
                                 "-pix_fmt rgb24 '" + path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult theirs = runShell("ffprobe -v error -select_streams v -show_entries stream=profile,bits_per_raw_sample "
                                      "-of csv=p=0 '" + path + "'");
    ASSERT_EQ(theirs.out, "High 4:4:4 Predictive,8\n");
    const RunResult ours = probe(path);
    ASSERT_EQ(ours.status, 0) << ours.out;
    EXPECT_EQ(json::parse(ours.out)["bitDepth"], 8);
}

// Pictures with 4:3 pixels count at the width they are shown at, as the manual page
// says: 320 stored pixels are 426 wide.
TEST_F(ProbeCommandTest, WidthIsTheDisplayWidth) {
    const std::string path = dir + "/wide-pixels.mp4";
    const RunResult r = runShell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=0.2 -vf setsar=4/3 "
                                 "-c:v libx264 '" + path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult ours = probe(path);
    ASSERT_EQ(ours.status, 0) << ours.out;
    const json report = json::parse(ours.out);
    EXPECT_EQ(report["width"], 426);
    EXPECT_EQ(report["height"], 240);
}

// A small movie built byte by byte: a 64x48 picture track of 25 frames and the
// sound tracks given.
TrackSpec pictureTrack() {
    TrackSpec t;
    t.width = 64;
    t.height = 48;
    t.tkhdDuration = 600;
    t.entries = {visualEntry("avc1", 64, 48, 24)};
    t.times = {{25, 24}};
    return t;
}

Bytes pictureAndSounds(std::optional<Bytes> pictureStsd, const std::vector<TrackSpec>& sounds) {
    TrackSpec picture = pictureTrack();
    picture.stsdBox = std::move(pictureStsd);
    std::vector<TrackSpec> tracks = {picture};
    tracks.insert(tracks.end(), sounds.begin(), sounds.end());
    return movie(600, 600, tracks);
}

TrackSpec soundTrack(uint32_t id, std::vector<Bytes> entries) {
    TrackSpec t;
    t.trackID = id;
    t.handler = "soun";
    t.mediaTimescale = 48000;
    t.entries = std::move(entries);
    t.times = {{48000, 1}};
    return t;
}

// Only the first sound track's first description names the sound.
TEST_F(ProbeCommandTest, SoundIsTheFirstDescriptionOfTheFirstSoundTrack) {
    const Bytes file = pictureAndSounds(std::nullopt, {soundTrack(2, {soundEntry("sowt"), soundEntry("mp4a", 0, esds(0x40))}),
                                                       soundTrack(3, {soundEntry("mp4a", 0, esds(0x40))})});
    const RunResult r = probe(write(file, "pcm-then-aac.mov"));
    ASSERT_TRUE(isOneLine(r));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(json::parse(r.out)["sound"], "pcm");
}

// Encrypted samples cannot be shown without their keys, but an encrypted movie is
// still a movie: probe reports it as its sample entries describe it, 'encv' for a
// renamed entry, so that the host learns it cannot serve the movie and still gets
// its size and length. Refusing it is edit's part. The protection box in a renamed
// entry or in one that kept its own name; a sound track alone encrypted; a scheme
// that is not text; and encrypted sound without pictures, which has no picture.
Bytes sinf(std::string_view original, const Bytes& scheme) {
    return box("sinf", {box("frma", text(original)), fullBox("schm", 0, 0, cat({scheme, u32(0x10000)})),
                        box("schi", fullBox("tenc", 0, 0, zeros(24)))});
}

struct EncryptedCase {
    std::string name;
    std::optional<Bytes> pictureEntry;  // none: no picture track
    Bytes soundEntry;
    std::string fourcc, codec, why, sound;  // of the report
    std::string error;                      // or the error line's message
};

void PrintTo(const EncryptedCase& c, std::ostream* os) { *os << c.name; }

class ProbeEncrypted : public testing::TestWithParam<EncryptedCase> {};

TEST_P(ProbeEncrypted, IsReportedAsItsEntriesDescribeIt) {
    const auto& c = GetParam();
    const std::string dir = makeTempDir();
    std::vector<TrackSpec> tracks;
    if (c.pictureEntry) {
        TrackSpec picture = pictureTrack();
        picture.entries = {*c.pictureEntry};
        tracks.push_back(picture);
    }
    tracks.push_back(soundTrack(2, {c.soundEntry}));
    const std::string path = dir + "/" + c.name + ".mp4";
    writeFile(path, movie(600, 600, tracks));
    const RunResult r = probe(path);
    ASSERT_TRUE(isOneLine(r));
    if (!c.error.empty()) {
        EXPECT_EQ(r.out, "error " + c.error + "\n");
        return;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["fourcc"], c.fourcc);
    EXPECT_EQ(report["codec"], c.codec);
    EXPECT_EQ(report["why"], c.why);
    EXPECT_EQ(report["browserPlays"], c.why.empty());
    EXPECT_EQ(report["sound"], c.sound);
    EXPECT_EQ(report["width"], 64);
    EXPECT_EQ(report["height"], 48);
    EXPECT_EQ(report["frames"], 25);
}

const Bytes clearPicture = visualEntry("avc1", 64, 48, 24);
const Bytes clearSound = soundEntry("mp4a", 0, esds(0x40));

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeEncrypted,
    testing::Values(
        EncryptedCase{"CencPicture", visualEntry("encv", 64, 48, 24, sinf("avc1", text("cenc"))), clearSound, "encv",
                      "encv", "encv is not a browser codec", "aac", ""},
        EncryptedCase{"CbcsInAnEntryThatKeptItsName", visualEntry("avc1", 64, 48, 24, sinf("avc1", text("cbcs"))),
                      clearSound, "avc1", "h264", "", "aac", ""},
        EncryptedCase{"RenamedEntryWithoutProtectionBox", visualEntry("encv", 64, 48, 24), clearSound, "encv", "encv",
                      "encv is not a browser codec", "aac", ""},
        EncryptedCase{"CensSoundOnly", clearPicture, soundEntry("enca", 0, sinf("mp4a", text("cens"))), "avc1", "h264",
                      "", "enca", ""},
        EncryptedCase{"SchemeThatIsNotText", visualEntry("encv", 64, 48, 24, sinf("avc1", u32(0x0A000000))),
                      clearSound, "encv", "encv", "encv is not a browser codec", "aac", ""},
        EncryptedCase{"EncryptedSoundWithoutPictures", std::nullopt, soundEntry("enca", 0, sinf("mp4a", text("cbcs"))),
                      "", "", "", "", "no picture in it"}),
    [](const testing::TestParamInfo<EncryptedCase>& row) { return row.param.name; });

// A track whose sample table lost its description box (renamed free, as stripped or
// damaged files have it) has no descriptions: a sound track without any leaves the
// sound null, a picture track without any is no picture.
TEST_F(ProbeCommandTest, TrackWithoutSampleDescriptionBoxHasNoDescriptions) {
    TrackSpec stripped = soundTrack(2, {});
    stripped.stsdBox = box("free", zeros(60));
    const RunResult withoutSound = probe(write(pictureAndSounds(std::nullopt, {stripped}), "no-sound-stsd.mov"));
    ASSERT_TRUE(isOneLine(withoutSound));
    ASSERT_EQ(withoutSound.status, 0) << withoutSound.out;
    const json report = json::parse(withoutSound.out);
    EXPECT_TRUE(report["sound"].is_null());
    EXPECT_EQ(report["width"], 64);
    EXPECT_EQ(report["codec"], "h264");

    const RunResult withoutPicture =
        probe(write(pictureAndSounds(box("free", zeros(60)), {soundTrack(2, {soundEntry("sowt")})}), "no-picture-stsd.mov"));
    EXPECT_EQ(withoutPicture.out, "error no picture in it\n");
    EXPECT_EQ(withoutPicture.status, 1);

    // One that is there but too short for its own header still ends the probe.
    TrackSpec truncated = soundTrack(2, {});
    truncated.stsdBox = fullBox("stsd", 0, 0, u16(0));
    EXPECT_EQ(probe(write(pictureAndSounds(std::nullopt, {truncated}), "cut-stsd.mov")).out,
              "error the sample descriptions cannot be read\n");
}

// ---------------------------------------------------------------------------
// Files that are not movies

TEST_F(ProbeCommandTest, EmptyFileAndDirectoryFailWithOneLine) {
    const RunResult empty = probe(write({}, "empty.mov"));
    EXPECT_TRUE(isOneLine(empty));
    EXPECT_EQ(empty.out, "error the file is empty\n");
    const RunResult directory = probe(dir);
    EXPECT_TRUE(isOneLine(directory));
    EXPECT_EQ(directory.out, "error it is a directory, not a movie\n");
    const RunResult text = probe(write(movie_bytes::text("hello\n"), "hello.txt"));
    EXPECT_EQ(text.out, "error it is not a QuickTime or MPEG-4 movie\n");
}

// The binary on a sample of broken files; the reader meets many more of them in
// robustness_test.cpp, in process.
TEST_F(ProbeCommandTest, RandomBytesGiveOneLine) {
    std::mt19937 random(7);
    for (int round = 0; round < 16; ++round) {
        Bytes bytes(1 + random() % (round < 8 ? 64 : 20000));
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        // Half of them look like a movie at first sight, so the reader goes deeper.
        if (round % 2) bytes = cat({ftyp(), box("moov", {mvhd(600, 600), bytes})});
        EXPECT_TRUE(isOneLine(probe(write(bytes, "random.mov")))) << "round " << round;
    }
}

TEST_F(ProbeCommandTest, TruncatedCorpusCopiesGiveOneLine) {
    for (const auto& path : corpusMovies()) {
        const Bytes whole = readFile(path);
        for (size_t k = 0; k < 8; ++k) {
            const size_t cut = k == 0 ? 7 : whole.size() * k / 8;
            const RunResult r = probe(write(Bytes(whole.begin(), whole.begin() + long(cut)), "cut.mov"));
            EXPECT_TRUE(isOneLine(r)) << path << " cut at " << cut;
        }
    }
}

TEST_F(ProbeCommandTest, CorruptedCorpusCopiesGiveOneLine) {
    std::mt19937 random(11);
    for (const auto& path : corpusMovies()) {
        const Bytes whole = readFile(path);
        const Bytes moovType = movie_bytes::text("moov");
        const auto moov = std::search(whole.begin(), whole.end(), moovType.begin(), moovType.end());
        ASSERT_NE(moov, whole.end()) << path;
        const size_t from = size_t(moov - whole.begin()) + 4;
        for (int round = 0; round < 6; ++round) {
            Bytes bytes = whole;
            for (int k = 0; k < 4; ++k) bytes[from + random() % (whole.size() - from)] = static_cast<uint8_t>(random());
            EXPECT_TRUE(isOneLine(probe(write(bytes, "corrupt.mov")))) << path << " round " << round;
        }
    }
}

// Boxes whose sizes or counts lie, in files of about a kilobyte.
TEST_F(ProbeCommandTest, LyingSizesAndCountsGiveOneLineWithoutHugeAllocations) {
    const TrackSpec t = pictureTrack();

    const auto patched = [](Bytes bytes, std::string_view type, long offset, const Bytes& with) {
        const Bytes pattern = movie_bytes::text(type);
        auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
        std::copy(with.begin(), with.end(), at + offset);
        return bytes;
    };
    const Bytes good = movie(600, 600, {t});
    TrackSpec fragmented = t;
    fragmented.times = {};
    fragmented.tkhdDuration = 0;
    const Bytes runWithoutDurations = fullBox("trun", 0, 0, u32(0xFFFFFFFF));
    const Bytes runWithDurations = fullBox("trun", 0, 0x100, cat({u32(0xFFFFFFFF), u32(24)}));
    const auto fragments = [&](const Bytes& run) {
        return cat({ftyp(), moov(600, 0, {trak(fragmented), box("mvex", {trex(1, 24)})}),
                    box("moof", {box("traf", {fullBox("tfhd", 0, 0, u32(1)), run})})});
    };
    TrackSpec lyingHvcC = t;
    lyingHvcC.entries = {visualEntry("hvc1", 64, 48, 24, box("hvcC", cat({zeros(22), u8(255), u8(33), u16(65535), u16(65535), zeros(16)})))};
    TrackSpec lyingAv1C = t;
    lyingAv1C.entries = {visualEntry("av01", 64, 48, 24, box("av1C", cat({u8(0x81), u8(0), u8(0), u8(0), u8(0x0A), Bytes(9, 0xFF), u8(1)})))};
    TrackSpec lyingAvcC = t;
    lyingAvcC.entries = {visualEntry("avc1", 64, 48, 24, box("avcC", cat({u8(1), u8(100), u8(0), u8(40), u8(0xFF), u8(0xFF), u16(60000), zeros(8)})))};

    struct Lie {
        const char* name;
        Bytes bytes;
        std::string out;  // expected line; empty: any one line
    };
    const std::vector<Lie> lies = {
        {"sttsClaimsFourBillionEntries", patched(good, "stts", 8, u32(0xFFFFFFFF)), "error the sample table is too large\n"},
        {"sttsClaimsAMillionEntries", patched(good, "stts", 8, u32(1000000)), "error the sample table is cut short\n"},
        {"sttsClaimsFourBillionSamples", patched(good, "stts", 12, u32(0xFFFFFFFF)), ""},
        {"stsdClaimsFourBillionEntries", patched(good, "stsd", 8, u32(0xFFFFFFFF)), ""},
        {"moovClaimsFourGigabytes", patched(good, "moov", -4, u32(0xFFFFFFF0)), "error the movie header is missing\n"},
        {"moovLargeSizeNearTwoToThe63", patched(good, "moov", -4, cat({u32(1), movie_bytes::text("moov"), u64(0x7FFFFFFFFFFFFFFF)})), ""},
        {"trakClaimsMoreThanItsMoov", patched(good, "trak", -4, u32(0x7FFFFFFF)), ""},
        {"tkhdCutShort", patched(good, "tkhd", -4, u32(20)), ""},
        {"fragmentRunOfFourBillionDefaultSamples", fragments(runWithoutDurations), ""},
        {"fragmentRunClaimingFourBillionDurations", fragments(runWithDurations), "error a movie fragment cannot be read\n"},
        {"hvcCArraysLie", movie(600, 600, {lyingHvcC}), ""},
        {"av1CObuSizeLies", movie(600, 600, {lyingAv1C}), ""},
        {"avcCParameterSetLengthLies", movie(600, 600, {lyingAvcC}), ""},
    };
    for (const auto& lie : lies) {
        const RunResult r = probe(write(lie.bytes, "lie.mov"));
        EXPECT_TRUE(isOneLine(r)) << lie.name;
        if (!lie.out.empty()) {
            EXPECT_EQ(r.out, lie.out) << lie.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Libraries

TEST_F(ProbeCommandTest, BinaryDoesNotLinkTheFFmpegLibraries) {
    const RunResult ldd = runShell("ldd '" KESTRUM_BINARY "'");
    ASSERT_EQ(ldd.status, 0) << ldd.err;
    ASSERT_NE(ldd.out.find("libc.so"), std::string::npos) << ldd.out;
    for (const char* name : {"libavformat", "libavcodec", "libavutil", "libswscale", "libswresample", "libavfilter"})
        EXPECT_EQ(ldd.out.find(name), std::string::npos) << ldd.out;
}

TEST_F(ProbeCommandTest, ProbeLoadsNoFFmpegLibraryAtRunTime) {
    // The dynamic loader lists every object it loads, dlopen included.
    const RunResult r = runShell("LD_DEBUG=files '" KESTRUM_BINARY "' probe " CORPUS_DIR "/sample_rotate_and_reflect.mp4");
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.err.find("libc.so"), std::string::npos) << r.err;
    for (const char* name : {"libav", "libsw", "kestrum-media-av"}) EXPECT_EQ(r.err.find(name), std::string::npos) << name;
}

}  // namespace
