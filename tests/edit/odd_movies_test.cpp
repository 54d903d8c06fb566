// edit on the odd movies of the world: phone sound stored many frames to a sample,
// sound with composition offsets, encrypted movies, pictures stored as RGB, cover
// art beside sound, and a progress bar that reaches its end. Each source is a small
// movie from ffmpeg or GStreamer with its boxes rewritten the way those files have
// them; what edit writes is read by ffmpeg, never by our own code alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "edit/editing.h"
#include "isobmff/box.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

ByteView viewOf(const std::string& bytes) { return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}; }

std::string u32(uint32_t value) {
    std::string out(4, '\0');
    putBe32(out, 0, value);
    return out;
}

std::string fullBox(const std::string& type, const std::string& payload) {
    return u32(static_cast<uint32_t>(12 + payload.size())) + type + u32(0) + payload;
}

// ---------------------------------------------------------------------------
// Rewriting the sound track's sample table in place. The movies here keep their
// movie box after their media, so the table can change size within its box
// (padded with a free box) without moving a single sample.

// The first box of that type inside parent (absolute offsets in file).
std::optional<Box> inside(const std::string& file, const Box& parent, const std::string& type) {
    for (const Box& box : boxes(viewOf(file), parent.from, parent.to))
        if (box.type == type) return box;
    return std::nullopt;
}

// The sample table box of the first sound track.
std::optional<Box> soundSampleTable(const std::string& file) {
    const ByteView all = viewOf(file);
    for (const Box& moov : boxes(all, 0, sizeOf(all))) {
        if (moov.type != "moov") continue;
        for (const Box& trak : boxes(all, moov.from, moov.to)) {
            const auto mdia = trak.type == "trak" ? inside(file, trak, "mdia") : std::nullopt;
            const auto hdlr = mdia ? inside(file, *mdia, "hdlr") : std::nullopt;
            if (!hdlr || file.compare(static_cast<size_t>(hdlr->from + 8), 4, "soun") != 0) continue;
            const auto minf = inside(file, *mdia, "minf");
            return minf ? inside(file, *minf, "stbl") : std::nullopt;
        }
    }
    return std::nullopt;
}

std::string boxBytes(const std::string& file, const Box& box) {
    const size_t start = static_cast<size_t>(box.from) - 8;
    return file.substr(start, static_cast<size_t>(box.to) - start);
}

// The table's payload replaced by children, padded with a free box to its size.
bool replaceTable(std::string& file, const Box& stbl, std::string children) {
    const size_t room = static_cast<size_t>(stbl.to - stbl.from);
    if (children.size() != room && children.size() + 8 > room) return false;
    if (children.size() < room) children += u32(static_cast<uint32_t>(room - children.size())) + "free" +
                                            std::string(room - children.size() - 8, '\0');
    file.replace(static_cast<size_t>(stbl.from), room, children);
    return true;
}

