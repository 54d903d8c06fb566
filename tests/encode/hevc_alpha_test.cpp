// encode --kind hevcAlpha as the host runs it, read back by decoders that did not
// write it: Debian's ffprobe, which reads the colour layer of an HEVC track, and
// node-av's FFmpeg 8.1 (tests/alpha_decoder), whose decoder reads the alpha layer
// too and gives yuva420p pictures. The alpha planes are held against the alpha the
// host sent, the luma against the BT.709 luma of its colours. FFmpeg 8.1's x265
// 4.1 writes the reference alpha movie that probe and the layering are held against.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string host = std::string(KESTRUM_BUILD_DIR) + "/kestrum-host";
const std::string decoderFolder = std::string(KESTRUM_SOURCE_DIR) + "/tests/alpha_decoder";

// node-av's platform package is there only where scripts/install-deps could get it.
bool alphaDecoderPresent() {
    return fs::exists(decoderFolder + "/node_modules/@seydx/node-av-linux-x64/node-av.node");
}
#define SKIP_WITHOUT_ALPHA_DECODER()                                                                 \
    do {                                                                                             \
        if (!alphaDecoderPresent())                                                                  \
            GTEST_SKIP() << "node-av's FFmpeg 8 is not installed here (it exists for x86-64 Linux "  \
                            "only): scripts/install-deps puts it in tests/alpha_decoder";            \
    } while (false)

std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The planes of every picture, as FFmpeg 8.1 decodes them.
struct Decoded {
    int width = 0, height = 0, pictures = 0;
    std::string format;
    std::string planes;  // per picture: Y, U, V and, with alpha, A; rows as wide as the picture
};

Decoded decodeWithFFmpeg8(const std::string& movie, const std::string& dir) {
    const std::string planes = dir + "/decoded.raw";
    const auto r = runShell("node " + shellQuoted(decoderFolder + "/decode.mjs") + " " + shellQuoted(movie) + " " + shellQuoted(planes));
    Decoded decoded;
    if (r.status != 0) {
        ADD_FAILURE() << "FFmpeg 8.1 did not decode " << movie << ": " << r.out << r.err;
        return decoded;
    }
    const json facts = json::parse(r.out);
    decoded.width = facts["width"];
    decoded.height = facts["height"];
    decoded.pictures = facts["pictures"];
    decoded.format = facts["format"];
    decoded.planes = fileBytes(planes);
    return decoded;
}

double psnr(const std::vector<double>& squaredErrors, int64_t samples) {
    double sum = 0;
    for (double e : squaredErrors) sum += e;
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / sum);
}

