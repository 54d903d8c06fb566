// edit on the movies users bring, written by other muxers (GStreamer's, ffmpeg's,
// the corpus's cameras): the source is never lost, every picture of the range is
// shown, the same job writes the same bytes, key frames keep their spacing in
// time, and a rotated picture stays in view. Outputs are read by ffmpeg and by
// GStreamer, never by our own code alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "edit/editing.h"
#include "support/key_pictures.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;



// ---------------------------------------------------------------------------
// What is at the output path before the job.

struct SameFileCase {
    std::string name;
    // Makes, in dir, the output path that names the source dir/a.mp4.
    std::string (*outputFor)(const std::string& dir);
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class EditOutputNamesTheSource : public testing::TestWithParam<SameFileCase> {};

TEST_P(EditOutputNamesTheSource, IsRefusedAndTheSourceStays) {
    const std::string dir = makeTempDir();
    const std::string source = dir + "/a.mp4";
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v libx264 "
                       "-preset ultrafast " + shellQuoted(source)).status, 0);
    const std::string before = bytesOf(source);
    const std::string output = GetParam().outputFor(dir);
    expectError(edit({source, output}).run, "the output would replace the source movie");
    EXPECT_EQ(bytesOf(source), before);
}

INSTANTIATE_TEST_SUITE_P(Table, EditOutputNamesTheSource, testing::Values(
    SameFileCase{"the same path", [](const std::string& dir) { return dir + "/a.mp4"; }},
    SameFileCase{"a path through a folder and back",
                 [](const std::string& dir) {
                     fs::create_directory(dir + "/x");
                     return dir + "/./x/../a.mp4";
                 }},
    SameFileCase{"a symbolic link",
                 [](const std::string& dir) {
                     fs::create_symlink(dir + "/a.mp4", dir + "/link.mp4");
                     return dir + "/link.mp4";
                 }},
    SameFileCase{"a hard link", [](const std::string& dir) {
                     fs::create_hard_link(dir + "/a.mp4", dir + "/hard.mp4");
                     return dir + "/hard.mp4";
                 }}));

TEST(EditOutput, AFolderIsRefusedAndStays) {
    const std::string dir = makeTempDir();
    const std::string source = dir + "/a.mp4";
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v libx264 "
                       "-preset ultrafast " + shellQuoted(source)).status, 0);
    fs::create_directory(dir + "/out.mp4");
    expectError(edit({source, dir + "/out.mp4"}).run, "the output is a folder");
    EXPECT_TRUE(fs::is_directory(dir + "/out.mp4"));
}

// The same file means the same device and the same inode: an old output on another
// file system that happens to have the source's inode number is an old output like
// any other, and goes. Two fresh tmpfs mounts number their first files alike; they
// are made in a private mount namespace, which needs root.
TEST(EditOutput, AnOldOutputWithTheSourcesInodeOnAnotherFileSystemIsReplaced) {
    const std::string dir = makeTempDir();
    const std::string source = dir + "/a.mp4";
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v libx264 "
                       "-preset ultrafast " + shellQuoted(source)).status, 0);
    // Inside the namespace: the inode numbers of both files, the tool's lines and
    // status, then the pictures ffprobe counts in what the tool wrote.
    const std::string script =
        "set -e; cd " + shellQuoted(dir) + "; mount --make-rprivate /; mkdir in out; "
        "mount -t tmpfs none in; mount -t tmpfs none out; cp a.mp4 in/a.mp4; echo old > out/out.mp4; "
        "echo inodes $(stat -c %i in/a.mp4) $(stat -c %i out/out.mp4) $(stat -c %d in/a.mp4) $(stat -c %d out/out.mp4); "
        "set +e; " + shellQuoted(KESTRUM_BINARY) + " edit in/a.mp4 out/out.mp4; echo status $?; "
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 out/out.mp4";
    const RunResult r = runShell("unshare -m sh -c " + shellQuoted(script) + " 2>&1");
    const auto lines = linesOf(r.out);
    // Without the namespace or the mounts, the script stops before its first line.
    if (lines.empty() || !lines[0].starts_with("inodes "))
        GTEST_SKIP() << "cannot mount two file systems in a private mount namespace here: " << r.out;
    std::istringstream inodes(lines[0].substr(7));
    std::string sourceInode, outputInode, sourceDevice, outputDevice;
    inodes >> sourceInode >> outputInode >> sourceDevice >> outputDevice;
    if (sourceInode != outputInode) GTEST_SKIP() << "the two file systems numbered their files differently: " << lines[0];
    ASSERT_NE(sourceDevice, outputDevice);
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[lines.size() - 3], "done") << r.out;
    EXPECT_EQ(lines[lines.size() - 2], "status 0") << r.out;
    EXPECT_EQ(lines.back(), "10") << r.out;
}

