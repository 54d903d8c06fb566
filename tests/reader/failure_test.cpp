// What the reader refuses and how it fails: tracks the file lacks or this build
// cannot decode, files that are not movies, and movies cut short in their media.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "media/asset.h"
#include "reading.h"
#include "support/fixture_cache.h"
#include "support/run.h"

using namespace media;

namespace {

// Cuts or garbles copies of movies and checks what the reader reports about them. The refusal
// tests drive an AssetReader directly through readerOn, while the tests of broken media go through
// readMovie, whose result carries the creation error, the samples, the final status and the error
// text. Two outcomes are kept apart: a file that cannot be opened leaves createError set, and one
// that opens but runs out or will not decode ends with status failed. Error texts are compared
// literally, so rewording them in the reader means changing them here too.
const std::string corpus = CORPUS_DIR;

// Pictures and sound with the movie box first, so that a cut keeps the index and
// loses media.
const std::string& movieIndexFirst() {
    // The static is set once per process, so later calls get the same path. Four seconds at 30 fps
    // make 120 pictures, a count that tests below rely on.
    static const std::string path = cachedMovie(
        "index-first.mp4",
        "-f lavfi -i testsrc2=s=320x180:r=30:d=4 -f lavfi -i sine=d=4 -c:v libx264 -g 30 "
        "-c:a aac -movflags +faststart");
    return path;
}

// A null reader is only recorded as a failure here, since gtest's ASSERT macros cannot be used in
// a function that returns a value. Callers must therefore assert the result before using it. The
// asset is destroyed on return, so the reader has to work without it.
std::unique_ptr<AssetReader> readerOn(const std::string& path) {
    Asset asset(path);
    std::string error;
    auto reader = createReader(asset, error);
    EXPECT_TRUE(reader) << error;
    return reader;
}

TEST(ReaderRefuses, ATrackTheFileDoesNotHave) {
    auto reader = readerOn(movieIndexFirst());
    ASSERT_TRUE(reader);
    // Only the second number differs from the real picture track, Track{0, 1, video}, so a match
    // on the first number must not be enough.
    EXPECT_FALSE(reader->canAddOutput(reader->makePictureOutput(Track{0, 99, MediaType::video}, {})));
    EXPECT_FALSE(reader->canAddOutput(reader->makeSoundOutput(Track{1, 98, MediaType::audio}, std::nullopt)));
}

TEST(ReaderRefuses, PicturesOfASoundTrackAndSoundOfAPictureTrack) {
    auto reader = readerOn(movieIndexFirst());
    ASSERT_TRUE(reader);
    // Both tracks exist and are described correctly; only the kind of output asked of them is
    // wrong.
    EXPECT_FALSE(reader->canAddOutput(reader->makePictureOutput(Track{1, 2, MediaType::audio}, {})));
    EXPECT_FALSE(reader->canAddOutput(reader->makeSoundOutput(Track{0, 1, MediaType::video}, SoundOutputSettings{})));
}

TEST(ReaderRefuses, ATrackWhoseCodecItCannotDecode) {
    // The second track is timed metadata that no decoder reads.
    auto reader = readerOn(corpus + "/sample_with_it35_track.mp4");
    ASSERT_TRUE(reader);
    // The track is passed as video, so its stated media type cannot be the ground for refusal. The
    // next check shows that a refusal leaves the reader able to take another track.
    EXPECT_FALSE(reader->canAddOutput(reader->makePictureOutput(Track{1, 2, MediaType::video}, {})));
    EXPECT_TRUE(reader->canAddOutput(reader->makePictureOutput(Track{0, 1, MediaType::video}, {})));
}

TEST(ReaderRefuses, ASecondOutputOnTheSameTrack) {
    auto reader = readerOn(movieIndexFirst());
    ASSERT_TRUE(reader);
    auto first = reader->makePictureOutput(Track{0, 1, MediaType::video}, {});
    ASSERT_TRUE(reader->canAddOutput(first));
    reader->addOutput(first);
    // This is a new output object, so the refusal has to come from the track being taken, not from
    // the object being known.
    EXPECT_FALSE(reader->canAddOutput(reader->makePictureOutput(Track{0, 1, MediaType::video}, {})));
}

TEST(ReaderRefuses, ToStartWithoutOutputs) {
    auto reader = readerOn(movieIndexFirst());
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->startReading());
    EXPECT_EQ(reader->status(), ReaderStatus::failed);
    EXPECT_TRUE(reader->error());
}