// key=value lines of ffprobe about the first stream of a type.
std::map<std::string, std::string> probeStream(const std::string& movie, const char* type, const char* entries) {
    const auto r = runShell(std::string("ffprobe -v error -count_frames -select_streams ") + type +
                            ":0 -show_entries stream=" + entries + " -of default=noprint_wrappers=1 " + shellQuoted(movie));
    std::map<std::string, std::string> fields;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

// The first VPS of a movie's HEVC track, as FFmpeg writes its headers out.
std::string firstVps(const std::string& movie, const std::string& dir) {
    const std::string stream = dir + "/headers.hevc";
    const auto r = runShell("ffmpeg -v error -y -i " + shellQuoted(movie) +
                            " -frames:v 1 -c copy -bsf:v hevc_mp4toannexb -f hevc " + shellQuoted(stream));
    if (r.status != 0) return "";
    const std::string bytes = fileBytes(stream);
    const std::string startCode("\0\0\1", 3);
    for (size_t at = bytes.find(startCode); at != std::string::npos; at = bytes.find(startCode, at + 3)) {
        if (at + 3 >= bytes.size() || ((static_cast<uint8_t>(bytes[at + 3]) >> 1) & 0x3F) != 32) continue;
        size_t end = bytes.find(startCode, at + 3);
        if (end == std::string::npos) end = bytes.size();
        while (end > at + 3 && bytes[end - 1] == 0) --end;
        return bytes.substr(at + 3, end - at - 3);
    }
    return "";
}

struct AlphaCase {
    std::string name;
    bool ring;   // pictures through the frame ring, else raw on standard input
    bool alpha;  // --alpha
    bool sound;
};

void PrintTo(const AlphaCase& c, std::ostream* os) { *os << c.name; }

class HevcAlphaMovies : public testing::TestWithParam<AlphaCase> {
protected:
    void TearDown() override { fs::remove_all(dir); }
    std::string dir = makeTempDir();
    std::string movie = dir + "/out.mov";
};

// 98 x 66 is a size that is not a multiple of 8 (x265 codes 104 x 72 and crops);
// 20 pictures take the fixed pattern of four B-frames through more than one
// group. The thresholds are well under what is measured at this size (alpha 50.6
// dB, no sample more than 1 code off in the transparent and opaque areas; colour
// luma 61.8 dB, the 8 Mb/s floor leaving little to quantise): an alpha layer that
// is the colour, or opaque, or a picture out of place, falls far under.
TEST_P(HevcAlphaMovies, FFmpeg8DecodesTheAlphaTheHostSentAndItsColours) {
    SKIP_WITHOUT_ALPHA_DECODER();
    const AlphaCase& c = GetParam();
    const int pictures = 20, w = 98, h = 66;
    std::vector<std::string> encode = {movie, "--kind", "hevcAlpha", "--size", "98x66", "--rate", "25/1",
                                       "--input", "rgba"};
    if (c.alpha) encode.push_back("--alpha");
    if (c.sound) {
        std::ofstream out(dir + "/sound.raw", std::ios::binary);
        for (int i = 0; i < 48000; ++i) {
            const float value = 0.2f * std::sin(static_cast<float>(i) * 0.03f);
            out.write(reinterpret_cast<const char*>(&value), 4);
            out.write(reinterpret_cast<const char*>(&value), 4);
        }
        encode.insert(encode.end(), {"--sound", dir + "/sound.raw"});
    }
    // The host's pictures carry an oval of alpha: 0 in the corners, 255 in the
    // middle, soft between.
    const std::string sent = dir + "/sent.raw";
    RunResult r;
    if (c.ring) {
        std::vector<std::string> args = {"--pictures", std::to_string(pictures), "--save", sent, "--"};
        args.insert(args.end(), encode.begin(), encode.end());
        args.insert(args.end(), {"--ring", dir + "/ring.raw"});
        r = runProgram(host, args);
    } else {
        std::vector<std::string> emitArgs = {"--pictures", std::to_string(pictures), "--emit", "--", movie,
                                             "--kind", "hevcAlpha", "--size", "98x66", "--input", "rgba"};
        if (c.alpha) emitArgs.push_back("--alpha");
        const RunResult emitted = runProgram(host, emitArgs);
        ASSERT_EQ(emitted.status, 0);
        std::ofstream(sent, std::ios::binary) << emitted.out;
        encode.insert(encode.begin(), "encode");
        r = runTool(encode, emitted.out);
    }
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\ndone\n"), std::string::npos) << r.out;

    // Debian's FFmpeg 5.1 reads the colour layer: an ordinary HEVC Main track.
    auto video = probeStream(movie, "v", "codec_name,codec_tag_string,profile,width,height,pix_fmt,nb_read_frames");
    EXPECT_EQ(video["codec_name"], "hevc");
    EXPECT_EQ(video["codec_tag_string"], "hvc1");
    EXPECT_EQ(video["profile"], "Main");
    EXPECT_EQ(video["width"], "98");
    EXPECT_EQ(video["height"], "66");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["nb_read_frames"], std::to_string(pictures));
    // Pictures out of their order in the file: the B-frames are there.
    const auto order = runShell("ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts -of csv=p=0 " +
                                shellQuoted(movie));
    int reordered = 0;
    std::istringstream packets(order.out);
    for (std::string line; std::getline(packets, line);) {
        const auto comma = line.find(',');
        if (comma != std::string::npos && line.substr(0, comma) != line.substr(comma + 1)) ++reordered;
    }
    EXPECT_GT(reordered, 0) << order.out;
    if (c.sound) {
        EXPECT_EQ(probeStream(movie, "a", "codec_name")["codec_name"], "aac");
    }

    const Decoded decoded = decodeWithFFmpeg8(movie, dir);
    ASSERT_EQ(decoded.pictures, pictures);
    EXPECT_EQ(decoded.format, "yuva420p");
    ASSERT_EQ(decoded.width, w);
    ASSERT_EQ(decoded.height, h);
    const int64_t luma = int64_t{w} * h, chroma = int64_t{(w + 1) / 2} * ((h + 1) / 2);
    const int64_t pictureBytes = 2 * luma + 2 * chroma;
    ASSERT_EQ(static_cast<int64_t>(decoded.planes.size()), pictureBytes * pictures);

    // The source's luma, BT.709 in video range, as FFmpeg's scaler makes it.
    const std::string sourceLuma = dir + "/source.yuv";
    ASSERT_EQ(runShell("ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s 98x66 -i " + shellQuoted(sent) +
                       " -vf scale=out_color_matrix=bt709:out_range=tv -pix_fmt yuv420p -f rawvideo " +
                       shellQuoted(sourceLuma)).status, 0);
    const std::string source = fileBytes(sourceLuma), rgba = fileBytes(sent);
    ASSERT_EQ(static_cast<int64_t>(rgba.size()), luma * 4 * pictures);
    ASSERT_EQ(static_cast<int64_t>(source.size()), (luma + 2 * chroma) * pictures);

    std::vector<double> alphaErrors, lumaErrors;
    int worstTransparent = 0, worstOpaque = 0, transparentSamples = 0, opaqueSamples = 0;
    for (int p = 0; p < pictures; ++p) {
        const char* planes = decoded.planes.data() + p * pictureBytes;
        const char* sourcePicture = source.data() + p * (luma + 2 * chroma);
        double alphaSum = 0, lumaSum = 0;
        for (int64_t i = 0; i < luma; ++i) {
            const int hostAlpha = c.alpha ? static_cast<uint8_t>(rgba[static_cast<size_t>((p * luma + i) * 4 + 3)]) : 255;
            const int alpha = static_cast<uint8_t>(planes[luma + 2 * chroma + i]);
            alphaSum += (alpha - hostAlpha) * (alpha - hostAlpha);
            if (hostAlpha == 0) worstTransparent = std::max(worstTransparent, std::abs(alpha)), ++transparentSamples;
            if (hostAlpha == 255) worstOpaque = std::max(worstOpaque, 255 - alpha), ++opaqueSamples;
            const int y = static_cast<uint8_t>(planes[i]), sourceY = static_cast<uint8_t>(sourcePicture[i]);
            lumaSum += (y - sourceY) * (y - sourceY);
        }
        alphaErrors.push_back(alphaSum);
        lumaErrors.push_back(lumaSum);
    }
    EXPECT_GE(psnr(alphaErrors, luma * pictures), 40);
    EXPECT_GE(psnr(lumaErrors, luma * pictures), 38);
    if (c.alpha) {
        EXPECT_GT(transparentSamples, 0);
    }
    EXPECT_GT(opaqueSamples, 0);
    EXPECT_LE(worstTransparent, 4);
    EXPECT_LE(worstOpaque, 4);
}