// ---------------------------------------------------------------------------
// Sources from other muxers, made once per build folder.

class FieldMovies : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new std::string(makeTempDir());
        sources = new std::map<std::string, std::string>;
        // GStreamer writes sound that starts half a second after the picture as a
        // sound track whose edit list opens with an empty stretch.
        ASSERT_TRUE(made("late-sound.mp4",
                         "gst-launch-1.0 -q -e videotestsrc num-buffers=120 ! video/x-raw,framerate=30/1,width=320,height=240 "
                         "! x264enc ! h264parse ! mp4mux name=m ! filesink location=\"$OUT\""
                         " audiotestsrc timestamp-offset=500000000 num-buffers=150 ! audio/x-raw,rate=48000 ! audioconvert "
                         "! avenc_aac ! aacparse ! m."));
        // ffmpeg cutting without re-encoding at 0.4 s, two key frames apart: both
        // edit lists start inside the media, the picture's after its key frame.
        ASSERT_TRUE(made("base.mp4",
                         "ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30:duration=4 -f lavfi -i "
                         "sine=frequency=440:sample_rate=48000:duration=4 -c:v libx264 -preset ultrafast -g 60 -c:a aac "
                         "\"$OUT\""));
        ASSERT_TRUE(made("cut-inside.mp4",
                         "ffmpeg -v error -ss 0.4 -i " + shellQuoted(path("base.mp4")) + " -c copy \"$OUT\""));
        // A flash/beep clip at 29.97 pictures a second.
        ASSERT_TRUE(made("sync.mp4",
                         "ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30000/1001:duration=10 -f lavfi -i "
                         "sine=frequency=440:sample_rate=48000:duration=10 -c:v libx264 -preset ultrafast -c:a aac "
                         "\"$OUT\""));
    }
    static testing::AssertionResult made(const std::string& name, const std::string& commandLine) {
        const Fixture fixture = cachedFixture(name, commandLine);
        if (!fixture.failure.empty()) return testing::AssertionFailure() << fixture.failure;
        (*sources)[name] = fixture.path;
        return testing::AssertionSuccess();
    }
    static std::string* dir;
    // The shared sources by their names; any other name is a file in this test's folder.
    static std::map<std::string, std::string>* sources;
    static std::string path(const std::string& name) {
        const auto source = sources->find(name);
        return source != sources->end() ? source->second : *dir + "/" + name;
    }
};
std::string* FieldMovies::dir = nullptr;
std::map<std::string, std::string>* FieldMovies::sources = nullptr;

// The pictures a player shows, after the movie's edit lists.
int64_t picturesShownByFFmpeg(const std::string& movie) {
    return std::stoll("0" + runShell("ffmpeg -v error -i " + shellQuoted(movie) +
                                     " -map 0:v:0 -f framemd5 - | grep -vc '^#'").out);
}

// What GStreamer's sinks render of a movie: for each sink, how many buffers and
// the running time of the first (identity single-segment turns buffer times into
// running times, after qtdemux's edit-list segments). Read from basesink's own
// log, which its streaming thread writes as it renders; gst-launch's -v messages
// go through the bus and, on a loaded machine, lose some.
struct Rendered {
    int64_t buffers = 0;
    double first = NAN;
};

