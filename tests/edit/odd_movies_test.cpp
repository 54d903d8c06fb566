// edit on the odd movies of the world: phone sound stored many frames to a sample,
// sound with composition offsets, encrypted movies, pictures stored as RGB, cover
// art beside sound and movies of one picture, Motion JPEG 2000, and a progress bar
// that reaches its end. Each source is a small movie from ffmpeg or GStreamer with
// its boxes rewritten the way those files have them; what edit writes is read by
// ffmpeg, never by our own code alone.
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
#include "support/box_splice.h"
#include "support/motion_jpeg2000.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using box_splice::boxBytes;
using box_splice::into;
using box_splice::viewOf;

std::string u32(uint32_t value) {
    std::string out(4, '\0');
    box_splice::putBe32(out, 0, value);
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
    const auto found = into(file, {parent}, type);
    return found ? std::optional<Box>(found->back()) : std::nullopt;
}

// The sample table box of the first sound track.
std::optional<Box> soundSampleTable(const std::string& file) {
    const auto stbl = box_splice::sampleTable(file, "soun");
    return stbl ? std::optional<Box>(stbl->back()) : std::nullopt;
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

// The sound track's sample table as lists: each sample's duration and size, each
// chunk's offset and sample count.
struct SoundTable {
    Box stbl, stsd, stco;
    std::vector<uint32_t> durations, sizes, chunkOffsets, perChunk;
};

std::optional<SoundTable> soundTable(const std::string& file) {
    const auto stbl = soundSampleTable(file);
    const auto stsd = stbl ? inside(file, *stbl, "stsd") : std::nullopt;
    const auto stts = stbl ? inside(file, *stbl, "stts") : std::nullopt;
    const auto stsc = stbl ? inside(file, *stbl, "stsc") : std::nullopt;
    const auto stsz = stbl ? inside(file, *stbl, "stsz") : std::nullopt;
    const auto stco = stbl ? inside(file, *stbl, "stco") : std::nullopt;
    if (!stsd || !stts || !stsc || !stsz || !stco) return std::nullopt;
    const auto field = [&](int64_t at) { return be32(file, static_cast<size_t>(at)); };

    SoundTable table{*stbl, *stsd, *stco, {}, {}, {}, {}};
    for (uint32_t k = 0, n = field(stts->from + 4); k < n; ++k)
        table.durations.insert(table.durations.end(), field(stts->from + 8 + 8 * k), field(stts->from + 12 + 8 * k));
    const uint32_t fixedSize = field(stsz->from + 4), count = field(stsz->from + 8);
    for (uint32_t k = 0; k < count; ++k) table.sizes.push_back(fixedSize ? fixedSize : field(stsz->from + 12 + 4 * k));
    const uint32_t chunks = field(stco->from + 4), runs = field(stsc->from + 4);
    for (uint32_t chunk = 1, run = 0; chunk <= chunks; ++chunk) {
        while (run + 1 < runs && field(stsc->from + 8 + 12 * (run + 1)) <= chunk) ++run;
        table.chunkOffsets.push_back(field(stco->from + 4 + 4 * chunk));
        table.perChunk.push_back(field(stsc->from + 12 + 12 * run));
    }
    if (table.durations.size() != table.sizes.size()) return std::nullopt;
    return table;
}

// Consecutive samples of each chunk joined into samples of up to perSample frames,
// as phones store AMR: sizes and durations summed, the chunks' sample counts
// updated; the chunks themselves stay where they are.
bool joinSoundSamples(const std::string& path, uint32_t perSample) {
    std::string file = bytesOf(path);
    const auto table = soundTable(file);
    if (!table) return false;
    const auto& [stbl, stsd, stco, durations, sizes, chunkOffsets, perChunk] = *table;
    const auto chunks = static_cast<uint32_t>(perChunk.size());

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
    const std::string rewritten = boxBytes(file, stsd) + fullBox("stts", u32(joined) + newStts) +
                                  fullBox("stsc", u32(chunks) + newStsc) + fullBox("stsz", u32(0) + u32(joined) + newStsz) +
                                  boxBytes(file, stco);
    if (!replaceTable(file, stbl, rewritten)) return false;
    writeBytes(path, file);
    return true;
}

// The last frame of every sound sample, a 12.2 kbit/s AMR frame of 32 bytes, made
// silence as a phone codes it in the same 32 bytes: one comfort-noise frame (SID,
// frame type 8: a header byte and 5 bytes) and 26 frames of no data (type 15, the
// header byte alone). Sizes and offsets stay as they are.
bool endSoundSamplesInSilence(const std::string& path) {
    std::string file = bytesOf(path);
    const auto table = soundTable(file);
    if (!table) return false;
    const std::string silence = std::string("\x44", 1) + std::string(5, '\0') + std::string(26, '\x7C');
    size_t sample = 0;
    for (size_t chunk = 0; chunk < table->perChunk.size(); ++chunk) {
        size_t at = table->chunkOffsets[chunk];
        for (uint32_t k = 0; k < table->perChunk[chunk] && sample < table->sizes.size(); ++k, ++sample) {
            at += table->sizes[sample];
            if (table->sizes[sample] < 32 || file[at - 32] != '\x3C') return false;
            file.replace(at - 32, 32, silence);
        }
    }
    writeBytes(path, file);
    return true;
}

// The clear movie with the encrypted one's entry of a track (handler "vide" or
// "soun") in its own: appended as a second description of the same track, which
// the samples do not use, or in place of the clear entry.
enum class EntryPlace { appended, instead };

bool withEncryptedEntry(const std::string& clearPath, const std::string& encryptedPath, const std::string& handler,
                        EntryPlace place, const std::string& out) {
    std::string clear = bytesOf(clearPath);
    const std::string encrypted = bytesOf(encryptedPath);
    const auto stsdOf = [&](const std::string& file) {
        const auto stbl = box_splice::sampleTable(file, handler);
        return stbl ? into(file, *stbl, "stsd") : std::nullopt;
    };
    const auto stsd = stsdOf(clear), theirs = stsdOf(encrypted);
    const auto entry = theirs ? into(encrypted, *theirs, handler == "vide" ? "encv" : "enca", 8) : std::nullopt;
    if (!stsd || !entry || box_splice::be32(clear, stsd->back().from + 4) != 1) return false;
    const std::string protectedEntry = boxBytes(encrypted, entry->back());
    if (place == EntryPlace::appended) {
        box_splice::splice(clear, *stsd, stsd->back().to, 0, protectedEntry);
        box_splice::putBe32(clear, stsd->back().from + 4, 2);
    } else {
        box_splice::splice(clear, *stsd, stsd->back().from + 8, stsd->back().to - stsd->back().from - 8, protectedEntry);
    }
    writeBytes(out, clear);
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
        // A clear movie whose picture track also holds an encrypted entry, and one
        // whose sound alone is encrypted.
        ASSERT_TRUE(withEncryptedEntry(path("plain.mp4"), path("cenc.mp4"), "vide", EntryPlace::appended,
                                       path("second-entry-cenc.mp4")));
        ASSERT_TRUE(withEncryptedEntry(path("plain.mp4"), path("cenc.mp4"), "soun", EntryPlace::instead,
                                       path("sound-cenc.mp4")));
        // Encrypted sound, no pictures.
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i sine=duration=1 -c:a aac -encryption_scheme cenc-aes-ctr -encryption_key "
                                    "00112233445566778899aabbccddeeff -encryption_kid 00112233445566778899aabbccddeeff " +
                           shellQuoted(path("cenc-sound.m4a"))).status, 0);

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
        // The same, each sample ending in comfort noise and frames of no data.
        fs::copy_file(path("amr-50-to-a-sample.3gp"), path("amr-silence-ends.3gp"));
        ASSERT_TRUE(endSoundSamplesInSilence(path("amr-silence-ends.3gp")));

        // Pictures stored as RGB (the identity matrix), one flat saturated colour.
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i color=c=0xC02040:size=64x48:rate=10:duration=1 -c:v libx264rgb "
                                    "-pix_fmt rgb24 -colorspace rgb -color_primaries bt709 -color_trc bt709 "
                                    "-movflags +write_colr " + shellQuoted(path("rgb.mp4"))).status, 0);
        // A sound file with its cover: one still picture beside 2 s of sound.
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i sine=duration=2 -f lavfi -i testsrc2=size=64x48:rate=1:duration=1 "
                                    "-map 0:a -map 1:v -c:a aac -c:v mjpeg -frames:v 1 -f mp4 " +
                           shellQuoted(path("cover.m4a"))).status, 0);
        // The same cover as PNG in a QuickTime movie.
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i sine=duration=2 -f lavfi -i testsrc2=size=64x48:rate=1:duration=1 "
                                    "-map 0:a -map 1:v -c:a aac -c:v png -frames:v 1 -f mov " +
                           shellQuoted(path("cover-png.mov"))).status, 0);
        // Movies of one picture: H.264 with sound (a picture of 0.04 s and four
        // sound frames), H.264 alone, and JPEG alone.
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.04 -f lavfi -i sine=duration=0.05 "
                                    "-c:v libx264 -c:a aac " + shellQuoted(path("one.mp4"))).status, 0);
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i testsrc2=size=320x240 -frames:v 1 -c:v libx264 " +
                           shellQuoted(path("one-silent.mp4"))).status, 0);
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i testsrc2=size=320x240 -frames:v 1 -c:v mjpeg -f mp4 " +
                           shellQuoted(path("one-jpeg.mp4"))).status, 0);
        // Motion JPEG 2000, as film archives keep it.
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i testsrc2=size=352x288:rate=25:duration=2 -c:v jpeg2000 " +
                           shellQuoted(path("jpeg2000.mp4"))).status, 0);
        const std::string film = asMotionJpeg2000(bytesOf(path("jpeg2000.mp4")), 352, 288);
        ASSERT_FALSE(film.empty());
        writeBytes(path("film.mj2"), film);
        // Five seconds at 10 pictures a second.
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i testsrc2=size=64x48:rate=10:duration=5 -c:v libx264 " +
                           shellQuoted(path("five.mp4"))).status, 0);
        // Pictures tagged with the BT.601 colours of standard definition.
        ASSERT_EQ(runShell(ffmpeg + "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v libx264 -colorspace smpte170m "
                                    "-color_primaries smpte170m -color_trc smpte170m " +
                           shellQuoted(path("bt601.mp4"))).status, 0);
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
    RefusalCase{"second-entry-cenc.mp4", "the movie is encrypted (cenc)"},
    RefusalCase{"sound-cenc.mp4", "the movie is encrypted (cenc)"},
    RefusalCase{"cenc-sound.m4a", "no picture in it"},
    RefusalCase{"cover.m4a", "no picture in it"},
    RefusalCase{"cover-png.mov", "no picture in it"}));