// Consecutive samples of each chunk joined into samples of up to perSample frames,
// as phones store AMR: sizes and durations summed, the chunks' sample counts
// updated; the chunks themselves stay where they are.
bool joinSoundSamples(const std::string& path, uint32_t perSample) {
    std::string file = bytesOf(path);
    const auto stbl = soundSampleTable(file);
    const auto stsd = stbl ? inside(file, *stbl, "stsd") : std::nullopt;
    const auto stts = stbl ? inside(file, *stbl, "stts") : std::nullopt;
    const auto stsc = stbl ? inside(file, *stbl, "stsc") : std::nullopt;
    const auto stsz = stbl ? inside(file, *stbl, "stsz") : std::nullopt;
    const auto stco = stbl ? inside(file, *stbl, "stco") : std::nullopt;
    if (!stsd || !stts || !stsc || !stsz || !stco) return false;
    const auto field = [&](int64_t at) { return be32(file, static_cast<size_t>(at)); };

    std::vector<uint32_t> durations, sizes, perChunk;
    for (uint32_t k = 0, n = field(stts->from + 4); k < n; ++k)
        durations.insert(durations.end(), field(stts->from + 8 + 8 * k), field(stts->from + 12 + 8 * k));
    const uint32_t fixedSize = field(stsz->from + 4), count = field(stsz->from + 8);
    for (uint32_t k = 0; k < count; ++k) sizes.push_back(fixedSize ? fixedSize : field(stsz->from + 12 + 4 * k));
    const uint32_t chunks = field(stco->from + 4), runs = field(stsc->from + 4);
    for (uint32_t chunk = 1, run = 0; chunk <= chunks; ++chunk) {
        while (run + 1 < runs && field(stsc->from + 8 + 12 * (run + 1)) <= chunk) ++run;
        perChunk.push_back(field(stsc->from + 12 + 12 * run));
    }
    if (durations.size() != sizes.size()) return false;

    std::string newStts, newStsc, newStsz;
    uint32_t joined = 0;
    size_t sample = 0;
    for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
        uint32_t samplesHere = 0;
        for (uint32_t left = perChunk[chunk]; left > 0; ++samplesHere) {
            const uint32_t take = std::min(left, perSample);
            uint32_t size = 0, duration = 0;
            for (uint32_t k = 0; k < take && sample < sizes.size(); ++k, ++sample) {
                size += sizes[sample];
                duration += durations[sample];
            }
            newStts += u32(1) + u32(duration);
            newStsz += u32(size);
            left -= take;
            ++joined;
        }
        newStsc += u32(chunk + 1) + u32(samplesHere) + u32(1);
    }
    const std::string table = boxBytes(file, *stsd) + fullBox("stts", u32(joined) + newStts) +
                              fullBox("stsc", u32(chunks) + newStsc) + fullBox("stsz", u32(0) + u32(joined) + newStsz) +
                              boxBytes(file, *stco);
    if (!replaceTable(file, *stbl, table)) return false;
    writeBytes(path, file);
    return true;
}

// A composition offset table for the sound: its first packet moved 1024 frames
// later, onto the second's time, the others left; it takes the place of the
// sample groups ffmpeg writes for AAC (which say nothing the edit needs).
bool offsetFirstSoundPacket(const std::string& path) {
    std::string file = bytesOf(path);
    const auto stbl = soundSampleTable(file);
    const auto stsz = stbl ? inside(file, *stbl, "stsz") : std::nullopt;
    if (!stsz) return false;
    const uint32_t count = be32(file, static_cast<size_t>(stsz->from + 8));
    std::string kept;
    for (const Box& box : boxes(viewOf(file), stbl->from, stbl->to))
        if (box.type != "sgpd" && box.type != "sbgp") kept += boxBytes(file, box);
    const std::string ctts = fullBox("ctts", u32(2) + u32(1) + u32(1024) + u32(count - 1) + u32(0));
    if (!replaceTable(file, *stbl, kept + ctts)) return false;
    writeBytes(path, file);
    return true;
}

// ---------------------------------------------------------------------------
// The sources, made once.