std::map<std::string, Rendered> renderedByGStreamer(const std::string& movie, const std::vector<std::string>& tracks) {
    std::string pipeline = "filesrc location=" + shellQuoted(movie) + " ! qtdemux name=d";
    for (const auto& track : tracks)
        pipeline += " d." + track + " ! queue ! decodebin ! identity single-segment=true ! fakesink name=" + track;
    const RunResult r = runShell("GST_DEBUG=basesink:5 GST_DEBUG_NO_COLOR=1 gst-launch-1.0 -q " + pipeline +
                                 " 2>&1 | grep 'gst_base_sink_chain_unlocked:<'");
    std::map<std::string, Rendered> rendered;
    std::map<std::string, double> pending;
    for (const auto& line : linesOf(r.out)) {
        const auto open = line.find(":<");
        const auto close = line.find("> ", open);
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string sink = line.substr(open + 2, close - open - 2);
        const std::string what = line.substr(close + 2);
        int hours = 0, minutes = 0;
        double seconds = 0;
        if (std::sscanf(what.c_str(), "got times start: %d:%d:%lf", &hours, &minutes, &seconds) == 3)
            pending[sink] = hours * 3600.0 + minutes * 60.0 + seconds;
        else if (what.starts_with("rendering object")) {
            Rendered& sinkRendered = rendered[sink];
            if (sinkRendered.buffers++ == 0) sinkRendered.first = pending.contains(sink) ? pending[sink] : NAN;
        }
    }
    return rendered;
}

int64_t picturesShownByGStreamer(const std::string& movie) {
    return renderedByGStreamer(movie, {"video_0"})["video_0"].buffers;
}

// Where the sound starts against the picture, in seconds, as ffprobe reads it.
double soundOffset(const std::string& movie) {
    const double sound = std::stod(stream(movie, "audio").value("start_time", "nan"));
    const double picture = std::stod(stream(movie, "video").value("start_time", "nan"));
    return sound - picture;
}

// The same as GStreamer plays it: the running time of the first decoded sound
// buffer less that of the first picture.
double soundOffsetByGStreamer(const std::string& movie) {
    auto rendered = renderedByGStreamer(movie, {"audio_0", "video_0"});
    return rendered["audio_0"].first - rendered["video_0"].first;
}

std::string soundPackets(const std::string& movie) {
    return runShell("ffmpeg -v error -i " + shellQuoted(movie) + " -map 0:a -c copy -f framemd5 - | grep -v '^#'").out;
}

struct ShownCase {
    std::string name;
    std::string source;  // a corpus file, or a FieldMovies source
    bool fromCorpus;
    // Sound encoded here opens with the AAC encoder's priming, played as silence
    // just before the sound itself: its first packet starts that much earlier.
    double primingSeconds;
};

void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

class EditShowsEveryPicture : public FieldMovies, public testing::WithParamInterface<ShownCase> {};

// "frames" is what players show of the output, and that is what they showed of
// the source; the sound keeps its place against the picture.
TEST_P(EditShowsEveryPicture, FramesIsWhatPlayersShow) {
    const auto& c = GetParam();
    const std::string source = c.fromCorpus ? corpus + "/" + c.source : path(c.source);
    const std::string output = path(c.name + ".out.mp4");
    const Edited e = edit({source, output});
    ASSERT_EQ(e.run.status, 0) << e.run.out << e.run.err;
    const int64_t shown = picturesShownByFFmpeg(source);
    ASSERT_GT(shown, 0);
    EXPECT_EQ(e.report.front(), "frames " + std::to_string(shown));
    EXPECT_EQ(picturesShownByFFmpeg(output), shown);
    EXPECT_EQ(picturesShownByGStreamer(output), shown);
    EXPECT_NEAR(soundOffset(output) + c.primingSeconds, soundOffset(source), 0.001);
    EXPECT_NEAR(soundOffsetByGStreamer(output), soundOffset(output), 0.001);
}

