// The encode command run as a host runs it: through the reference host over the
// frame ring, over standard input and in synthetic mode, with every failure on its
// condition. The movies are read back with ffprobe and decoded with ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/run.h"

namespace {

namespace fs = std::filesystem;

const std::string host = std::string(KESTRUM_BUILD_DIR) + "/kestrum-host";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int64_t count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

// key=value lines of ffprobe about the first stream of a type.
std::map<std::string, std::string> probeStream(const std::string& movie, const char* type, const char* entries) {
    const auto r = runShell(std::string("ffprobe -v error -select_streams ") + type + ":0 -show_entries stream=" +
                            entries + " -of default=nw=1 " + shellQuoted(movie));
    std::map<std::string, std::string> fields;
    for (const auto& line : linesOf(r.out)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

std::vector<int64_t> packetTimes(const std::string& movie, const char* type) {
    const auto r = runShell(std::string("ffprobe -v error -select_streams ") + type +
                            ":0 -show_entries packet=pts -of csv=p=0 " + shellQuoted(movie));
    std::vector<int64_t> times;
    for (const auto& line : linesOf(r.out))
        if (!line.empty()) times.push_back(std::stoll(line));
    std::sort(times.begin(), times.end());
    return times;
}

// The average PSNR ffmpeg measures between two inputs given as ffmpeg input
// arguments, both brought to the same planar format first; infinity for identical.
double psnr(const std::string& first, const std::string& second, const std::string& format,
            const std::string& firstFilter = "", const std::string& secondFilter = "") {
    // Both sides are numbered picture by picture, so the comparison pairs the
    // n-th pictures whatever rates the inputs claim.
    const std::string graph = "[0:v]settb=1,setpts=N," + (firstFilter.empty() ? "" : firstFilter + ",") +
                              "format=" + format + "[a];[1:v]settb=1,setpts=N," +
                              (secondFilter.empty() ? "" : secondFilter + ",") + "format=" + format +
                              "[b];[a][b]psnr";
    const auto r = runShell("ffmpeg -hide_banner -nostats " + first + " " + second + " -lavfi '" + graph +
                            "' -f null - 2>&1");
    const auto at = r.out.find("average:");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no PSNR from ffmpeg:\n" << r.out;
        return 0;
    }
    const std::string value = r.out.substr(at + 8, r.out.find(' ', at) - at - 8);
    return value == "inf" ? INFINITY : std::stod(value);
}

std::string rawInput(const std::string& path, const std::string& input, int w, int h) {
    const std::string size = " -s " + std::to_string(w) + "x" + std::to_string(h) + " ";
    if (input == "v210") return "-f v210" + size + "-i " + shellQuoted(path);
    const std::map<std::string, std::string> pixelFormats = {
        {"rgba", "rgba"}, {"2vuy", "uyvy422"}, {"nv12", "nv12"}};
    return "-f rawvideo -pix_fmt " + pixelFormats.at(input) + size + "-i " + shellQuoted(path);
}

// The host's pictures turned into the movie's Y'CbCr: full-range RGB through the
// BT.709 matrix into video range, as the movie's tags say the writer did.
const std::string rgbToYcc = "scale=out_color_matrix=bt709:out_range=tv";

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The depth fields of the ProRes 4444 sample entries, read from the file's bytes.
std::vector<int> proRes4444Depths(const std::string& movie) {
    const std::string bytes = fileBytes(movie);
    std::vector<int> depths;
    for (size_t at = bytes.find("ap4h"); at != std::string::npos; at = bytes.find("ap4h", at + 1)) {
        if (at < 4 || at - 4 + 84 > bytes.size()) continue;
        const auto entry = reinterpret_cast<const uint8_t*>(bytes.data()) + at - 4;
        const uint32_t size = uint32_t(entry[0]) << 24 | uint32_t(entry[1]) << 16 | uint32_t(entry[2]) << 8 | entry[3];
        if (size >= 86 && size < 4096) depths.push_back(entry[82] << 8 | entry[83]);
    }
    return depths;
}

// Primaries, transfer and matrix codes of the movie's first colr box of type
// nclc (QuickTime) or nclx, read from the file's bytes.
std::vector<int> colourBox(const std::string& movie) {
    const std::string bytes = fileBytes(movie);
    const size_t at = bytes.find("colr");
    if (at == std::string::npos || at + 14 > bytes.size()) return {};
    const std::string type = bytes.substr(at + 4, 4);
    if (type != "nclc" && type != "nclx") return {};
    const auto u16 = [&](size_t i) { return uint8_t(bytes[i]) << 8 | uint8_t(bytes[i + 1]); };
    return {u16(at + 8), u16(at + 10), u16(at + 12)};
}

class EncodeRun : public testing::Test {
protected:
    std::string dir = makeTempDir();
    std::string movie = dir + "/out.mov";
    void TearDown() override { fs::remove_all(dir); }

    // Runs the reference host over the ring; the pictures sent go to dir/sent.raw.
    RunResult hostRun(const std::vector<std::string>& encodeArgs, int pictures) {
        std::vector<std::string> args = {"--pictures", std::to_string(pictures), "--save", dir + "/sent.raw", "--"};
        args.push_back(movie);
        args.insert(args.end(), encodeArgs.begin(), encodeArgs.end());
        args.insert(args.end(), {"--ring", dir + "/ring.raw"});
        return runProgram(host, args);
    }
};

struct MovieCase {
    std::string kind, input, rate;
    int den;
    std::string tag, pixelFormat;
    double minimumPsnr;
};

void PrintTo(const MovieCase& c, std::ostream* os) { *os << c.kind << "/" << c.input << "/" << c.rate; }

class RingMovies : public EncodeRun, public testing::WithParamInterface<MovieCase> {};

// PSNR thresholds, against the pictures sent, in the movie's own pixel format:
// a few dB under what these encoders reach at 96x64 (measured: ProRes 422 from
// RGBA 47 dB, 422 HQ from 2vuy 52, 4444 from RGBA 54, HEVC from v210 62, H.264
// 62 to 64), where all that is left is quantisation and conversion rounding. A
// BT.601 matrix or a full-range output costs more than 10 dB (36 and 35 dB for
// ProRes 422), swapped channels or pictures out of order far more.
TEST_P(RingMovies, EveryPictureArrivesInOrderAtItsExactTime) {
    const auto& c = GetParam();
    const int pictures = 12;
    const auto r = hostRun({"--kind", c.kind, "--size", "96x64", "--rate", c.rate, "--input", c.input}, pictures);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const auto lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "ready");
    for (int k = 0; k < 4; ++k) EXPECT_EQ(count(lines, "took " + std::to_string(k)), 3) << k;
    EXPECT_EQ(count(lines, "frames 10"), 1);
    EXPECT_EQ(count(lines, "frames 12"), 1);
    EXPECT_TRUE(lines[lines.size() - 3].starts_with("seconds ")) << r.out;
    EXPECT_EQ(lines[lines.size() - 2], "done");

    auto video = probeStream(movie, "v", "codec_tag_string,width,height,pix_fmt,time_base,color_primaries,"
                                         "color_transfer,color_space,color_range");
    EXPECT_EQ(video["codec_tag_string"], c.tag);
    EXPECT_EQ(video["width"], "96");
    EXPECT_EQ(video["height"], "64");
    EXPECT_EQ(video["pix_fmt"], c.pixelFormat);
    EXPECT_EQ(video["time_base"], "1/" + c.rate.substr(0, c.rate.find('/')));
    EXPECT_EQ(video["color_primaries"], "bt709");
    EXPECT_EQ(video["color_space"], "bt709");
    EXPECT_EQ(video["color_range"], "tv");
    // ffprobe reports what the decoder finds in the pictures themselves. The
    // H.264 and HEVC pictures carry sRGB; ProRes frame headers as FFmpeg's encoder
    // writes them cannot, so for ProRes the movie's colr box is what declares it.
    if (c.tag.starts_with("ap")) {
        EXPECT_EQ(video["color_transfer"], "reserved");
    } else {
        EXPECT_EQ(video["color_transfer"], "iec61966-2-1");
    }
    EXPECT_EQ(colourBox(movie), (std::vector<int>{1, 13, 1}));

    std::vector<int64_t> expected;
    for (int n = 0; n < pictures; ++n) expected.push_back(int64_t{n} * c.den);
    EXPECT_EQ(packetTimes(movie, "v"), expected);

    const std::string sent = rawInput(dir + "/sent.raw", c.input, 96, 64);
    // Compared in the movie's own pixel format, so chroma is resampled alike.
    const double measured = psnr(sent, "-i " + shellQuoted(movie), c.pixelFormat, c.input == "rgba" ? rgbToYcc : "");
    EXPECT_GT(measured, c.minimumPsnr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RingMovies, testing::Values(
    MovieCase{"prores422", "rgba", "30000/1001", 1001, "apcn", "yuv422p10le", 43},
    MovieCase{"prores422hq", "2vuy", "25/1", 1, "apch", "yuv422p10le", 48},
    MovieCase{"prores4444", "rgba", "24/1", 1, "ap4h", "yuv444p12le", 50},
    MovieCase{"hevc10", "v210", "30/1", 1, "hvc1", "yuv420p10le", 55},
    MovieCase{"h264", "nv12", "30000/1001", 1001, "avc1", "yuv420p", 55},
    MovieCase{"h264", "rgba", "60/1", 1, "avc1", "yuv420p", 55}));

TEST_F(EncodeRun, ProRes4444WithAlphaKeepsTheAlphaAndIsMarked) {
    const auto r = hostRun({"--kind", "prores4444", "--alpha", "--size", "96x64", "--input", "rgba"}, 6);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(probeStream(movie, "v", "pix_fmt")["pix_fmt"], "yuva444p12le");
    // The host's alpha is a soft oval from 0 to 255 (52 dB measured); alpha forced
    // opaque would score under 10 dB.
    const double alpha = psnr(rawInput(dir + "/sent.raw", "rgba", 96, 64), "-i " + shellQuoted(movie), "gray",
                              "alphaextract", "alphaextract");
    EXPECT_GT(alpha, 45);
    const auto depths = proRes4444Depths(movie);
    ASSERT_FALSE(depths.empty());
    for (int depth : depths) EXPECT_EQ(depth, 32);
}

TEST_F(EncodeRun, WithoutAlphaProRes4444IsOpaqueAndUnmarked) {
    const auto r = hostRun({"--kind", "prores4444", "--size", "96x64", "--input", "rgba"}, 3);
    ASSERT_EQ(r.status, 0) << r.out;
    for (int depth : proRes4444Depths(movie)) EXPECT_EQ(depth, 24);
}

TEST_F(EncodeRun, StandardInputModeTakesRawPicturesBackToBack) {
    // The host's pictures, made by the host itself, sent as raw bytes.
    const auto emitted = runProgram(host, {"--pictures", "5", "--emit", "--", movie, "--size", "96x64",
                                           "--input", "nv12"});
    ASSERT_EQ(emitted.status, 0);
    {
        std::ofstream(dir + "/sent.raw", std::ios::binary) << emitted.out;
    }
    const auto r = runTool({"encode", movie, "--kind", "h264", "--size", "96x64", "--input", "nv12"}, emitted.out);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto lines = linesOf(r.out);
    EXPECT_EQ(lines.front(), "ready");
    EXPECT_EQ(lines[1], "frames 5");
    EXPECT_EQ(lines.back(), "done");
    EXPECT_EQ(packetTimes(movie, "v"), (std::vector<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_GT(psnr(rawInput(dir + "/sent.raw", "nv12", 96, 64), "-i " + shellQuoted(movie), "yuv444p"), 40);
}

TEST_F(EncodeRun, SyntheticModeReusesThreeGeneratedPictures) {
    const auto r = runTool({"encode", movie, "--kind", "prores422hq", "--size", "96x64", "--synthetic", "4",
                            "--input", "2vuy"},
                           "0\n1\n");  // nothing is read from standard input
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(packetTimes(movie, "v"), (std::vector<int64_t>{0, 1, 2, 3}));
    // Picture 3 shows slot 0 again; picture 1 shows slot 1.
    const auto frame = [&](int n) {
        return "-i " + shellQuoted(movie) + " -vf 'select=eq(n\\," + std::to_string(n) + ")' -frames:v 1 -f rawvideo " +
               shellQuoted(dir + "/frame" + std::to_string(n) + ".yuv");
    };
    for (int n : {0, 1, 3}) ASSERT_EQ(runShell("ffmpeg -v error -y " + frame(n)).status, 0);
    const auto decoded = [&](int n) {
        return "-f rawvideo -pix_fmt yuv422p10le -s 96x64 -i " + shellQuoted(dir + "/frame" + std::to_string(n) + ".yuv");
    };
    EXPECT_EQ(psnr(decoded(0), decoded(3), "yuv422p10le"), INFINITY);
    EXPECT_LT(psnr(decoded(0), decoded(1), "yuv422p10le"), 40);
}

TEST_F(EncodeRun, TenPicturesSayTheCountTwice) {
    const auto r = runTool({"encode", movie, "--size", "96x64", "--synthetic", "10"});
    ASSERT_EQ(r.status, 0) << r.out;
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "ready");
    EXPECT_EQ(lines[1], "frames 10");
    EXPECT_EQ(lines[2], "frames 10");
    EXPECT_TRUE(lines[3].starts_with("seconds ")) << lines[3];
    EXPECT_EQ(lines[3].substr(lines[3].find('.')).size(), 4u);  // three decimals
    EXPECT_EQ(lines[4], "done");
}

TEST_F(EncodeRun, ControlLinesEndAtTheFirstLineThatIsNoIndex) {
    const int64_t frame = 96 * 64 * 4;
    std::ofstream(dir + "/ring.raw", std::ios::binary) << std::string(static_cast<size_t>(frame * 3), '\x40');
    const auto r = runTool({"encode", movie, "--kind", "h264", "--size", "96x64", "--ring", dir + "/ring.raw"},
                           "  2\t\r\n+001\n0\nnext\n1\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto lines = linesOf(r.out);
    EXPECT_EQ(lines, (std::vector<std::string>{"ready", "took 2", "took 1", "took 0", "frames 3", lines[5], "done"}));
    EXPECT_EQ(packetTimes(movie, "v"), (std::vector<int64_t>{0, 1, 2}));
}

// ---- failures: one error line, status 1, nothing on standard error ----

struct Failure {
    std::vector<std::string> lines;  // what the command says, the error line last
    bool movieLeft;  // whether a file stands at the output path afterwards
};

class EncodeRunFailures : public EncodeRun {
protected:
    void expectFailure(const RunResult& r, const Failure& f) {
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(linesOf(r.out), f.lines);
        EXPECT_EQ(fs::exists(movie), f.movieLeft);
    }
    std::string ring(int pictures, int64_t extraBytes = 0) {
        const std::string path = dir + "/ring.raw";
        std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(96 * 64 * 4 * pictures + extraBytes), 'r');
        return path;
    }
};

TEST_F(EncodeRunFailures, UnlistedKindAfterTheOldFileIsGone) {
    std::ofstream(movie) << "an old movie";
    const auto r = runTool({"encode", movie, "--kind", "H264", "--size", "96x64"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error no such kind: H264\n");
    // The old movie was removed first, and the output made in its place went with the failure.
    EXPECT_FALSE(fs::exists(movie));
}

TEST_F(EncodeRunFailures, SoundFileThatCannotBeReadStopsBeforeWriting) {
    for (const std::string& sound : {dir + "/missing.raw", dir}) {
        const auto r = runTool({"encode", movie, "--size", "96x64", "--sound", sound, "--synthetic", "2"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "error cannot read the sound file\n") << sound;
    }
}

TEST_F(EncodeRunFailures, SoundRateWithoutAUsableWholePart) {
    std::ofstream(dir + "/sound.raw") << "";
    for (const char* rate : {"inf", "nan", "0.5", "-48000", "3e9"}) {
        const auto r = runTool({"encode", movie, "--size", "96x64", "--sound", dir + "/sound.raw", "--sound-rate",
                                rate, "--synthetic", "2"});
        EXPECT_EQ(r.status, 1) << rate;
        EXPECT_EQ(r.out, "error the sound rate must be from 1 to 2147483647 frames a second\n") << rate;
    }
}

TEST_F(EncodeRunFailures, OutputThatCannotBeWritten) {
    // A folder that does not exist, and a folder with a file in it at the path.
    fs::create_directories(dir + "/taken");
    std::ofstream(dir + "/taken/keep") << "kept";
    for (const std::string& path : {dir + "/no/such/folder/out.mov", dir + "/taken"}) {
        const auto r = runTool({"encode", path, "--size", "96x64", "--synthetic", "2"});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, "");
        const auto lines = linesOf(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_TRUE(lines[0].starts_with("error ")) << r.out;
    }
    EXPECT_FALSE(fs::exists(dir + "/no"));
    EXPECT_EQ(fileBytes(dir + "/taken/keep"), "kept");
}

TEST_F(EncodeRunFailures, RingFileThatCannotBeOpened) {
    expectFailure(runTool({"encode", movie, "--size", "96x64", "--ring", dir + "/missing.raw"}, "0\n"),
                  {{"ready", "error cannot read the frame ring"}, false});
}

TEST_F(EncodeRunFailures, IndexPastTheEndOfTheRingIsACutPicture) {
    const std::string path = ring(2, 1000);
    expectFailure(runTool({"encode", movie, "--size", "96x64", "--ring", path}, "0\n1\n2\n0\n"),
                  {{"ready", "took 0", "took 1", "took 2", "error the last frame was cut short (1000 of 24576 bytes)"},
                   false});
    expectFailure(runTool({"encode", movie, "--size", "96x64", "--ring", path}, "1\n9\n"),
                  {{"ready", "took 1", "took 9", "error the last frame was cut short (0 of 24576 bytes)"}, false});
    expectFailure(runTool({"encode", movie, "--size", "96x64", "--ring", path}, "9223372036854775807\n"),
                  {{"ready", "took 9223372036854775807", "error the last frame was cut short (0 of 24576 bytes)"},
                   false});
}

TEST_F(EncodeRunFailures, StandardInputClosedInsideAPicture) {
    const std::string input(96 * 64 * 4 * 5 / 2, 'x');
    expectFailure(runTool({"encode", movie, "--size", "96x64"}, input),
                  {{"ready", "error the last frame was cut short (12288 of 24576 bytes)"}, false});
}

TEST_F(EncodeRunFailures, NoFramesCameRemovesTheOutput) {
    expectFailure(runTool({"encode", movie, "--size", "96x64"}, ""), {{"ready", "error no frames came"}, false});
    const std::string path = ring(1);
    for (const char* input : {"", "\n", "-1\n0\n", "zero\n"})
        expectFailure(runTool({"encode", movie, "--size", "96x64", "--ring", path}, input),
                      {{"ready", "error no frames came"}, false});
    std::ofstream(dir + "/sound.raw") << std::string(800, '\0');
    expectFailure(runTool({"encode", movie, "--size", "96x64", "--sound", dir + "/sound.raw"}, ""),
                  {{"ready", "error no frames came"}, false});
}

// ---- sound ----

void writeSound(const std::string& path, int64_t frames) {
    std::ofstream out(path, std::ios::binary);
    for (int64_t i = 0; i < frames; ++i) {
        const float left = 0.5f * std::sin(float(i) * 0.0627f), right = 0.25f * std::sin(float(i) * 0.031f);
        out.write(reinterpret_cast<const char*>(&left), 4);
        out.write(reinterpret_cast<const char*>(&right), 4);
    }
}

TEST_F(EncodeRun, SoundTrackForProResIs24BitPcmRunningTheWholeFile) {
    // 48000 frames at 44100: longer than the 3 pictures, and in 1/44100 units.
    writeSound(dir + "/sound.raw", 48000);
    const auto r = runTool({"encode", movie, "--kind", "prores422", "--size", "96x64", "--synthetic", "3",
                            "--sound", dir + "/sound.raw", "--sound-rate", "44100"});
    ASSERT_EQ(r.status, 0) << r.out;
    auto sound = probeStream(movie, "a", "codec_name,sample_rate,channels,channel_layout,duration_ts,time_base");
    EXPECT_EQ(sound["codec_name"], "pcm_s24le");
    EXPECT_EQ(sound["sample_rate"], "44100");
    EXPECT_EQ(sound["channels"], "2");
    EXPECT_EQ(sound["channel_layout"], "stereo");
    EXPECT_EQ(sound["time_base"], "1/44100");
    EXPECT_EQ(sound["duration_ts"], "48000");
    // The samples are the file's, to 24-bit precision.
    const auto decoded = runShell("ffmpeg -v error -i " + shellQuoted(movie) + " -map 0:a -f f32le -c:a pcm_f32le -");
    std::ifstream in(dir + "/sound.raw", std::ios::binary);
    const std::string sent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(decoded.out.size(), sent.size());
    float worst = 0;
    for (size_t i = 0; i < sent.size(); i += 4) {
        float a, b;
        std::memcpy(&a, sent.data() + i, 4);
        std::memcpy(&b, decoded.out.data() + i, 4);
        worst = std::max(worst, std::abs(a - b));
    }
    EXPECT_LT(worst, 1e-6f);
}

TEST_F(EncodeRun, SoundTrackForOtherKindsIsAac) {
    writeSound(dir + "/sound.raw", 24000);
    const auto r = runTool({"encode", movie, "--kind", "h264", "--size", "96x64", "--synthetic", "30", "--sound",
                            dir + "/sound.raw"});
    ASSERT_EQ(r.status, 0) << r.out;
    auto sound = probeStream(movie, "a", "codec_name,sample_rate,channels,bit_rate,duration");
    EXPECT_EQ(sound["codec_name"], "aac");
    EXPECT_EQ(sound["sample_rate"], "48000");
    EXPECT_EQ(sound["channels"], "2");
    EXPECT_NEAR(std::stod(sound["duration"]), 0.5, 0.05);
}

TEST_F(EncodeRun, EmptySoundFileGivesAnEmptyTrackAndAFinishedMovie) {
    std::ofstream(dir + "/sound.raw") << "1234567";  // no whole frame
    const auto r = runTool({"encode", movie, "--kind", "prores422", "--size", "96x64", "--synthetic", "2", "--sound",
                            dir + "/sound.raw"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(linesOf(r.out).back(), "done");
    EXPECT_EQ(packetTimes(movie, "v"), (std::vector<int64_t>{0, 1}));
    EXPECT_TRUE(packetTimes(movie, "a").empty());
}

}  // namespace