class OddMovies : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new std::string(makeTempDir());
        const std::string ffmpeg = "ffmpeg -v error -y ";
        // H.264 and AAC, 2 s, at 10 pictures a second.
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i testsrc2=size=64x48:rate=10:duration=2 -f lavfi -i sine=duration=2 "
                                    "-c:v libx264 -c:a aac " + shellQuoted(path("plain.mp4"))).status, 0);
        // The same, whole-sample CENC: the pictures do not decode.
        ASSERT_EQ(runShell(ffmpeg + "-i " + shellQuoted(path("plain.mp4")) +
                           " -c copy -encryption_scheme cenc-aes-ctr -encryption_key 00112233445566778899aabbccddeeff "
                           "-encryption_kid 00112233445566778899aabbccddeeff " + shellQuoted(path("cenc.mp4"))).status, 0);
        // Boxes that say CENC over clear samples (as when the slices' headers are
        // left clear): the pictures decode, only the boxes tell. The encryption
        // keeps every sample's size, so the clear movie's media fits in place.
        std::string clear = bytesOf(path("cenc.mp4"));
        const std::string plain = bytesOf(path("plain.mp4"));
        const auto mdatOf = [](const std::string& file) {
            for (const Box& box : boxes(viewOf(file), 0, static_cast<int64_t>(file.size())))
                if (box.type == "mdat") return box;
            return Box{};
        };
        ASSERT_EQ(mdatOf(clear), mdatOf(plain));
        const Box mdat = mdatOf(plain);
        clear.replace(static_cast<size_t>(mdat.from), static_cast<size_t>(mdat.to - mdat.from),
                      plain.substr(static_cast<size_t>(mdat.from), static_cast<size_t>(mdat.to - mdat.from)));
        writeBytes(path("clear-samples-cenc.mp4"), clear);
        // The same boxes naming the cbcs scheme.
        std::string cbcs = bytesOf(path("cenc.mp4"));
        for (size_t at = cbcs.find("schm"); at != std::string::npos; at = cbcs.find("schm", at + 1)) cbcs.replace(at + 8, 4, "cbcs");
        writeBytes(path("cbcs.mp4"), cbcs);

        // Sound with composition offsets.
        fs::copy_file(path("plain.mp4"), path("sound-offsets.mp4"));
        ASSERT_TRUE(offsetFirstSoundPacket(path("sound-offsets.mp4")));

        // AMR-NB beside pictures, one 20 ms frame to a sample as GStreamer writes
        // it, in chunks of a second; then 50 frames to a sample, as phones write.
        ASSERT_EQ(runShell("gst-launch-1.0 -q videotestsrc num-buffers=30 ! video/x-raw,width=64,height=48,framerate=10/1 "
                           "! x264enc ! h264parse ! qtmux name=m interleave-time=2000000000 ! filesink location=" +
                           shellQuoted(path("amr.3gp")) + " audiotestsrc num-buffers=30 samplesperbuffer=800 "
                           "! audio/x-raw,rate=8000,channels=1 ! audioconvert ! amrnbenc ! m.").status, 0);
        fs::copy_file(path("amr.3gp"), path("amr-50-to-a-sample.3gp"));
        ASSERT_TRUE(joinSoundSamples(path("amr-50-to-a-sample.3gp"), 50));

        // Pictures stored as RGB (the identity matrix), one flat saturated colour.
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i color=c=0xC02040:size=64x48:rate=10:duration=1 -c:v libx264rgb "
                                    "-pix_fmt rgb24 -colorspace rgb -color_primaries bt709 -color_trc bt709 "
                                    "-movflags +write_colr " + shellQuoted(path("rgb.mp4"))).status, 0);
        // A sound file with its cover: one still picture beside 2 s of sound.
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i sine=duration=2 -f lavfi -i testsrc2=size=64x48:rate=1:duration=1 "
                                    "-map 0:a -map 1:v -c:a aac -c:v mjpeg -frames:v 1 -f mp4 " +
                           shellQuoted(path("cover.m4a"))).status, 0);
        // Pictures that end a second before the sound.
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=2 "
                                    "-c:v libx264 -c:a aac " + shellQuoted(path("short-pictures.mp4"))).status, 0);
    }
    static std::string* dir;
    static std::string path(const std::string& name) { return *dir + "/" + name; }
};
std::string* OddMovies::dir = nullptr;

// Seconds of the first sound track as ffmpeg decodes it (mono, 8 kHz).
double soundSeconds(const std::string& movie) {
    const RunResult r = runShell("ffmpeg -v error -i " + shellQuoted(movie) + " -map 0:a:0 -ac 1 -ar 8000 -f s16le -");
    return static_cast<double>(r.out.size()) / 16000.0;
}

// ---------------------------------------------------------------------------
// Refused before anything is decoded: one line, and nothing left at the output.

struct RefusalCase {
    std::string source;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.source; }

class EditRefuses : public OddMovies, public testing::WithParamInterface<RefusalCase> {};

TEST_P(EditRefuses, WithOneLineAndNoOutput) {
    const auto& c = GetParam();
    const std::string out = path(c.source + ".out.mp4");
    expectError(runTool({"edit", path(c.source), out}), c.message);
    EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Table, EditRefuses, testing::Values(
    RefusalCase{"cenc.mp4", "the movie is encrypted (cenc)"},
    RefusalCase{"clear-samples-cenc.mp4", "the movie is encrypted (cenc)"},
    RefusalCase{"cbcs.mp4", "the movie is encrypted (cbcs)"},
    RefusalCase{"cover.m4a", "no picture in it"}));

// ---------------------------------------------------------------------------
// Every second of sound comes through, from where the pictures start. The judge is
// ffmpeg on the sound as first written (before the rewrite): ffmpeg 5.1 itself
// decodes only the first frame of each joined AMR sample.