INSTANTIATE_TEST_SUITE_P(Table, EditShowsEveryPicture, testing::Values(
    ShownCase{"pcm_after_the_picture", "sample_twos_pcm.mp4", true, 1024.0 / 48000},
    ShownCase{"aac_primed_after_the_picture", "sample_rotate_and_reflect.mp4", true, 0},
    ShownCase{"gstreamer_sound_half_a_second_late", "late-sound.mp4", false, 0},
    ShownCase{"edit_lists_inside_the_media", "cut-inside.mp4", false, 0}),
    [](const auto& row) { return row.param.name; });

// Carried-over sound keeps every packet, including those an edit list skips
// whole, and plays what the source played.
TEST_F(FieldMovies, SoundAnEditListCutsPlaysAsInTheSource) {
    const std::string output = path("cut-sound.out.mp4");
    ASSERT_EQ(edit({path("cut-inside.mp4"), output}).run.status, 0);
    EXPECT_EQ(soundPackets(output), soundPackets(path("cut-inside.mp4")));
    const auto decoded = [](const std::string& movie) {
        return runShell("ffmpeg -v error -i " + shellQuoted(movie) + " -map 0:a -f framemd5 - | grep -v '^#'").out;
    };
    EXPECT_EQ(decoded(output), decoded(path("cut-inside.mp4")));
}

// ---------------------------------------------------------------------------
// Pictures the source's edit list cuts away.

// The video edit list's first entry: its media time moved by ticks (of the track's
// time scale) and its duration (movie time scale) lengthened by extra.
void moveEditStart(const std::string& movie, int32_t ticks, uint32_t extra) {
    std::string bytes = bytesOf(movie);
    const auto at = bytes.find("elst");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes[at + 4], 0) << "a version 0 edit list";
    putBe32(bytes, at + 12, be32(bytes, at + 12) + extra);
    putBe32(bytes, at + 16, static_cast<uint32_t>(static_cast<int32_t>(be32(bytes, at + 16)) + ticks));
    std::ofstream(movie, std::ios::binary) << bytes;
}

// Gives the first track an edit list of one entry that starts at mediaTime (track
// ticks) and lasts to the end of the media (duration 0, as a fragmented movie
// says it). The box goes after the track header; the movie and track boxes grow
// by its size, and nothing else moves when the fragments address their samples
// from their own start (default-base-is-moof).
void insertEditList(const std::string& movie, uint32_t mediaTime) {
    std::string bytes = bytesOf(movie);
    const auto moov = bytes.find("moov");
    ASSERT_NE(moov, std::string::npos);
    const auto trak = bytes.find("trak", moov);
    const auto tkhd = bytes.find("tkhd", trak);
    ASSERT_NE(tkhd, std::string::npos);
    std::string edts(36, '\0');
    putBe32(edts, 0, 36);
    edts.replace(4, 4, "edts");
    putBe32(edts, 8, 28);
    edts.replace(12, 4, "elst");
    putBe32(edts, 20, 1);          // one entry, version 0
    putBe32(edts, 28, mediaTime);  // after its duration, 0
    putBe32(edts, 32, 0x00010000); // played at rate 1
    bytes.insert(tkhd - 4 + be32(bytes, tkhd - 4), edts);
    for (const size_t box : {moov - 4, trak - 4}) putBe32(bytes, box, be32(bytes, box) + 36);
    std::ofstream(movie, std::ios::binary) << bytes;
}

double psnrOf(const std::string& a, const std::string& b) {
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i) squares += std::pow(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]), 2);
    const double mean = squares / static_cast<double>(std::max<size_t>(a.size(), 1));
    return mean > 0 ? 10 * std::log10(255.0 * 255.0 / mean) : 99;
}

struct PreEditCase {
    std::string name;
    // Shell commands that make dir/source.mp4 from the corpus's Big Buck Bunny.
    std::string make;
    // What is then changed in it by hand, if anything.
    std::function<void(const std::string&)> alter;
    std::vector<std::string> options;
};

void PrintTo(const PreEditCase& c, std::ostream* os) { *os << c.name; }