INSTANTIATE_TEST_SUITE_P(Runs, HevcAlphaMovies,
                         testing::Values(AlphaCase{"RingWithAlphaAndSound", true, true, true},
                                         AlphaCase{"StandardInputWithAlpha", false, true, false},
                                         AlphaCase{"RingWithoutAlphaIsOpaque", true, false, false}),
                         [](const auto& test) { return test.param.name; });

class HevcAlphaReference : public testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }

    // The same 98 x 66 pictures with their alpha, as yuva420p, for x265 4.1.
    std::string referencePictures(int pictures) {
        const std::string rgba = dir + "/sent.raw", yuva = dir + "/sent.yuva";
        const RunResult emitted = runProgram(host, {"--pictures", std::to_string(pictures), "--emit", "--", movie,
                                                    "--kind", "hevcAlpha", "--size", "98x66", "--input", "rgba",
                                                    "--alpha"});
        EXPECT_EQ(emitted.status, 0);
        std::ofstream(rgba, std::ios::binary) << emitted.out;
        EXPECT_EQ(runShell("ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s 98x66 -i " + shellQuoted(rgba) +
                           " -vf scale=out_color_matrix=bt709:out_range=tv -pix_fmt yuva420p -f rawvideo " +
                           shellQuoted(yuva)).status, 0);
        return rgba;
    }

    // x265 4.1's own alpha movie of those pictures, at bits per second and x265's
    // "medium" preset, as encode uses.
    std::string x265Movie(int64_t bits) {
        const std::string path = dir + "/x265.mov";
        const auto r = runShell("node " + shellQuoted(decoderFolder + "/x265_alpha.mjs") + " " + shellQuoted(dir + "/sent.yuva") +
                                " 98 66 25/1 " + std::to_string(bits) + " medium " + shellQuoted(path));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return path;
    }

    std::string dir = makeTempDir();
    std::string movie = dir + "/out.mov";
};

