// probe on the odd movies of the world, each made small by ffmpeg with its boxes
// rewritten the way such files have them, and judged by ffprobe: encrypted movies,
// H.264 whose decoder record leaves out its optional high-profile extension, an
// edit list that sums to nothing beside headers that claim hours, and Motion JPEG
// 2000 behind its signature box.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/box_splice.h"
#include "support/file_text.h"
#include "support/fixture_cache.h"
#include "support/motion_jpeg2000.h"
#include "support/run.h"

namespace {

using namespace box_splice;
using nlohmann::json;

const std::string encryption = "-encryption_scheme cenc-aes-ctr -encryption_key 00112233445566778899aabbccddeeff "
                               "-encryption_kid 00112233445566778899aabbccddeeff ";

std::string written(const std::string& name, const std::string& bytes) {
    const std::string path = makeTempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The report, or a failure that shows the line probe gave instead.
json reportOf(const std::string& path) {
    const RunResult r = runTool({"probe", path});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const json report = json::parse(r.out, nullptr, false);
    return report.is_discarded() ? json::object() : report;
}

// ffprobe's first picture stream, read with options (such as -ignore_editlist 1).
json theirPicture(const std::string& path, const std::string& options = "") {
    const RunResult r = runShell("ffprobe -v error " + options + " -select_streams v:0 -show_streams -of json '" + path + "'");
    const json streams = json::parse(r.out, nullptr, false);
    if (streams.is_discarded() || streams.value("streams", json::array()).empty()) return json::object();
    return streams["streams"][0];
}

double secondsOf(const json& stream) { return std::stod(stream.value("duration", "nan")); }
long long framesOf(const json& stream) { return std::stoll(stream.value("nb_frames", "-1")); }

// ---------------------------------------------------------------------------
// An encrypted movie is reported as its entries describe it: the host learns that
// it cannot serve the picture, and still gets its size and length.

TEST(ProbeOddMovies, AnEncryptedMovieIsReportedByItsEntry) {
    const std::string movie = cachedMovie("cenc.mp4", "-f lavfi -i testsrc2=size=64x48:rate=10:duration=2 -f lavfi -i "
                                                      "sine=duration=2 -c:v libx264 -c:a aac " + encryption);
    ASSERT_FALSE(movie.empty());
    const json theirs = theirPicture(movie);
    ASSERT_EQ(theirs.value("codec_name", ""), "h264");
    const json report = reportOf(movie);
    EXPECT_EQ(report["fourcc"], "encv");
    EXPECT_EQ(report["codec"], "encv");
    EXPECT_EQ(report["browserPlays"], false);
    EXPECT_EQ(report["why"], "encv is not a browser codec");
    EXPECT_EQ(report["width"], theirs["width"]);
    EXPECT_EQ(report["height"], theirs["height"]);
    EXPECT_NEAR(report.value("pictureDuration", 0.0), secondsOf(theirs), 0.001);
    EXPECT_EQ(report["frames"], framesOf(theirs));
}

TEST(ProbeOddMovies, EncryptedSoundAloneHasNoPicture) {
    const std::string sound = cachedMovie("cenc-sound.mp4", "-f lavfi -i sine=duration=1 -c:a aac " + encryption);
    ASSERT_FALSE(sound.empty());
    const RunResult r = runTool({"probe", sound});
    EXPECT_EQ(r.out, "error no picture in it\n");
    EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// The bit depth of H.264 at the high profiles is the sequence parameter set's: the
// decoder record's extension that repeats it is optional, and often left out.

struct DepthCase {
    std::string pixels;  // x264's input layout
    int bits;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.pixels; }

class ProbeHighPredictive : public testing::TestWithParam<DepthCase> {};

TEST_P(ProbeHighPredictive, TakesItsBitDepthFromTheStreamWithoutTheRecordsExtension) {
    const auto& c = GetParam();
    const std::string made = cachedMovie("high444-" + c.pixels + ".mp4",
                                         "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.5 -c:v libx264 -pix_fmt " + c.pixels);
    ASSERT_FALSE(made.empty());
    std::string file = fileText(made);
    const auto stbl = sampleTable(file, "vide");
    const auto stsd = stbl ? into(file, *stbl, "stsd") : std::nullopt;
    const auto entry = stsd ? into(file, *stsd, "avc1", 8) : std::nullopt;
    const auto avcC = entry ? into(file, *entry, "avcC", 78) : std::nullopt;
    ASSERT_TRUE(avcC);
    // The record ends with the extension: chroma format, the two bit depths behind
    // their reserved ones, and no extension sets.
    const int64_t extension = avcC->back().to - 4;
    ASSERT_EQ(static_cast<uint8_t>(file[static_cast<size_t>(extension)]) & 0xFC, 0xFC);
    ASSERT_EQ(static_cast<uint8_t>(file[static_cast<size_t>(extension + 1)]) & 0xF8, 0xF8);
    ASSERT_EQ(file[static_cast<size_t>(extension + 3)], 0);
    splice(file, *avcC, extension, 4, "");
    const std::string movie = written("without-extension.mp4", file);

    const json theirs = theirPicture(movie);
    ASSERT_EQ(theirs.value("profile", ""), "High 4:4:4 Predictive");
    ASSERT_EQ(theirs.value("bits_per_raw_sample", ""), std::to_string(c.bits));
    const json report = reportOf(movie);
    EXPECT_EQ(report["bitDepth"], c.bits);
    EXPECT_EQ(report["browserPlays"], c.bits == 8);
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeHighPredictive, testing::Values(DepthCase{"yuv444p", 8}, DepthCase{"yuv444p10le", 10}));

// ---------------------------------------------------------------------------
// A plain movie whose only edit lasts nothing, and whose movie and track headers
// claim hours for seconds of pictures: the picture lasts as long as its samples.
// ffprobe reading the edit list keeps a single packet of it; reading the samples
// (-ignore_editlist) it gives their length and count.

TEST(ProbeOddMovies, AnEditListThatSumsToNothingGivesThePictureItsSamplesLength) {
    const std::string made = cachedMovie("zero-edit-source.mp4",
                                         "-f lavfi -i testsrc2=size=64x48:rate=24:duration=5 -c:v libx264 -bf 0");
    ASSERT_FALSE(made.empty());
    std::string file = fileText(made);
    const auto moov = into(file, {}, "moov");
    const auto mvhd = moov ? into(file, *moov, "mvhd") : std::nullopt;
    const auto stbl = sampleTable(file, "vide");
    ASSERT_TRUE(mvhd && stbl);
    const Chain trak(stbl->begin(), stbl->begin() + 2);
    const auto tkhd = into(file, trak, "tkhd");
    const auto edts = into(file, trak, "edts");
    const auto elst = edts ? into(file, *edts, "elst") : std::nullopt;
    ASSERT_TRUE(tkhd && elst);
    // Version 0 headers; one edit: segment_duration 0, media_time 0.
    ASSERT_EQ(file[static_cast<size_t>(mvhd->back().from)], 0);
    ASSERT_EQ(file[static_cast<size_t>(tkhd->back().from)], 0);
    ASSERT_EQ(be32(file, elst->back().from), 0u);
    ASSERT_EQ(be32(file, elst->back().from + 4), 1u);
    putBe32(file, elst->back().from + 8, 0);
    putBe32(file, elst->back().from + 12, 0);
    const uint32_t claimed = 19063542 * (be32(file, mvhd->back().from + 12) / 1000);
    putBe32(file, mvhd->back().from + 16, claimed);
    putBe32(file, tkhd->back().from + 20, claimed);
    const std::string movie = written("zero-edit.mp4", file);

    const json theirs = theirPicture(movie, "-ignore_editlist 1");
    ASSERT_NEAR(secondsOf(theirs), 5.0, 0.001);
    const json report = reportOf(movie);
    EXPECT_NEAR(report.value("pictureDuration", 0.0), secondsOf(theirs), 0.001);
    EXPECT_EQ(report["frames"], framesOf(theirs));
    EXPECT_NEAR(report.value("duration", 0.0), 19063.542, 0.001);  // the movie header's, as it claims
}

// ---------------------------------------------------------------------------
// Motion JPEG 2000 is a movie of the ISO family behind its signature box.

TEST(ProbeOddMovies, MotionJpeg2000IsAMovie) {
    const std::string made = cachedMovie("jpeg2000.mp4", "-f lavfi -i testsrc2=size=352x288:rate=25:duration=2 -c:v jpeg2000");
    ASSERT_FALSE(made.empty());
    const std::string movie = written("film.mj2", asMotionJpeg2000(fileText(made), 352, 288));
    const json theirs = theirPicture(movie);
    ASSERT_EQ(theirs.value("codec_name", ""), "jpeg2000");
    ASSERT_EQ(theirs.value("codec_tag_string", ""), "mjp2");
    const json report = reportOf(movie);
    EXPECT_EQ(report["fourcc"], "mjp2");
    EXPECT_EQ(report["codec"], "mjp2");
    EXPECT_EQ(report["why"], "mjp2 is not a browser codec");
    EXPECT_EQ(report["width"], theirs["width"]);
    EXPECT_EQ(report["height"], theirs["height"]);
    EXPECT_EQ(report["frames"], framesOf(theirs));
    EXPECT_NEAR(report.value("pictureDuration", 0.0), secondsOf(theirs), 0.001);
}

}  // namespace