class EditShowsWhatTheEditShows : public testing::TestWithParam<PreEditCase> {};

// The pictures the source's edit list cuts away, and those before --start, are
// decoded only to reach the first one shown: the output holds exactly the
// pictures players show of the source, the same ones in the same order, and
// starts with the first of them.
TEST_P(EditShowsWhatTheEditShows, PictureForPicture) {
    const auto& c = GetParam();
    const std::string dir = makeTempDir();
    const std::string source = dir + "/source.mp4", output = dir + "/out.mp4";
    const std::string bbb = shellQuoted(corpus + "/bbb_800x640_768kbps_30fps_vp9.mp4");
    std::string make = c.make;
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"$BBB", bbb}, {"$DIR", shellQuoted(dir)}})
        for (auto at = make.find(name); at != std::string::npos; at = make.find(name)) make.replace(at, name.size(), value);
    const RunResult made = runShell(make);
    ASSERT_EQ(made.status, 0) << made.err;
    if (c.alter) c.alter(source);

    std::vector<std::string> args{source, output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Edited e = edit(args);
    ASSERT_EQ(e.run.status, 0) << e.run.out << e.run.err;

    // What players show of the source: the range of it the options keep.
    const std::string trimmed = c.options.empty() ? source : dir + "/trimmed.y4m";
    if (!c.options.empty()) {
        std::string ffmpegRange;
        for (size_t k = 0; k + 1 < c.options.size(); k += 2)
            ffmpegRange += (c.options[k] == "--start" ? " -ss " : " -t ") + c.options[k + 1];
        ASSERT_EQ(runShell("ffmpeg -v error -i " + shellQuoted(source) + ffmpegRange + " -an -fps_mode passthrough -pix_fmt yuv420p " + shellQuoted(trimmed)).status, 0);
    }
    const auto shown = lumaPictures(trimmed, 160, 128);
    ASSERT_GT(shown.size(), 10u);
    if (c.options.empty()) {
        ASSERT_EQ(static_cast<int64_t>(shown.size()), picturesShownByGStreamer(source)) << "the players agree on the source";
    }
    EXPECT_EQ(e.report.front(), "frames " + std::to_string(shown.size()));
    EXPECT_EQ(picturesShownByGStreamer(output), static_cast<int64_t>(shown.size()));
    const auto written = lumaPictures(output, 160, 128);
    ASSERT_EQ(written.size(), shown.size());
    for (size_t picture = 0; picture < shown.size(); ++picture)
        EXPECT_GT(psnrOf(written[picture], shown[picture]), 30) << "picture " << picture;
    EXPECT_EQ(stream(output, "video").value("start_time", ""), "0.000000");
}

// x265's open GOPs: the pictures just before a key picture in time come after it
// in the file and lean on the GOP before it. ffmpeg's cut without re-encoding
// (copyOptions) starts the track at the key picture before the cut, with an edit
// list at the cut.
std::string openGopsCut(const std::string& copyOptions) {
    return "ffmpeg -v error -y -i $BBB -t 3 -an -vf scale=320:256 -c:v libx265 -x265-params "
           "log-level=0:keyint=15:min-keyint=15:open-gop=1:bframes=3:scenecut=0 -tag:v hvc1 $DIR/gops.mp4 && "
           "ffmpeg -v error -y " + copyOptions + " $DIR/source.mp4";
}

// Cut at the key picture (0.5 s). With the edit moved two pictures earlier, it
// starts among the leading pictures, as a phone's trim does: the track holds
// nothing before its key picture, and the pictures the edit starts with cannot
// be decoded.
const std::string openGops = openGopsCut("-ss 0.5 -i $DIR/gops.mp4 -c copy");

// 67 movie ticks (1/1000 s) are the two pictures' length, so the edit still ends
// where the track does.
void moveEditTwoPicturesEarlier(const std::string& movie) { moveEditStart(movie, -1024, 67); }