TEST_F(HevcAlphaReference, ProbeFindsAlphaInOursAndInX265sButNotInPlainHevc) {
    SKIP_WITHOUT_ALPHA_DECODER();
    const std::string rgba = referencePictures(10);
    ASSERT_EQ(runTool({"encode", movie, "--kind", "hevcAlpha", "--alpha", "--size", "98x66", "--rate", "25/1"},
                      fileBytes(rgba)).status, 0);
    const std::string plain = dir + "/plain.mov";
    ASSERT_EQ(runTool({"encode", plain, "--kind", "hevc10", "--size", "98x66", "--synthetic", "3"}).status, 0);
    for (const auto& [path, alpha] : {std::pair{movie, true}, std::pair{x265Movie(500000), true}, std::pair{plain, false}}) {
        const auto r = runTool({"probe", path});
        ASSERT_EQ(r.status, 0) << r.out;
        const json report = json::parse(r.out);
        EXPECT_EQ(report["alpha"], alpha) << path;
        EXPECT_EQ(report["codec"], "hevc") << path;
        EXPECT_EQ(report["browserPlays"], true) << path;
    }
}

// FFmpeg 8.1's own bitstream reader (trace_headers, tests/alpha_decoder/headers.mjs)
// reads every unit of the track's description, layer 1's as well, to its last
// bit: layer 1's sets with their identifiers 15 and no VUI timing, and the alpha
// channel's SEI. x265 4.1's movie is read alike, which shows the reader reads
// layer 1 at all.
TEST_F(HevcAlphaReference, FFmpeg8ReadsEveryParameterSetOfBothLayers) {
    SKIP_WITHOUT_ALPHA_DECODER();
    const std::string rgba = referencePictures(4);
    ASSERT_EQ(runTool({"encode", movie, "--kind", "hevcAlpha", "--alpha", "--size", "98x66", "--rate", "25/1"},
                      fileBytes(rgba)).status, 0);
    for (const std::string& path : {movie, x265Movie(500000)}) {
        const auto r = runShell("node " + shellQuoted(decoderFolder + "/headers.mjs") + " " + shellQuoted(path));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const json read = json::parse(r.out);
        EXPECT_EQ(read["started"], 0) << path;
        std::map<std::string, json> layerOne;  // by title
        bool alphaChannelInfo = false;
        for (const json& unit : read["units"]) {
            const json& fields = unit["fields"];
            if (fields.value("nuh_layer_id", -1) == 1) layerOne[unit["title"]] = fields;
            alphaChannelInfo |= fields.value("last_payload_type_byte", -1) == 165;
        }
        ASSERT_TRUE(layerOne.contains("Sequence Parameter Set")) << r.out;
        ASSERT_TRUE(layerOne.contains("Picture Parameter Set")) << r.out;
        EXPECT_EQ(layerOne["Sequence Parameter Set"]["vui_timing_info_present_flag"], 0) << path;
        EXPECT_TRUE(alphaChannelInfo) << path;
        if (path == movie) {
            EXPECT_EQ(layerOne["Sequence Parameter Set"]["sps_seq_parameter_set_id"], 15);
            EXPECT_EQ(layerOne["Picture Parameter Set"]["pps_pic_parameter_set_id"], 15);
            EXPECT_EQ(layerOne["Picture Parameter Set"]["pps_seq_parameter_set_id"], 15);
        }
    }
}