struct SoundCase {
    std::string source;
    std::string original;  // the same sound before its boxes were rewritten
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.source; }

class EditKeepsTheSound : public OddMovies, public testing::WithParamInterface<SoundCase> {};

TEST_P(EditKeepsTheSound, WholeAndInSync) {
    const auto& c = GetParam();
    const std::string out = path(c.source + ".edited.mp4");
    const Edited e = edit({path(c.source), out});
    ASSERT_EQ(e.run.status, 0) << e.run.out;
    ASSERT_FALSE(e.report.empty());
    EXPECT_EQ(e.report.back(), "done");

    const double expected = soundSeconds(path(c.original));
    ASSERT_GT(expected, 1.0);
    EXPECT_NEAR(soundSeconds(out), expected, 0.03 * expected);
    const json sound = stream(out, "audio"), picture = stream(out, "video");
    ASSERT_TRUE(sound.contains("start_time") && picture.contains("start_time"));
    EXPECT_NEAR(std::stod(sound["start_time"].get<std::string>()), std::stod(picture["start_time"].get<std::string>()), 0.03);
}

INSTANTIATE_TEST_SUITE_P(Table, EditKeepsTheSound, testing::Values(
    SoundCase{"amr-50-to-a-sample.3gp", "amr.3gp"},
    SoundCase{"sound-offsets.mp4", "plain.mp4"}));

// ---------------------------------------------------------------------------
// Pictures stored as RGB are written as 4:2:0 YUV: the output's matrix tag says
// which matrix made them, so a player that honours it shows the source's colour.

TEST_F(OddMovies, RgbPicturesAreTaggedWithTheMatrixTheyWereConvertedBy) {
    ASSERT_EQ(stream(path("rgb.mp4"), "video").value("color_space", ""), "gbr");
    const std::string out = path("rgb.edited.mp4");
    const Edited e = edit({path("rgb.mp4"), out});
    ASSERT_EQ(e.run.status, 0) << e.run.out;
    const json picture = stream(out, "video");
    EXPECT_EQ(picture.value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(picture.value("color_space", ""), "bt709");

    // The middle pixel of the first picture, as ffmpeg turns it back into RGB by its
    // tags: within a few levels of the source's colour (coding and rounding), where
    // the BT.601 matrix would be 16 to 22 levels off.
    const RunResult rgb = runShell("ffmpeg -v error -i " + shellQuoted(out) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(rgb.out.size(), 64u * 48 * 3);
    const size_t middle = (24 * 64 + 32) * 3;
    const int source[3] = {0xC0, 0x20, 0x40};
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(static_cast<uint8_t>(rgb.out[middle + channel]), source[channel], 8) << "channel " << channel;
}

// ---------------------------------------------------------------------------
// A complete job's last progress line is the end of the bar, however the last
// picture falls: a frame before the end, or a second before the sound ends.

struct ProgressCase {
    std::string source;
    std::vector<std::string> options;
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.source;
    for (const auto& option : c.options) *os << " " << option;
}

class EditProgressReachesTheEnd : public OddMovies, public testing::WithParamInterface<ProgressCase> {};

TEST_P(EditProgressReachesTheEnd, EndsAtOne) {
    const auto& c = GetParam();
    std::vector<std::string> args{path(c.source), path(c.source + ".progress.mp4")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Edited e = edit(args);
    ASSERT_EQ(e.run.status, 0) << e.run.out;
    ASSERT_FALSE(e.progress.empty());
    EXPECT_EQ(std::count(e.progress.begin(), e.progress.end(), "progress 1.000"), 1) << e.run.out;
    // Right before the closing report: frames, size, tonemap, seconds, done.
    const std::vector<std::string> lines = linesOf(e.run.out);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[lines.size() - 6], "progress 1.000") << e.run.out;
    EXPECT_EQ(lines.back(), "done");
}

INSTANTIATE_TEST_SUITE_P(Table, EditProgressReachesTheEnd, testing::Values(
    ProgressCase{"plain.mp4", {}},
    ProgressCase{"plain.mp4", {"--seconds", "1"}},
    ProgressCase{"short-pictures.mp4", {}}));

}  // namespace