INSTANTIATE_TEST_SUITE_P(Table, EditShowsWhatTheEditShows, testing::Values(
    PreEditCase{"edit_among_leading_pictures", openGops, moveEditTwoPicturesEarlier, {}},
    PreEditCase{"edit_at_a_key_picture_with_leading_pictures", openGops, nullptr, {}},
    // The edit starts three pictures after the key picture: those are decoded
    // to reach it and never shown.
    PreEditCase{"edit_after_a_key_picture", openGopsCut("-ss 0.6 -i $DIR/gops.mp4 -c copy"), nullptr, {}},
    PreEditCase{"trim_inside_an_edit_among_leading_pictures", openGops, moveEditTwoPicturesEarlier, {"--start", "0.5", "--seconds", "1"}},
    // The key picture itself dropped from the track: it opens with leading
    // pictures that lean on a picture it no longer holds.
    PreEditCase{"key_picture_dropped",
                openGopsCut("-ss 0.5 -i $DIR/gops.mp4 -c copy -bsf:v 'noise=drop=eq(n\\,0)'"), nullptr, {}},
    // A fragmented movie (as some recorders write them, so that a recording cut
    // off still plays) whose edit list starts three pictures into the track:
    // those three are decoded to reach the fourth, and never shown.
    PreEditCase{"fragmented_edit_after_a_key_picture",
                "ffmpeg -v error -y -i $BBB -t 3 -an -vf scale=320:256 -c:v libx264 -g 15 -bf 2 "
                "-x264-params scenecut=0 -video_track_timescale 15360 "
                "-movflags frag_keyframe+empty_moov+default_base_moof $DIR/source.mp4",
                [](const std::string& movie) { insertEditList(movie, 2560); }, {}}),
    [](const auto& row) { return row.param.name; });

// The last video packet and the last sound packet before second t in the source,
// in seconds: what is on screen and what sounds at t.
double lastPacketAtOrBefore(const std::string& movie, const std::string& streamType, double t) {
    const RunResult r = runShell("ffprobe -v error -select_streams " + streamType +
                                 " -show_entries packet=pts_time -of csv=p=0 " + shellQuoted(movie));
    double last = NAN;
    for (const auto& line : linesOf(r.out))
        if (!line.empty() && std::stod(line) <= t + 1e-9) last = std::isnan(last) ? std::stod(line) : std::max(last, std::stod(line));
    return last;
}

struct SameJob {
    std::string source;
    std::vector<std::string> options;
};

void PrintTo(const SameJob& c, std::ostream* os) { *os << c.source << " " << testing::PrintToString(c.options); }

class EditIsRepeatable : public FieldMovies, public testing::WithParamInterface<SameJob> {};

TEST_P(EditIsRepeatable, SixRunsWriteTheSameBytes) {
    const auto& c = GetParam();
    std::string first;
    for (int run = 0; run < 6; ++run) {
        const std::string output = path("again-" + std::to_string(run) + ".mp4");
        std::vector<std::string> args{path(c.source), output};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(edit(args).run.status, 0);
        if (run == 0) first = bytesOf(output);
        else EXPECT_TRUE(bytesOf(output) == first) << "run " << run << " wrote other bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EditIsRepeatable, testing::Values(
    SameJob{"sync.mp4", {"--start", "6.5"}}, SameJob{"sync.mp4", {}}, SameJob{"late-sound.mp4", {}}));

// A trim inside a picture starts the timeline on that picture, and the sound
// plays against it where it played in the source.
TEST_F(FieldMovies, ATrimStartsOnAPictureWithTheSoundInItsPlace) {
    const std::string output = path("sync-6.5.mp4");
    ASSERT_EQ(edit({path("sync.mp4"), output, "--start", "6.5"}).run.status, 0);
    EXPECT_EQ(stream(output, "video").value("start_time", ""), "0.000000");
    const double picture = lastPacketAtOrBefore(path("sync.mp4"), "v", 6.5);
    const double sound = lastPacketAtOrBefore(path("sync.mp4"), "a", 6.5);
    ASSERT_FALSE(std::isnan(picture) || std::isnan(sound));
    EXPECT_NEAR(soundOffset(output), sound - picture, 0.0005);
    EXPECT_NEAR(soundOffsetByGStreamer(output), sound - picture, 0.0005);
    EXPECT_EQ(picturesShownByGStreamer(output), picturesShownByFFmpeg(output));
}