// edit reads such a movie as any HEVC movie: the colour layer, made opaque.
TEST_F(HevcAlphaReference, EditTakesTheColour) {
    const std::string rgba = referencePictures(12);
    ASSERT_EQ(runTool({"encode", movie, "--kind", "hevcAlpha", "--alpha", "--size", "98x66", "--rate", "25/1"},
                      fileBytes(rgba)).status, 0);
    const std::string edited = dir + "/edited.mp4";
    const auto r = runTool({"edit", movie, edited});
    ASSERT_EQ(r.status, 0) << r.out;
    auto video = probeStream(edited, "v", "codec_name,width,height,nb_read_frames");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], "98");
    EXPECT_EQ(video["height"], "66");
    EXPECT_EQ(video["nb_read_frames"], "12");
    // Against the colour layer as Debian's FFmpeg decodes it: the same pictures
    // again, through one more encode (64.3 dB measured; the alpha taken for the
    // picture scores 6.4 dB).
    const auto compared = runShell("ffmpeg -hide_banner -nostats -i " + shellQuoted(edited) + " -i " +
                                   shellQuoted(movie) + " -lavfi '[0:v]settb=1,setpts=N[a];[1:v]settb=1,setpts=N,"
                                   "format=yuv420p[b];[a][b]psnr' -f null - 2>&1");
    const auto at = compared.out.find("PSNR y:");
    ASSERT_NE(at, std::string::npos) << compared.out;
    EXPECT_GT(std::stod(compared.out.substr(at + 7)), 35) << compared.out;
}

// At one size, rate, preset and bit rate, the parameter set that declares the
// layers is x265 4.1's to the bit: the layer count and layer set, the spatial and
// auxiliary scalability with AuxId 1, the three profiles (Scalable Main for layer
// 1), the shared picture format, layer 1's order counts left out of its IDR slices.
TEST_F(HevcAlphaReference, TheLayersAreDeclaredAsX265DeclaresThem) {
    SKIP_WITHOUT_ALPHA_DECODER();
    const std::string rgba = referencePictures(10);
    ASSERT_EQ(runTool({"encode", movie, "--kind", "hevcAlpha", "--alpha", "--size", "98x66", "--rate", "25/1",
                       "--bitrate", "500000"}, fileBytes(rgba)).status, 0);
    const std::string ours = firstVps(movie, dir);
    const std::string theirs = firstVps(x265Movie(500000), dir);
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(theirs.empty());
    auto hex = [](const std::string& bytes) {
        std::string text;
        char digits[3];
        for (unsigned char b : bytes) std::snprintf(digits, sizeof digits, "%02x", b), text += digits;
        return text;
    };
    EXPECT_EQ(hex(ours), hex(theirs));
}

}  // namespace