// ---------------------------------------------------------------------------
// Every second of sound comes through, from where the pictures start. The judge is
// ffmpeg on the sound as first written (before the rewrite): ffmpeg 5.1 itself
// decodes only the first frame of each joined AMR sample. Comfort noise and frames
// of no data are not sound FFmpeg's AMR decoder makes: a sample whose last speech
// frame became them keeps its other 49 frames' sound.

struct SoundCase {
    std::string name;
    std::string source;
    std::string original;               // the same sound before its boxes were rewritten
    std::vector<std::string> options;   // a trim
    double share = 1;                   // of the original's sound that is left untrimmed
    double asked = 0;                   // the seconds a trim asks for, when it does
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class EditKeepsTheSound : public OddMovies, public testing::WithParamInterface<SoundCase> {};

TEST_P(EditKeepsTheSound, WholeAndInSync) {
    const auto& c = GetParam();
    const std::string out = path(c.name + ".edited.mp4");
    std::vector<std::string> args{path(c.source), out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Edited e = edit(args);
    ASSERT_EQ(e.run.status, 0) << e.run.out;
    ASSERT_FALSE(e.report.empty());
    EXPECT_EQ(e.report.back(), "done");

    const double expected = c.asked > 0 ? c.asked : c.share * soundSeconds(path(c.original));
    ASSERT_GT(expected, 1.0);
    EXPECT_NEAR(soundSeconds(out), expected, 0.03 * expected);
    const json sound = stream(out, "audio"), picture = stream(out, "video");
    ASSERT_TRUE(sound.contains("start_time") && picture.contains("start_time"));
    EXPECT_NEAR(std::stod(sound["start_time"].get<std::string>()), std::stod(picture["start_time"].get<std::string>()), 0.03);
}

INSTANTIATE_TEST_SUITE_P(Table, EditKeepsTheSound, testing::Values(
    SoundCase{"Amr50ToASample", "amr-50-to-a-sample.3gp", "amr.3gp", {}},
    SoundCase{"SoundOffsets", "sound-offsets.mp4", "plain.mp4", {}},
    // Timed by its frames: a trim needs each frame's own time, which the untrimmed
    // edit hides (the frames go out back to back all the same).
    SoundCase{"Amr50ToASampleTrimmed", "amr-50-to-a-sample.3gp", "amr.3gp", {"--start", "0.5", "--seconds", "1.5"}, 1, 1.5},
    SoundCase{"AmrSamplesEndingInSilence", "amr-silence-ends.3gp", "amr.3gp", {}, 49.0 / 50}),
    [](const testing::TestParamInfo<SoundCase>& row) { return row.param.name; });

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

// A picture passed to the encoder as decoded keeps the source's colour tags, and a
// source without any gets none: nothing is claimed for it.

struct TagCase {
    std::string source;
    std::string matrix, primaries, transfer;  // as ffprobe names them; "unknown" when untagged
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.source; }

class EditColourTags : public OddMovies, public testing::WithParamInterface<TagCase> {};

TEST_P(EditColourTags, AreTheSourcesOwn) {
    const auto& c = GetParam();
    const json source = stream(path(c.source), "video");
    ASSERT_EQ(source.value("color_space", "unknown"), c.matrix);
    const std::string out = path(c.source + ".tags.mp4");
    const Edited e = edit({path(c.source), out});
    ASSERT_EQ(e.run.status, 0) << e.run.out;
    const json picture = stream(out, "video");
    EXPECT_EQ(picture.value("color_space", "unknown"), c.matrix);
    EXPECT_EQ(picture.value("color_primaries", "unknown"), c.primaries);
    EXPECT_EQ(picture.value("color_transfer", "unknown"), c.transfer);
}

INSTANTIATE_TEST_SUITE_P(Table, EditColourTags, testing::Values(
    TagCase{"plain.mp4", "unknown", "unknown", "unknown"},
    TagCase{"bt601.mp4", "smpte170m", "smpte170m", "smpte170m"}));

// ---------------------------------------------------------------------------
// A movie of one picture is a movie, with its sound or without: only a still
// picture's codec beside sound makes a cover (refused above).

struct OnePictureCase {
    std::string source;
    bool sound;
};

void PrintTo(const OnePictureCase& c, std::ostream* os) { *os << c.source; }

class EditOnePicture : public OddMovies, public testing::WithParamInterface<OnePictureCase> {};

TEST_P(EditOnePicture, IsEdited) {
    const auto& c = GetParam();
    ASSERT_EQ(stream(path(c.source), "audio").empty(), !c.sound);
    const std::string out = path(c.source + ".edited.mp4");
    const Edited e = edit({path(c.source), out});
    ASSERT_EQ(e.run.status, 0) << e.run.out;
    ASSERT_FALSE(e.report.empty());
    EXPECT_EQ(e.report.front(), "frames 1");
    EXPECT_EQ(e.report.back(), "done");
    const RunResult counted = runShell("ffprobe -v error -count_frames -select_streams v -show_entries "
                                       "stream=codec_name,width,nb_read_frames -of csv=p=0 " + shellQuoted(out));
    EXPECT_EQ(counted.out, "h264,320,1\n");
    EXPECT_EQ(stream(out, "audio").empty(), !c.sound);
}

INSTANTIATE_TEST_SUITE_P(Table, EditOnePicture, testing::Values(
    OnePictureCase{"one.mp4", true},
    OnePictureCase{"one-silent.mp4", false},
    OnePictureCase{"one-jpeg.mp4", false}));

// ---------------------------------------------------------------------------
// Motion JPEG 2000 behind its signature box: every picture, through FFmpeg's JPEG
// 2000 decoder, into H.264.

TEST_F(OddMovies, MotionJpeg2000IsEditedPictureForPicture) {
    const RunResult theirs = runShell("ffprobe -v error -count_frames -select_streams v -show_entries "
                                      "stream=codec_name,nb_read_frames -of csv=p=0 " + shellQuoted(path("film.mj2")));
    ASSERT_EQ(theirs.out, "jpeg2000,50\n");
    const std::string out = path("film.edited.mp4");
    const Edited e = edit({path("film.mj2"), out});
    ASSERT_EQ(e.run.status, 0) << e.run.out;
    ASSERT_FALSE(e.report.empty());
    EXPECT_EQ(e.report.front(), "frames 50");
    const RunResult ours = runShell("ffprobe -v error -count_frames -select_streams v -show_entries "
                                    "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + shellQuoted(out));
    EXPECT_EQ(ours.out, "h264,352,288,50\n");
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
    ProgressCase{"short-pictures.mp4", {}},
    // The last picture, at 4.0 s, itself measures 0.9996: said as 1.000, and not again.
    ProgressCase{"five.mp4", {"--seconds", "4.0017"}}));

}  // namespace