struct TrimSoundCase {
    std::string name;
    std::string make;  // ffmpeg's arguments that make the source (its path follows)
    std::vector<std::string> options;
    double seconds;    // the output's length
    bool soundInRange;
};

void PrintTo(const TrimSoundCase& c, std::ostream* os) { *os << c.name; }

class TrimKeepsTheSoundInPlace : public testing::TestWithParam<TrimSoundCase> {};

// The timeline of a trim starts at the earliest of its streams' first samples:
// sound that starts before the range's first picture keeps its lead on it, and a
// stream with nothing in the range has no say.
TEST_P(TrimKeepsTheSoundInPlace, AsInTheSource) {
    const auto& c = GetParam();
    const std::string dir = makeTempDir();
    const std::string source = dir + "/source.mp4", output = dir + "/out.mp4";
    ASSERT_EQ(runShell("ffmpeg -v error -y " + c.make + " " + shellQuoted(source)).status, 0);
    std::vector<std::string> args{source, output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(edit(args).run.status, 0);
    EXPECT_NEAR(std::stod(ffprobe("-show_format", output)["format"].value("duration", "nan")), c.seconds, 0.05);
    if (!c.soundInRange) {
        EXPECT_TRUE(stream(output, "audio").empty()) << "no sound lies in the range";
        EXPECT_EQ(stream(output, "video").value("start_time", ""), "0.000000");
        return;
    }
    const double start = std::stod(c.options[1]);
    const double picture = lastPacketAtOrBefore(source, "v", start);
    const double sound = lastPacketAtOrBefore(source, "a", start);
    ASSERT_LT(sound, picture) << "the sound leads";
    EXPECT_EQ(stream(output, "audio").value("start_time", ""), "0.000000");
    EXPECT_NEAR(soundOffset(output), sound - picture, 0.0005);
    EXPECT_NEAR(soundOffsetByGStreamer(output), sound - picture, 0.0005);
}

INSTANTIATE_TEST_SUITE_P(Table, TrimKeepsTheSoundInPlace, testing::Values(
    // 44.1 kHz AAC packets last 23.2 ms: the one playing at 1.5 s began 13.9 ms
    // before the picture there.
    TrimSoundCase{"sound_starts_before_the_picture",
                  "-f lavfi -i testsrc2=size=1280x720:rate=30:duration=4 -f lavfi -i "
                  "sine=frequency=440:sample_rate=44100:duration=4 -c:v libx264 -preset ultrafast -c:a aac",
                  {"--start", "1.5", "--seconds", "1"}, 1.0, true},
    TrimSoundCase{"sound_ends_before_the_range",
                  "-f lavfi -i testsrc2=size=320x240:rate=30:duration=4 -f lavfi -i "
                  "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -preset ultrafast -c:a aac",
                  {"--start", "3"}, 1.0, false}),
    [](const auto& row) { return row.param.name; });

// ---------------------------------------------------------------------------
// Key frames and the display matrix.

TEST(EditVariableRate, NoKeyFrameGapIsLongerThanTheSpacing) {
    const std::string dir = makeTempDir();
    const std::string source = dir + "/dropped.mp4";
    const std::string output = dir + "/out.mp4";
    // A phone's rate: every picture of 30 a second in one second, one in three in
    // the next (its light dropped), and so on: 20 a second on average, so that
    // counting pictures from the average lets gaps grow to twice the spacing.
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30:duration=6 -vf "
                       "\"select='if(lt(mod(t\\,2)\\,1)\\,1\\,not(mod(n\\,3)))'\" -fps_mode vfr -c:v libx264 "
                       "-preset ultrafast " + shellQuoted(source)).status, 0);
    ASSERT_NEAR(std::stod(stream(source, "video").value("nb_frames", "0")), 120, 2);
    ASSERT_EQ(edit({source, output}).run.status, 0);
    const RunResult packets = runShell("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags "
                                       "-of csv=p=0 " + shellQuoted(output));
    std::vector<double> keys;
    for (const auto& line : linesOf(packets.out))
        if (line.find('K') != std::string::npos) keys.push_back(std::stod(line));
    ASSERT_GE(keys.size(), 8u) << packets.out;
    // The interval duration is 0.98 of the spacing; a microsecond for rounding.
    for (size_t k = 1; k < keys.size(); ++k) EXPECT_LE(keys[k] - keys[k - 1], 0.490001) << "after " << keys[k - 1];
    // A key picture forced for the time limit never lands beside one the encoder made.
    const auto places = keyPictures(output);
    for (size_t k = 1; k < places.size(); ++k) EXPECT_GT(places[k] - places[k - 1], 1) << "after " << places[k - 1];
}