TEST(ReaderCreation, FailsWithAReasonOnAFileThatIsNotAMovie) {
    const std::string path = makeTempDir() + "/not-a-movie.mp4";
    std::ofstream(path) << "these are not the bytes of a movie\n";
    for (const std::string& candidate : {path, makeTempDir() + "/missing.mp4"}) {
        Asset asset(candidate);
        std::string error;
        EXPECT_FALSE(createReader(asset, error));
        EXPECT_FALSE(error.empty());
        // The reason must be a single line, without even a trailing newline.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

struct Cut {
    const char* name;  // the row's name in the test's own
    const char* file;  // in the corpus; empty: the made movie with its index first
    // Share of the bytes kept from the start: 0.9999 of a 1,000,000-byte file drops its last 100.
    double fraction;
};

TEST(ReaderCreation, ReadsARelativePathThatLooksLikeAURLAsTheFileItNames) {
    const std::string folder = makeTempDir();
    std::filesystem::copy_file(movieIndexFirst(), folder + "/http:clip.mp4");
    const auto before = std::filesystem::current_path();
    // The name has to be relative for "http:" to come first in the path. The working directory
    // belongs to the whole process, so it is put back right after the read, before any check.
    std::filesystem::current_path(folder);
    const ReadResult read = readMovie("http:clip.mp4", {});
    std::filesystem::current_path(before);
    EXPECT_TRUE(read.createError.empty()) << read.createError;
    EXPECT_EQ(read.pictures.size(), 120u);
    EXPECT_EQ(read.status, ReaderStatus::completed);
}

// The parameterised cases run as Cuts/CutShort, so the plain tests named CutShort below form a
// separate suite and need not share this fixture.
class CutShort : public testing::TestWithParam<Cut> {};

TEST_P(CutShort, EndsTheSamplesAndLeavesTheReaderFailed) {
    const bool made = std::string(GetParam().file).empty();
    const std::string source = made ? movieIndexFirst() : corpus + "/" + GetParam().file;
    const std::string cut = truncatedCopy(source, makeTempDir(), GetParam().fraction);
    ReadRequest request;
    request.sound = SoundRead::stored;
    const ReadResult read = readMovie(cut, request);
    ASSERT_TRUE(read.createError.empty()) << read.createError;
    ASSERT_TRUE(read.started);
    EXPECT_EQ(read.status, ReaderStatus::failed);
    EXPECT_EQ(read.error, "the movie is cut short");
    // Reading the uncut source with the same request shows that the failure comes from the cut
    // alone, and gives the counts to compare with.
    const ReadResult whole = readMovie(source, request);
    EXPECT_EQ(whole.status, ReaderStatus::completed);
    EXPECT_LT(read.pictures.size(), whole.pictures.size());
    // A source without sound would give 0 on both sides and fail a strict comparison, so this is
    // checked only for the movie made with a sound track.
    if (made) {
        EXPECT_LT(read.sounds.size(), whole.sounds.size());
    }
}

// Cut in the middle of the media, a few bytes before its end, and a fragmented
// movie cut inside a fragment.
INSTANTIATE_TEST_SUITE_P(Cuts, CutShort,
                         testing::Values(Cut{"madeInTheMiddle", "", 0.5}, Cut{"madeNearItsEnd", "", 0.97},
                                         Cut{"madeBytesBeforeItsEnd", "", 0.9999},
                                         Cut{"fragmentedInAFragment", "fragmented_captions.mp4", 0.5}),
                         [](const testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

TEST(CutShort, DecodedSoundAloneFailsToo) {
    const std::string cut = truncatedCopy(movieIndexFirst(), makeTempDir(), 0.6);
    ReadRequest request;
    // With pictures off, the sound path has to notice the cut by itself instead of taking it for a
    // normal end.
    request.pictures = false;
    request.sound = SoundRead::decoded;
    const ReadResult read = readMovie(cut, request);
    EXPECT_EQ(read.status, ReaderStatus::failed);
    EXPECT_EQ(read.error, "the movie is cut short");
}

TEST(CutShort, WithTheIndexAtTheEndCannotBeOpened) {
    const std::string source = makeTempDir() + "/index-last.mp4";
    // Without faststart, ffmpeg writes the movie box after the media, so keeping the first half
    // loses the index and the failure comes at creation, not during reading.
    ASSERT_TRUE(makeMovie("-f lavfi -i testsrc2=s=160x90:r=30:d=2 -c:v libx264 " + source));
    const std::string cut = truncatedCopy(source, makeTempDir(), 0.5);
    const ReadResult read = readMovie(cut, {});
    EXPECT_FALSE(read.createError.empty());
}

// A copy of source with the middle of the selected stream's packet at index garbled
// (every packet of it, wholly, when index is -1).
std::string damagedCopy(const std::string& source, const std::string& selector, int index) {
    // ffprobe prints fields in its own order, whatever order they are asked in, which is why size
    // is parsed before pos below.
    auto run = runShell("ffprobe -v error -select_streams " + selector +
                        " -show_entries packet=pos,size -of csv=p=0 " + source);
    std::istringstream lines(run.out);
    std::ifstream in(source, std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    bool damaged = false;
    std::string line;
    for (int at = 0; std::getline(lines, line); ++at) {
        // Lines of side data come between the packets' own.
        long size = 0, pos = 0;
        char comma = 0;
        if (!(std::istringstream(line) >> size >> comma >> pos)) {
            // Cancels the loop's increment so that index counts packets only: if the third line is
            // side data, at goes from 2 to 1 and back to 2 for the next packet.
            --at;
            continue;
        }
        if (at != index && index != -1) continue;
        // A single packet keeps its first 8 and last 4 bytes: with pos 5000 and size 1000, bytes
        // 5008 to 5995 change. In H.264 this spares the first unit's length field and header.
        const long from = index == -1 ? pos : pos + 8, to = index == -1 ? pos + size : pos + size - 4;
        // XOR with a nonzero value changes each byte it touches and keeps the file's length, so
        // the offsets in the index still hold.
        for (long offset = from; offset < to; ++offset) bytes[static_cast<size_t>(offset)] ^= 0x5A;
        damaged = true;
    }
    // An empty path means that no packet matched; callers assert on it before reading.
    if (!damaged) return {};
    const std::string path = makeTempDir() + "/damaged.mp4";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(DamagedPacket, IsSteppedOverAsFfmpegDoes) {
    const std::string damaged = damagedCopy(movieIndexFirst(), "v:0", 40);
    ASSERT_FALSE(damaged.empty());
    // The expected times are probed from the damaged copy, not the source, so they already reflect
    // what ffmpeg's decoder drops or keeps.
    const auto expected = probeFrameTimes(damaged);
    ReadRequest request;
    request.sound = SoundRead::stored;
    const ReadResult read = readMovie(damaged, request);
    EXPECT_EQ(read.status, ReaderStatus::completed) << read.error;
    ASSERT_EQ(read.pictures.size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) EXPECT_EQ(read.pictures[index].time.value, expected[index]);
    // One damaged packet may cost at most one of the 120 pictures.
    EXPECT_GE(read.pictures.size(), 119u);
}

TEST(DamagedPackets, EveryOneOfThemFailsTheReaderWithTheDecodersReason) {
    const std::string damaged = damagedCopy(corpus + "/bbb_176x144_192kbps_15fps_mpeg4.mp4", "v:0", -1);
    ASSERT_FALSE(damaged.empty());
    const ReadResult read = readMovie(damaged, {});
    EXPECT_TRUE(read.pictures.empty());
    EXPECT_EQ(read.status, ReaderStatus::failed);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // decoder's own wording free.
    EXPECT_EQ(read.error.rfind("the picture cannot be decoded: ", 0), 0u) << read.error;
}

TEST(DamagedPackets, EveryOneOfASoundsFailsItsDecodingWithTheDecodersReason) {
    const std::string damaged = damagedCopy(movieIndexFirst(), "a:0", -1);
    ASSERT_FALSE(damaged.empty());
    ReadRequest request;
    request.pictures = false;
    request.sound = SoundRead::decoded;
    const ReadResult read = readMovie(damaged, request);
    EXPECT_TRUE(read.sounds.empty());
    EXPECT_EQ(read.status, ReaderStatus::failed);
    EXPECT_EQ(read.error.rfind("the sound cannot be decoded: ", 0), 0u) << read.error;
    // As stored, the same packets are handed over as they are.
    request.sound = SoundRead::stored;
    EXPECT_EQ(readMovie(damaged, request).status, ReaderStatus::completed);
}

}  // namespace
