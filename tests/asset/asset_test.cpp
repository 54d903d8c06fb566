// The asset loads, read from box trees built in the test and from movies written by
// FFmpeg's encoders.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>

#include "asset/movie_bytes.h"
#include "media/asset.h"
#include "support/run.h"

namespace {

using namespace movie_bytes;
using media::Asset;
using media::ExtensionValue;
using media::MediaType;

// Packs the characters with the first in the highest byte, as box names are stored: "avc1" gives
// 0x61766331. The array of five takes a four-letter literal with its terminator and rejects other
// lengths at compile time. Going through uint8_t keeps a character above 0x7F from spreading its
// sign bit over the other bytes.
constexpr uint32_t fourCC(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

// Gives each test a temporary directory of its own and removes it with all its contents
// afterwards, so tests can reuse the same file names without meeting each other's movies.
class AssetTest : public testing::Test {
protected:
    void SetUp() override { dir = makeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Returns the path, ready for the Asset constructor. A test that keeps two movies at once
    // passes different names, because the default would put both at one path.
    std::string write(const Bytes& bytes, const std::string& name = "movie.mov") {
        const std::string path = dir + "/" + name;
        writeFile(path, bytes);
        return path;
    }

    std::string dir;
};

// The baseline picture track; tests change just the fields they are about. Its header duration of
// 1200 agrees with its samples, 50 x 24 = 1200 ticks, so a test that must tell the two sources
// apart has to change one of them.
TrackSpec video(uint32_t id = 1) {
    TrackSpec t;
    t.trackID = id;
    t.width = 640;
    t.height = 480;
    t.tkhdDuration = 1200;
    t.entries = {visualEntry("avc1", 640, 480, 24)};
    t.times = {{50, 24}};  // 50 frames of 1/25 s at 600
    return t;
}

// 96000 samples of one tick at 48000 last 2 s, the same as the baseline picture track. The entries
// can be replaced, but the default is a single PCM entry.
TrackSpec sound(uint32_t id, std::vector<Bytes> entries = {soundEntry("sowt")}) {
    TrackSpec t;
    t.trackID = id;
    t.handler = "soun";
    t.mediaTimescale = 48000;
    t.entries = std::move(entries);
    t.times = {{96000, 1}};
    return t;
}

// Expects the extension to be there: at throws when it is not, which GoogleTest reports as a
// failed test. The result refers into the description, so d has to stay alive while it is used.
const media::Extensions& atomsOf(const media::FormatDescription& d) {
    return *d.extensions.at(std::string(media::extensionSampleDescriptionExtensionAtoms)).map();
}

// ---------------------------------------------------------------------------
// Duration

TEST_F(AssetTest, DurationIsTheMovieHeaderDurationAtItsTimeScale) {
    // 1234 differs from the track's 1200 ticks on purpose, so the expected value can come only
    // from the movie header.
    Asset asset(write(movie(600, 1234, {video()})));
    const auto d = asset.duration();
    ASSERT_TRUE(d) << d.error;
    EXPECT_EQ(d.value->value, 1234);
    EXPECT_EQ(d.value->timescale, 600);
    EXPECT_TRUE(d.value->valid);
}

TEST_F(AssetTest, VersionOneHeadersCarry64BitDurations) {
    // 2^40 does not fit the 32-bit duration field of a version 0 header, so a reader that ignores
    // the version, the last argument of mvhd, cannot arrive at it.
    const Bytes file = cat({ftyp(), box("moov", {mvhd(90000, 1ull << 40, 1), trak(video())})});
    Asset asset(write(file));
    const auto d = asset.duration();
    ASSERT_TRUE(d) << d.error;
    EXPECT_EQ(d.value->value, int64_t{1} << 40);
    EXPECT_EQ(d.value->timescale, 90000);
}

TEST_F(AssetTest, FragmentedDurationComesFromMehd) {
    TrackSpec t = video();
    t.times = {};
    // A moof entry lists the track id, the tfhd default duration, the tfdt start, the per-sample
    // durations and the sample count. Here 10 samples of the trex default of 24 make 240 ticks,
    // 0.4 s, so 4321 at 1000 cannot have been added up from the fragment.
    const Bytes file = cat({ftyp(), moov(1000, 0, {trak(t), box("mvex", {mehd(4321), trex(1, 24)})}),
                            moof({{1, std::nullopt, std::nullopt, {}, 10}})});
    Asset asset(write(file));
    const auto d = asset.duration();
    ASSERT_TRUE(d) << d.error;
    EXPECT_EQ(d.value->value, 4321);
    EXPECT_EQ(d.value->timescale, 1000);
}

TEST_F(AssetTest, FragmentedDurationWithoutMehdIsTheEndOfTheLongestTrack) {
    TrackSpec v = video(1);
    v.times = {};
    TrackSpec a = sound(2);
    a.times = {};
    // Video: 3 fragments of 25 frames at 1/25 s: ends at 3 s. Sound: a tfdt puts its
    // last fragment at 3 s, plus 1.5 s of samples: ends at 4.5 s.
    const Bytes file = cat({ftyp(), moov(1000, 0, {trak(v), trak(a), box("mvex", {trex(1, 24), trex(2, 1024)})}),
                            moof({{1, std::nullopt, std::nullopt, {}, 25}, {2, std::nullopt, std::nullopt, {}, 10}}),
                            moof({{1, std::nullopt, std::nullopt, {}, 25}}),
                            moof({{1, 24, std::nullopt, {}, 25}, {2, 1500, 144000, {}, 48}})});
    Asset asset(write(file));
    const auto d = asset.duration();
    ASSERT_TRUE(d) << d.error;
    // The answer keeps the time scale of the track that ends last, 48000, rather than the movie's
    // 1000. Its value is 144000 + 72000 = 216000 ticks, or 4.5 s, against 75 x 24 = 1800 ticks at
    // 600, or 3 s, for the picture.
    EXPECT_EQ(d.value->timescale, 48000);
    EXPECT_EQ(d.value->value, 144000 + 48 * 1500);
}

// ---------------------------------------------------------------------------
// Tracks

TEST_F(AssetTest, TracksOfATypeComeByHandlerInFileOrder) {
    // A picture track in everything but its handler, so a reader that judged by the sample entry
    // would wrongly list it among the pictures.
    TrackSpec meta = video(3);
    meta.handler = "meta";
    Asset asset(write(movie(600, 1200, {sound(1), video(2), meta, video(4), sound(5)})));
    const auto pictures = asset.tracks(MediaType::video);
    const auto sounds = asset.tracks(MediaType::audio);
    ASSERT_TRUE(pictures && sounds);
    ASSERT_EQ(pictures.value->size(), 2u);
    EXPECT_EQ((*pictures.value)[0].trackID, 2u);
    EXPECT_EQ((*pictures.value)[1].trackID, 4u);
    ASSERT_EQ(sounds.value->size(), 2u);
    EXPECT_EQ((*sounds.value)[0].trackID, 1u);
    EXPECT_EQ((*sounds.value)[1].trackID, 5u);
    // The "meta" track is in the movie, yet asking for the other type does not bring it up: the
    // list is empty, and it is not an error.
    EXPECT_TRUE(asset.tracks(MediaType::other).value->empty());
}

// ---------------------------------------------------------------------------
// Format descriptions

TEST_F(AssetTest, VideoDescriptionCarriesSubtypeDepthAndExtensionBoxes) {
    TrackSpec t = video();
    // 23 bytes with one that is not zero, so the comparison below notices a payload that was
    // shifted, cut or still carries its box header.
    const Bytes hvcC = cat({zeros(17), u8(0xFA), zeros(5)});
    t.entries = {visualEntry("hvc1", 640, 480, 32, cat({box("hvcC", hvcC), box("dvvC", zeros(24))})),
                 visualEntry("ap4h", 640, 480, 24)};
    Asset asset(write(movie(600, 1200, {t})));
    // Copied, not bound by reference: the list belongs to a temporary result that is gone at the
    // end of this statement. The same pattern returns in the tests below.
    const auto track = asset.tracks(MediaType::video).value->front();
    const auto ds = asset.formatDescriptions(track);
    ASSERT_TRUE(ds) << ds.error;
    ASSERT_EQ(ds.value->size(), 2u);
    const auto& d = (*ds.value)[0];
    EXPECT_EQ(d.mediaType, MediaType::video);
    EXPECT_EQ(d.subtype, fourCC("hvc1"));
    EXPECT_EQ(*d.extensions.at(std::string(media::extensionDepth)).as<int64_t>(), 32);
    const auto& atoms = atomsOf(d);
    EXPECT_EQ(*atoms.at("hvcC").as<Bytes>(), hvcC);
    EXPECT_EQ(atoms.at("dvvC").as<Bytes>()->size(), 24u);
    EXPECT_EQ((*ds.value)[1].subtype, fourCC("ap4h"));
    // The second entry has its own depth, 24 against 32, so a value taken from the first entry for
    // both would show.
    EXPECT_EQ(*(*ds.value)[1].extensions.at(std::string(media::extensionDepth)).as<int64_t>(), 24);
}

// Movies from FFmpeg's encoders, with their colr box renamed so that only the codec
// configuration (the SPS VUI inside avcC/hvcC, the vpcC fields) tells the transfer.
struct EncodedCase {
    // Also becomes the end of the test's name, so it must be unique in the list and made of
    // letters, digits or underscores.
    const char* name;
    const char* encoder;
    const char* pixelFormat;
    const char* transfer;  // ffmpeg's name
    // Added to the ffmpeg command as it stands, except that the word SCALING_LISTS is replaced by
    // the path of the list file, which is known only once the test has its directory.
    const char* extraOptions;
    std::string_view expected;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter; without it the
// struct would be printed as raw bytes.
void PrintTo(const EncodedCase& c, std::ostream* os) { *os << c.name; }

class EncodedTransferTest : public AssetTest, public testing::WithParamInterface<EncodedCase> {};

TEST_P(EncodedTransferTest, ComesFromTheCodecConfigurationWithoutColr) {
    const auto& c = GetParam();
    const std::string path = dir + "/encoded.mp4";
    // A scaling-list file for x265 (HM's format), so that its SPS carries explicit lists.
    std::string lists;
    // Four sizes, two modes and three components make 24 lists. The file is written for all cases,
    // though only an option string that names it makes the encoder read it.
    for (const char* size : {"4X4", "8X8", "16X16", "32X32"})
        for (const char* mode : {"INTRA", "INTER"})
            for (const char* component : {"LUMA", "CHROMAU", "CHROMAV"}) {
                // HEVC codes at most 8 x 8 coefficients for a list; the 16x16 and 32x32 lists are
                // scaled up from such a grid and carry a separate DC value, which is why only
                // those two get a _DC line below.
                const int n = std::string(size) == "4X4" ? 4 : 8;
                lists += std::string(mode) + size + "_" + component + " =\n";
                // Values run from 16 to 22 and repeat every seven, so the lists are not flat. A
                // comma follows each value except the last of a row, which gets the line break.
                for (int i = 0; i < n * n; ++i) lists += std::to_string(16 + i % 7) + (i % n == n - 1 ? "\n" : ",");
                if (std::string(size) != "4X4" && std::string(size) != "8X8")
                    lists += std::string(mode) + size + "_" + component + "_DC =\n17\n";
            }
    writeFile(dir + "/lists.txt", Bytes(lists.begin(), lists.end()));
    std::string options = c.extraOptions;
    // 13 is the length of "SCALING_LISTS"; the two have to change together.
    if (auto at = options.find("SCALING_LISTS"); at != std::string::npos) options.replace(at, 13, dir + "/lists.txt");
    // 0.08 s at 25 frames per second is two frames, enough to make the encoder write its
    // configuration while keeping the test quick.
    const RunResult made = runShell(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=0.08 -c:v ") +
                                    c.encoder + " -pix_fmt " + c.pixelFormat + " -color_trc " + c.transfer +
                                    " -color_primaries bt2020 -colorspace bt2020nc " + options + " " + path);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // The box is renamed in place, four bytes for four, so box sizes and chunk offsets stay valid.
    // Asking for "nclx" right after the name makes a chance match in the coded picture data
    // unlikely, and starting at 4 leaves room for the size field that stands before a box name.
    Bytes bytes = readFile(path);
    // Rename every colr box to free.
    for (size_t i = 4; i + 4 <= bytes.size(); ++i)
        if (bytes[i] == 'c' && bytes[i + 1] == 'o' && bytes[i + 2] == 'l' && bytes[i + 3] == 'r' && i + 8 <= bytes.size() &&
            std::string(bytes.begin() + static_cast<long>(i) + 4, bytes.begin() + static_cast<long>(i) + 8) == "nclx")
            std::copy_n("free", 4, bytes.begin() + static_cast<long>(i));
    writeFile(path, bytes);
    // Checks the premise before the reader: if the encoder had not put the transfer into its
    // bitstream, there would be nothing left to find, and a failure below would say nothing about
    // Asset.
    const RunResult check = runShell("ffprobe -v error -show_entries stream=color_transfer -of csv=p=0 " + path);
    ASSERT_EQ(check.out, std::string(c.transfer) + "\n") << "ffprobe reads the transfer from the bitstream too";

    Asset asset(path);
    const auto ds = asset.formatDescriptions(asset.tracks(MediaType::video).value->front());
    ASSERT_TRUE(ds) << ds.error;
    const auto& ext = ds.value->front().extensions;
    // Confirms that the renaming took effect as Asset sees the entry; with a colr box left in
    // place, the transfer could come from there and the test would prove nothing.
    ASSERT_EQ(atomsOf(ds.value->front()).count("colr"), 0u);
    const auto transfer = ext.find(std::string(media::extensionTransferFunction));
    ASSERT_NE(transfer, ext.end());
    EXPECT_EQ(*transfer->second.as<std::string>(), c.expected);
}

// The cases vary what stands ahead of the VUI in a parameter set, such as high bit depth, 4:4:4
// chroma, scaling lists and reference picture sets. A parser that misreads one of these loses its
// bit position and finds a wrong transfer or none. The bt709 case expects something other than
// HDR, so an answer that is always HDR fails, and VP9 goes through vpcC, which has no SPS.
INSTANTIATE_TEST_SUITE_P(Encoders, EncodedTransferTest, testing::Values(
    EncodedCase{"h264HighPQ", "libx264", "yuv420p", "smpte2084", "", media::transferFunctionPQ},
    EncodedCase{"h264High10HLG", "libx264", "yuv420p10le", "arib-std-b67", "", media::transferFunctionHLG},
    EncodedCase{"h264High444HLG", "libx264", "yuv444p", "arib-std-b67", "-x264opts cqm=jvt", media::transferFunctionHLG},
    EncodedCase{"hevcMain10PQ", "libx265", "yuv420p10le", "smpte2084", "-x265-params log-level=0", media::transferFunctionPQ},
    EncodedCase{"hevcMainHLG", "libx265", "yuv420p", "arib-std-b67", "-x265-params log-level=0:scaling-list=default", media::transferFunctionHLG},
    EncodedCase{"hevcOwnScalingListsPQ", "libx265", "yuv420p", "smpte2084", "-x265-params log-level=0:scaling-list=SCALING_LISTS", media::transferFunctionPQ},
    EncodedCase{"hevc709", "libx265", "yuv420p", "bt709", "-x265-params log-level=0:bframes=4:ref=4", media::transferFunction709},
    EncodedCase{"vp9PQ", "libvpx-vp9", "yuv420p10le", "smpte2084", "-deadline realtime", media::transferFunctionPQ}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(AssetTest, AV1TransferComesFromTheSequenceHeader) {
    // This movie's colr box was renamed free by its maker; ffprobe reads HLG from the
    // sequence header.
    Asset asset(CORPUS_DIR "/sample_with_av1c.mp4");
    const auto ds = asset.formatDescriptions(asset.tracks(MediaType::video).value->front());
    ASSERT_TRUE(ds) << ds.error;
    const auto& ext = ds.value->front().extensions;
    EXPECT_EQ(*ext.at(std::string(media::extensionTransferFunction)).as<std::string>(), media::transferFunctionHLG);
    EXPECT_EQ(*ext.at(std::string(media::extensionBitsPerComponent)).as<int64_t>(), 10);
}

// The bytes of ffprobe's -show_data dump: lines "00000000: 1210 0a0b ...  ..text..",
// eight groups of four hex digits at most, then the text column.
Bytes hexDump(const std::string& out) {
    Bytes bytes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Keeps only dump lines, which have ": " after an eight-digit offset, so the key=value
        // lines of the same output can be passed in as well. The length test also makes position
        // 10 valid for the substr below.
        if (line.size() < 10 || line.compare(8, 2, ": ") != 0) continue;
        // The hex column ends at the first double space.
        std::string hex = line.substr(10, line.find("  ", 10) - 10);
        // Without the blanks the digits pair up directly: "1210 0a0b" becomes "12100a0b" and then
        // the four bytes 12, 10, 0a and 0b.
        std::erase(hex, ' ');
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Movies written by other software and by FFmpeg, against ffprobe's reading of the
// same entries (its extradata is the DecoderSpecificInfo).
TEST_F(AssetTest, SoundLayoutAgreesWithFFprobe) {
    const std::string made = dir + "/aac96k.mov";  // FFmpeg writes a version 2 entry above 65535 Hz
    const RunResult make = runShell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=96000:duration=0.2 "
                                    "-ac 2 -c:a aac " + made);
    ASSERT_EQ(make.status, 0) << make.err;
    // The channel count is the entry's. One of these movies says stereo in its entry
    // and mono in its AudioSpecificConfig; ffprobe reports the latter.
    struct Movie {
        std::string path;
        int64_t entryChannels;
    };
    for (const auto& [path, entryChannels] : {Movie{CORPUS_DIR "/dolbyVision-hdr.MOV", 2}, Movie{CORPUS_DIR "/sample_rotate_and_reflect.mp4", 2},
                                              Movie{CORPUS_DIR "/sample_twos_pcm.mp4", 1}, Movie{made, 2}}) {
        // Names the movie in any failure inside the loop, which the line number alone would not
        // tell.
        SCOPED_TRACE(path);
        const RunResult probe = runShell("ffprobe -v error -select_streams a:0 -show_data -show_entries stream=sample_rate,channels,extradata "
                                         "-of default=nw=1 " + path);
        ASSERT_EQ(probe.status, 0) << probe.err;
        // "sample_rate=44100", "channels=2", "extradata=" then hex dump lines "00000000: 1210 ...  ..".
        const auto field = [&](const std::string& key) {
            // Cuts out the text between "key=" and the end of that line, so "channels=2" gives
            // "2". A missing key gives an empty string, on which std::stod and std::stoll below
            // throw, failing the test.
            const auto at = probe.out.find(key + "=");
            return at == std::string::npos ? std::string() : probe.out.substr(at + key.size() + 1, probe.out.find('\n', at) - at - key.size() - 1);
        };
        const Bytes extradata = hexDump(probe.out);
        Asset asset(path);
        const auto ds = asset.formatDescriptions(asset.tracks(MediaType::audio).value->front());
        ASSERT_TRUE(ds) << ds.error;
        const auto& ext = ds.value->front().extensions;
        EXPECT_EQ(*ext.at(std::string(media::extensionSampleRate)).as<double>(), std::stod(field("sample_rate")));
        EXPECT_EQ(*ext.at(std::string(media::extensionChannelCount)).as<int64_t>(), entryChannels);
        // The rotate movie is left out because it is the one whose entry and AudioSpecificConfig
        // disagree; its count is still compared with entryChannels above. The braces keep the
        // macro, which contains an if and else of its own, from pairing up with this if.
        if (path.find("rotate") == std::string::npos) { EXPECT_EQ(entryChannels, std::stoll(field("channels"))); }
        const auto cookie = ext.find(media::extensionMagicCookie);
        // Tested both ways: where ffprobe shows no extradata there must be no cookie at all, not
        // an empty one, and where it shows some the bytes must be equal.
        if (extradata.empty()) {
            EXPECT_EQ(cookie, ext.end());
        } else {
            ASSERT_NE(cookie, ext.end());
            EXPECT_EQ(*cookie->second.as<Bytes>(), extradata);
        }
    }
}

TEST_F(AssetTest, SampleDescriptionCountIsBoundedByTheEntriesPresent) {
    // stsd claims four billion entries and holds one.
    TrackSpec t = video();
    Bytes trakBytes = trak(t);
    // The name, a zero version and flags word, and a count of 1 find the box inside the finished
    // bytes. The count starts 8 bytes after the match, past the name and the flags, which is where
    // the claim is written.
    const Bytes claim = cat({text("stsd"), u32(0), u32(1)});
    auto at = std::search(trakBytes.begin(), trakBytes.end(), claim.begin(), claim.end());
    ASSERT_NE(at, trakBytes.end());
    std::copy_n(u32(0xFFFFFFFF).begin(), 4, at + 8);
    Asset asset(write(cat({ftyp(), moov(600, 1200, {trakBytes})})));
    const auto ds = asset.formatDescriptions(asset.tracks(MediaType::video).value->front());
    ASSERT_TRUE(ds) << ds.error;
    // The reader stops where the entries end and keeps the one it found. The sample table and edit
    // list tests further down expect the opposite for a count that is too high, namely an error.
    EXPECT_EQ(ds.value->size(), 1u);
}

// A sample table without its description box (stripped, or damaged: its stsd became
// free) or a track without a sample table describes nothing; an stsd too short for
// its own header still fails.
TEST_F(AssetTest, MissingSampleDescriptionBoxIsAnEmptyListAndABrokenOneAnError) {
    TrackSpec stripped = sound(2);
    stripped.stsdBox = box("free", zeros(40));
    TrackSpec noTable = sound(3);
    noTable.withStbl = false;
    TrackSpec truncated = sound(4);
    // Two bytes follow the version and flags where the four-byte entry count should be, so the box
    // is present but its header cannot be read in full.
    truncated.stsdBox = fullBox("stsd", 0, 0, u16(0));
    Asset asset(write(movie(600, 1200, {video(), stripped, noTable, truncated})));
    // A copy of the whole list, because the result that holds it lasts only for this statement
    // while the tracks are used through the rest of the test.
    const auto sounds = *asset.tracks(MediaType::audio).value;
    ASSERT_EQ(sounds.size(), 3u);
    for (size_t i : {0u, 1u}) {
        const auto ds = asset.formatDescriptions(sounds[i]);
        ASSERT_TRUE(ds) << i << ": " << ds.error;
        EXPECT_TRUE(ds.value->empty()) << i;
    }
    EXPECT_EQ(asset.formatDescriptions(sounds[2]).error, "the sample descriptions cannot be read");
    // The picture track still answers.
    EXPECT_EQ(asset.formatDescriptions(asset.tracks(MediaType::video).value->front()).value->size(), 1u);
}

// ---------------------------------------------------------------------------
// Size and transform

TEST_F(AssetTest, NaturalSizeIsTheTrackHeaderSizeElseTheSampleEntrySize) {
    TrackSpec a = video(1);
    // Track header sizes are 16.16 fixed point, so the fraction is expected to survive. 0.75 is
    // exact in binary, which lets the comparison below ask for equality.
    a.width = 1137.75;
    a.height = 640;
    TrackSpec b = video(2);
    // A header size of zero is what sends the second track to its sample entry, whose 320 x 200
    // differs from the baseline 640 x 480.
    b.width = b.height = 0;
    b.entries = {visualEntry("avc1", 320, 200, 24)};
    Asset asset(write(movie(600, 1200, {a, b})));
    const auto tracks = *asset.tracks(MediaType::video).value;
    const auto first = asset.naturalSize(tracks[0]);
    const auto second = asset.naturalSize(tracks[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.value->width, 1137.75);
    EXPECT_EQ(first.value->height, 640);
    EXPECT_EQ(second.value->width, 320);
    EXPECT_EQ(second.value->height, 200);
}

TEST_F(AssetTest, PreferredTransformIsTheTrackMatrix) {
    TrackSpec t = video();
    // In the order a, b, c, d, tx, ty this sends (x, y) to (480 - y, x), a quarter turn; the shift
    // of 480, the picture's height, brings the result back to coordinates that are not negative.
    // The six distinct positions are checked one by one, so swapped b and c would show.
    t.matrix = {0, 1, -1, 0, 480, 0};
    Asset asset(write(movie(600, 1200, {t})));
    const auto m = asset.preferredTransform(asset.tracks(MediaType::video).value->front());
    ASSERT_TRUE(m) << m.error;
    EXPECT_EQ(m.value->a, 0);
    EXPECT_EQ(m.value->b, 1);
    EXPECT_EQ(m.value->c, -1);
    EXPECT_EQ(m.value->d, 0);
    EXPECT_EQ(m.value->tx, 480);
    EXPECT_EQ(m.value->ty, 0);
}

// ---------------------------------------------------------------------------
// Rates and times

TEST_F(AssetTest, RateAndMinimumDurationComeFromTheSampleTimes) {
    TrackSpec t = video();
    t.mediaTimescale = 30000;
    t.times = {{10, 1001}, {1, 0}, {5, 2002}, {4, 1001}};  // 20 samples over 24024 ticks
    Asset asset(write(movie(600, 1200, {t})));
    const auto track = asset.tracks(MediaType::video).value->front();
    const auto rate = asset.nominalFrameRate(track);
    ASSERT_TRUE(rate) << rate.error;
    // The samples add up to 10010 + 0 + 10010 + 4004 = 24024 ticks, so the rate is about 24.975.
    // The sample of zero length counts among the 20 although it adds no time.
    EXPECT_EQ(*rate.value, static_cast<float>(20.0 * 30000 / 24024));
    const auto min = asset.minFrameDuration(track);
    ASSERT_TRUE(min) << min.error;
    EXPECT_TRUE(min.value->valid);
    // The shortest duration above zero: the single sample of 0 ticks is passed over, since a frame
    // of no length has no rate.
    EXPECT_EQ(min.value->value, 1001);
    EXPECT_EQ(min.value->timescale, 30000);
    EXPECT_EQ(*asset.naturalTimeScale(track).value, 30000);
}

TEST_F(AssetTest, TrackWithoutSamplesHasRateZeroAndNoMinimumDuration) {
    TrackSpec t = video();
    t.times = {};
    Asset asset(write(movie(600, 1200, {t})));
    const auto track = asset.tracks(MediaType::video).value->front();
    // No samples is not an error: the rate loads as 0 and the minimum as an invalid time. Given
    // these two, exactRate passes over its earlier rules and ends at 0/1000.
    EXPECT_EQ(*asset.nominalFrameRate(track).value, 0.0f);
    const auto min = asset.minFrameDuration(track);
    ASSERT_TRUE(min) << min.error;
    EXPECT_FALSE(min.value->valid);
}

TEST_F(AssetTest, FragmentsCountTowardsRateAndMinimumDuration) {
    TrackSpec t = video();
    t.mediaTimescale = 90000;
    // With neither a header duration nor edits, timeRange has to add up the samples, including
    // those in the fragments.
    t.tkhdDuration = 0;
    t.times = {{2, 3000}};  // two samples in the movie header itself
    // trex default 3000; one fragment with a tfhd default of 3003, one with per-sample
    // durations, one using the trex default.
    const Bytes file = cat({ftyp(), moov(1000, 0, {trak(t), box("mvex", {trex(1, 3000)})}),
                            moof({{1, 3003, std::nullopt, {}, 10}}),
                            moof({{1, std::nullopt, std::nullopt, {1500, 0, 4500}, 0}}),
                            moof({{1, std::nullopt, std::nullopt, {}, 5}})});
    Asset asset(write(file));
    const auto track = asset.tracks(MediaType::video).value->front();
    const auto rate = asset.nominalFrameRate(track);
    ASSERT_TRUE(rate) << rate.error;
    // 6000 + 30030 + 6000 + 15000 = 57030 ticks for 2 + 10 + 3 + 5 = 20 samples. The zero-length
    // sample in the second fragment is counted but adds nothing here.
    const double total = 2 * 3000 + 10 * 3003 + 1500 + 4500 + 5 * 3000;
    EXPECT_EQ(*rate.value, static_cast<float>(20.0 * 90000 / total));
    // 1500 appears only among the per-sample durations, so this fails if those are ignored, and
    // also if the 0 next to them is taken as the minimum.
    EXPECT_EQ(asset.minFrameDuration(track).value->value, 1500);
    // No edits and no track duration: the range is the media's.
    const auto range = asset.timeRange(track);
    ASSERT_TRUE(range) << range.error;
    EXPECT_EQ(range.value->duration.seconds(), total / 90000);
}

TEST_F(AssetTest, TimeRangeSumsTheNonEmptyEditsAfterALeadingEmptyOne) {
    TrackSpec t = video();
    // An edit is a length and a media start time, with -1 marking an empty one. The leading 300
    // becomes the start of the range, and the duration is the rest, 600 + 150 = 750, in movie
    // ticks.
    t.edits = {{300, -1}, {600, 0}, {150, 1200}};
    TrackSpec plain = video(2);
    // 900 differs from the 1200 ticks of samples, so the result shows that a track without edits
    // takes its length from the track header.
    plain.tkhdDuration = 900;
    Asset asset(write(movie(600, 1200, {t, plain})));
    const auto tracks = *asset.tracks(MediaType::video).value;
    const auto edited = asset.timeRange(tracks[0]);
    ASSERT_TRUE(edited) << edited.error;
    EXPECT_EQ(edited.value->start.value, 300);
    EXPECT_EQ(edited.value->duration.value, 750);
    EXPECT_EQ(edited.value->duration.timescale, 600);
    const auto unedited = asset.timeRange(tracks[1]);
    ASSERT_TRUE(unedited) << unedited.error;
    EXPECT_EQ(unedited.value->start.value, 0);
    EXPECT_EQ(unedited.value->duration.value, 900);
}

// Only a leading empty edit moves the start; an empty edit elsewhere adds nothing.
struct EditCase {
    const char* name;
    std::vector<Edit> edits;
    // Expected values in movie ticks, at the 600 that the test gives the movie.
    int64_t start, duration;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditListTest : public AssetTest, public testing::WithParamInterface<EditCase> {};

// The track keeps its header duration of 1200 and its 1200 ticks of samples, and none of the
// expected durations equals that, so a range that ignored the edits would fail.
TEST_P(EditListTest, GivesTheTimeRange) {
    TrackSpec t = video();
    t.edits = GetParam().edits;
    Asset asset(write(movie(600, 1200, {t})));
    const auto range = asset.timeRange(asset.tracks(MediaType::video).value->front());
    ASSERT_TRUE(range) << range.error;
    EXPECT_EQ(range.value->start.value, GetParam().start);
    EXPECT_EQ(range.value->duration.value, GetParam().duration);
    EXPECT_EQ(range.value->duration.timescale, 600);
}

// In the first case the 300 empty ticks in the middle are left out of the length, 600 + 150 = 750,
// and the start stays at 0. In the second the trailing empty edit is dropped and 600 remains.
INSTANTIATE_TEST_SUITE_P(Edits, EditListTest, testing::Values(
    EditCase{"emptyEditInTheMiddle", {{600, 0}, {300, -1}, {150, 1200}}, 0, 750},
    EditCase{"emptyEditAtTheEnd", {{600, 0}, {300, -1}}, 0, 600}),
    [](const auto& param) { return std::string(param.param.name); });

// A version 0 track header whose duration is all ones does not know it: the range
// falls back as it does for a duration of 0 (nothing, or for a fragmented track its
// samples), never 4,294,967,295 ticks.
TEST_F(AssetTest, TrackDurationOfAllOnesIsUnknown) {
    for (const uint64_t duration : {uint64_t{0}, uint64_t{0xFFFFFFFF}}) {
        TrackSpec plain = video();
        plain.tkhdDuration = duration;
        Asset unfragmented(write(movie(600, 1200, {plain}), "plain.mov"));
        const auto range = unfragmented.timeRange(unfragmented.tracks(MediaType::video).value->front());
        ASSERT_TRUE(range) << range.error;
        // 0 even though the samples run for 1200 ticks: without fragments the range does not fall
        // back to them.
        EXPECT_EQ(range.value->duration.value, 0) << duration;

        TrackSpec fragmentedTrack = video();
        fragmentedTrack.tkhdDuration = duration;
        fragmentedTrack.times = {};
        const Bytes file = cat({ftyp(), moov(1000, 0, {trak(fragmentedTrack), box("mvex", {trex(1, 24)})}),
                                moof({{1, std::nullopt, std::nullopt, {}, 50}})});
        Asset fragmented(write(file, "fragmented.mp4"));
        const auto fromSamples = fragmented.timeRange(fragmented.tracks(MediaType::video).value->front());
        ASSERT_TRUE(fromSamples) << fromSamples.error;
        // 50 samples at the trex default of 24 make 1200 ticks. They are expected in the media's
        // scale of 600, not in the 1000 of the movie header, because the length comes from
        // samples.
        EXPECT_EQ(fromSamples.value->duration.value, 50 * 24) << duration;
        EXPECT_EQ(fromSamples.value->duration.timescale, 600) << duration;
    }
}

// A non-fragmented movie states its length in its header alone, and the host has
// always been given that value: 0 and all ones are taken as they stand, not replaced
// by the tracks' lengths (only a fragmented movie's header may leave it open).
TEST_F(AssetTest, UnfragmentedDurationOfZeroOrAllOnesIsTheHeadersValueNotTheTracks) {
    for (const uint64_t duration : {uint64_t{0}, uint64_t{0xFFFFFFFF}}) {
        Asset asset(write(movie(600, duration, {video()})));
        const auto d = asset.duration();
        ASSERT_TRUE(d) << d.error;
        // All ones has to arrive as 4294967295; a reader that went through a signed 32-bit value
        // would give -1 instead.
        EXPECT_EQ(d.value->value, static_cast<int64_t>(duration));
        EXPECT_EQ(d.value->timescale, 600);
    }
}

// A media time scale above 2^31 - 1 cannot be a time scale: every load that uses it
// ends with its out-of-range error, never a negative scale or a rate made from one.
TEST_F(AssetTest, MediaTimeScaleAboveTheSignedRangeIsOutOfRange) {
    TrackSpec t = video();
    // 2147483648, one more than the int32_t timescale of MediaTime can hold; a plain conversion
    // would turn it negative.
    t.mediaTimescale = 0x80000000u;
    Asset asset(write(movie(600, 1200, {t})));
    const auto track = asset.tracks(MediaType::video).value->front();
    const std::string outOfRange = "the media time scale is out of range";
    EXPECT_EQ(asset.naturalTimeScale(track).error, outOfRange);
    EXPECT_EQ(asset.nominalFrameRate(track).error, outOfRange);
    EXPECT_EQ(asset.minFrameDuration(track).error, outOfRange);

    TrackSpec fragmentedTrack = t;
    // With no header duration and no samples in the movie header, timeRange must work from the
    // fragment, which needs the media time scale. A length from the track header would not pass
    // through that scale and could hide the error.
    fragmentedTrack.tkhdDuration = 0;
    fragmentedTrack.times = {};
    const Bytes file = cat({ftyp(), moov(1000, 0, {trak(fragmentedTrack), box("mvex", {trex(1, 24)})}),
                            moof({{1, std::nullopt, std::nullopt, {}, 5}})});
    Asset fragmented(write(file, "fragmented.mp4"));
    EXPECT_EQ(fragmented.timeRange(fragmented.tracks(MediaType::video).value->front()).error, outOfRange);
}

// A tfhd that carries a sample description index (flag 0x2) holds it before the
// default duration (flag 0x8).
TEST_F(AssetTest, FragmentDefaultDurationIsReadAfterTheDescriptionIndex) {
    TrackSpec t = video();
    t.mediaTimescale = 90000;
    t.tkhdDuration = 0;
    t.times = {};
    // Flags 0x2 | 0x8: sample description index 1, then default duration 3003.
    const Bytes tfhd = fullBox("tfhd", 0, 0xA, cat({u32(1), u32(1), u32(3003)}));
    // The trun has no flags and so gives only its count of 10, leaving the durations to the tfhd
    // default.
    const Bytes traf = box("traf", {tfhd, fullBox("trun", 0, 0, u32(10))});
    const Bytes file = cat({ftyp(), moov(1000, 0, {trak(t), box("mvex", {trex(1, 3000)})}), box("moof", traf)});
    Asset asset(write(file));
    const auto min = asset.minFrameDuration(asset.tracks(MediaType::video).value->front());
    ASSERT_TRUE(min) << min.error;
    // The numbers tell the possible mistakes apart: 1 would mean the description index was read as
    // the duration, and 3000 that the tfhd default was missed and the one in trex used.
    EXPECT_EQ(min.value->value, 3003);
}

// ---------------------------------------------------------------------------
// Files that are not movies, or lie

struct BadCase {
    const char* name;
    Bytes bytes;
    std::string error;  // of the first load, duration
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// n must not exceed the size of bytes, since the end iterator is formed without a check.
Bytes prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

class BadFileTest : public AssetTest, public testing::WithParamInterface<BadCase> {};

// Opening the asset reports nothing by itself, so the reason has to come from a load. duration is
// asked first, then tracks, to show that the failure is kept and repeated rather than replaced by
// a second message.
TEST_P(BadFileTest, FailsTheFirstLoadWithAReason) {
    Asset asset(write(GetParam().bytes));
    const auto d = asset.duration();
    EXPECT_FALSE(d);
    EXPECT_EQ(d.error, GetParam().error);
    // Every later load gives the same reason.
    EXPECT_EQ(asset.tracks(MediaType::video).error, GetParam().error);
}

// The messages separate three stages. Plain text is no movie at all, while a file that starts with
// ftyp, even one cut at 12 bytes, is one whose header is missing. A moov that does not fit in the
// file also counts as missing, but a whole moov with an absent, short or unknown mvhd cannot be
// read. The version 7 case has 100 bytes of body, more than version 0 needs, so it is the version
// that is refused and not the length.
INSTANTIATE_TEST_SUITE_P(Files, BadFileTest, testing::Values(
    BadCase{"empty", {}, "the file is empty"},
    BadCase{"text", text("this is not a movie at all, just words\n"), "it is not a QuickTime or MPEG-4 movie"},
    BadCase{"noMovieHeader", cat({ftyp(), box("mdat", zeros(100))}), "the movie header is missing"},
    BadCase{"movieHeaderCutShort", prefix(movie(600, 1200, {video()}), 200),
            "the movie header is missing"},
    BadCase{"moovClaimsFourGigabytes", cat({ftyp(), u32(0xFFFFFF00), text("moov"), zeros(1000)}), "the movie header is missing"},
    BadCase{"moovWithoutMvhd", cat({ftyp(), box("moov", trak(video()))}), "the movie header cannot be read"},
    BadCase{"shortMvhd", cat({ftyp(), box("moov", fullBox("mvhd", 0, 0, zeros(8)))}), "the movie header cannot be read"},
    BadCase{"mvhdVersion7", cat({ftyp(), box("moov", fullBox("mvhd", 7, 0, zeros(100)))}), "the movie header cannot be read"},
    BadCase{"firstBoxCutShort", prefix(ftyp(), 12), "the movie header is missing"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(AssetTest, DirectoryFailsTheFirstLoad) {
    Asset asset(dir);
    EXPECT_EQ(asset.duration().error, "it is a directory, not a movie");
}

TEST_F(AssetTest, NamedPipeFailsWithoutWaitingForAWriter) {
    const std::string path = dir + "/pipe";
    // Nothing ever opens the other end. A plain blocking open for reading would wait there for a
    // writer, so a regression would show as a test that hangs rather than one that fails.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    Asset asset(path);
    EXPECT_EQ(asset.duration().error, "it is not a movie file");
}

TEST_F(AssetTest, MovieTimeScaleZeroIsRefused) {
    // Seconds are value / timescale, so a scale of zero has no meaning; the load is expected to
    // give an error rather than succeed with an invalid time.
    Asset asset(write(movie(0, 1200, {video()})));
    EXPECT_EQ(asset.duration().error, "the movie time scale is out of range");
}

// A sample table whose count claims more entries than its bytes hold, or more than
// any real movie has, is refused before anything is read or allocated for it.
TEST_F(AssetTest, LyingSampleTableCountsAreRefused) {
    // Overwrites the entry count of the finished movie: the pattern is the box name, a zero
    // version and flags word and the real count of 1, and the count lies 8 bytes into it.
    // Everything else, box sizes included, stays as it was, so only the count is wrong.
    const auto withCount = [](uint32_t count) {
        Bytes bytes = movie(600, 1200, {video()});
        const Bytes stts = cat({text("stts"), u32(0), u32(1)});
        auto at = std::search(bytes.begin(), bytes.end(), stts.begin(), stts.end());
        std::copy_n(u32(count).begin(), 4, at + 8);
        return bytes;
    };
    // One entry more than the table holds is enough to be refused, and neither load answers from
    // the entry that is there.
    Asset cutShort(write(withCount(2), "short.mov"));
    const auto track = cutShort.tracks(MediaType::video).value->front();
    EXPECT_EQ(cutShort.nominalFrameRate(track).error, "the sample table is cut short");
    EXPECT_EQ(cutShort.minFrameDuration(track).error, "the sample table is cut short");
    // At 8 bytes an entry this count would stand for about 32 GiB. Its message differs from the
    // one above, which shows that the limit on the count is tested before the comparison with the
    // bytes present.
    Asset huge(write(withCount(0xFFFFFFFF), "huge.mov"));
    EXPECT_EQ(huge.nominalFrameRate(huge.tracks(MediaType::video).value->front()).error, "the sample table is too large");
    // The other loads of the track still answer.
    EXPECT_TRUE(huge.naturalSize(huge.tracks(MediaType::video).value->front()));
}

TEST_F(AssetTest, FragmentClaimingFourBillionSampleDurationsIsRefused) {
    TrackSpec t = video();
    t.times = {};
    // Flag 0x100 says that each sample has its own duration, so the claimed count would need about
    // 16 GiB of them, while the box holds a single one.
    const Bytes run = fullBox("trun", 0, 0x100, cat({u32(0xFFFFFFFF), u32(1000)}));
    const Bytes traf = box("traf", {fullBox("tfhd", 0, 0, u32(1)), run});
    const Bytes file = cat({ftyp(), moov(1000, 0, {trak(t), box("mvex", {trex(1, 3000)})}), box("moof", traf)});
    Asset asset(write(file));
    EXPECT_EQ(asset.nominalFrameRate(asset.tracks(MediaType::video).value->front()).error, "a movie fragment cannot be read");
    // The duration fails as well because the movie header gives 0 and there is no mehd, so it too
    // has to be worked out from the broken fragment.
    EXPECT_EQ(asset.duration().error, "a movie fragment cannot be read");
}

TEST_F(AssetTest, EditListCountCutShortIsRefused) {
    TrackSpec t = video();
    t.edits = {{600, 0}};
    Bytes bytes = movie(600, 1200, {t});
    const Bytes elstHead = cat({text("elst"), u32(0), u32(1)});
    auto at = std::search(bytes.begin(), bytes.end(), elstHead.begin(), elstHead.end());
    // The count becomes a million while one edit is present. As with the sample tables, it starts
    // 8 bytes after the box name.
    std::copy_n(u32(1000000).begin(), 4, at + 8);
    Asset asset(write(bytes));
    // An edit list that is present but broken is an error; the load does not quietly fall back to
    // the track header's 1200.
    EXPECT_EQ(asset.timeRange(asset.tracks(MediaType::video).value->front()).error, "the edit list is cut short");
}

}  // namespace