// The QuickTime matrix of the first track: a, b, c, d and the translation x, y
// (16.16), written over an ffmpeg-made movie (ffmpeg writes no translation).
void setMatrix(const std::string& movie, int32_t a, int32_t b, int32_t c, int32_t d, int32_t x, int32_t y) {
    std::string bytes = bytesOf(movie);
    const auto at = bytes.find("tkhd");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes[at + 4], 0) << "a version 0 track header";
    const int32_t matrix[9] = {a, b, 0, c, d, 0, x, y, 1 << 30};
    for (int i = 0; i < 9; ++i) putBe32(bytes, at + 44 + 4 * i, static_cast<uint32_t>(matrix[i]));
    std::ofstream(movie, std::ios::binary) << bytes;
}

struct TurnedCase {
    std::string name;
    int width, height;       // stored
    int32_t translation;     // the quarter turn's x translation, in pixels
    int64_t scaled;          // the output's, in pixels
};

void PrintTo(const TurnedCase& c, std::ostream* os) { *os << c.name; }

class EditRotated : public testing::TestWithParam<TurnedCase> {};

TEST_P(EditRotated, AScaledPictureKeepsItsRotationInView) {
    const auto& c = GetParam();
    const std::string dir = makeTempDir();
    const std::string source = dir + "/turned.mp4";
    const std::string output = dir + "/out.mp4";
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                       std::to_string(c.height) + ":rate=30:duration=1 -c:v libx264 -preset ultrafast " +
                       shellQuoted(source)).status, 0);
    // A quarter turn: the stored height becomes the shown width, moved into view.
    setMatrix(source, 0, 0x10000, -0x10000, 0, c.translation << 16, 0);
    ASSERT_EQ(edit({source, output, "--long", "640"}).run.status, 0);
    const std::string matrix = runShell("ffprobe -v error -select_streams v -show_entries "
                                        "stream_side_data=displaymatrix -of csv=p=0 " + shellQuoted(output)).out;
    std::istringstream rows(matrix);
    std::vector<int64_t> cells;
    for (std::string word; rows >> word;)
        if (word.find_first_not_of("-0123456789") == std::string::npos) cells.push_back(std::stoll(word));
    ASSERT_EQ(cells.size(), 9u) << matrix;
    EXPECT_EQ(cells[0], 0);
    EXPECT_EQ(cells[1], 0x10000);
    EXPECT_EQ(cells[3], -0x10000);
    EXPECT_EQ(cells[6], c.scaled << 16) << "the translation is the scaled picture's height";
    EXPECT_EQ(cells[7], 0);
}

INSTANTIATE_TEST_SUITE_P(Table, EditRotated, testing::Values(
    TurnedCase{"both_edges_halved", 1280, 720, 720, 360},
    // 722 lines become 360, not 361: the translation, a length along the stored
    // height, scales with the height's own factor (360/722), not the width's (1/2).
    TurnedCase{"edges_scaled_apart", 1280, 722, 722, 360}),
    [](const auto& row) { return row.param.name; });

}  // namespace
