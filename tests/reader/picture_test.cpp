// Decoded pictures: every picture ffprobe sees at the time it sees it, the same
// pixels as ffmpeg's decoding, and a time range that starts at the picture on
// screen at its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "media/asset.h"
#include "reading.h"
#include "support/fixture_cache.h"
#include "support/run.h"

using namespace media;

namespace {

const std::string corpus = CORPUS_DIR;

// A 4-second 30 fps H.264 movie with B-frames and a key frame every second.
const std::string& bframeMovie() {
    static const std::string path = cachedMovie(
        "bframes.mp4",
        "-f lavfi -i testsrc2=s=192x108:r=30:d=4 -c:v libx264 -g 30 -bf 2 -pix_fmt yuv420p");
    return path;
}

// A 4-second 30 fps HEVC movie with open groups of pictures: the pictures shown
// just before each key frame after the first are decoded after it, from the
// pictures before it.
const std::string& openGopMovie() {
    static const std::string path = cachedMovie(
        "open-gop.mp4",
        "-f lavfi -i testsrc2=s=192x108:r=30:d=4 -c:v libx265 -x265-params "
        "keyint=30:min-keyint=30:open-gop=1:bframes=3:log-level=none -tag:v hvc1 "
        "-pix_fmt yuv420p");
    return path;
}

class PictureTimes : public testing::TestWithParam<std::string> {};

TEST_P(PictureTimes, AreFfprobesFrameTimesInTheStreamTimeBase) {
    const std::string path = GetParam().front() == '/' ? GetParam() : corpus + "/" + GetParam();
    const auto expected = probeFrameTimes(path);
    const int32_t timescale = probeTimeBase(path, "v:0");
    ASSERT_FALSE(expected.empty());
    ASSERT_GT(timescale, 0);

    const ReadResult read = readMovie(path, {});
    ASSERT_TRUE(read.createError.empty()) << read.createError;
    ASSERT_TRUE(read.pictureAdded);
    ASSERT_TRUE(read.started) << read.error;
    EXPECT_EQ(read.status, ReaderStatus::completed) << read.error;
    ASSERT_EQ(read.pictures.size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        const ReadPicture& picture = read.pictures[index];
        EXPECT_TRUE(picture.time.valid);
        EXPECT_EQ(picture.time.value, expected[index]) << "picture " << index;
        EXPECT_EQ(picture.time.timescale, timescale) << "picture " << index;
        EXPECT_TRUE(picture.native);
        EXPECT_GT(picture.width, 0);
        EXPECT_GT(picture.height, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, PictureTimes,
                         testing::Values("bbb_176x144_192kbps_15fps_mpeg4.mp4", "bbb_800x640_768kbps_30fps_vp9.mp4",
                                         "fragmented_captions.mp4", "h265_bframes.mp4",
                                         "sample_rotate_and_reflect.mp4", "sample_twos_pcm.mp4",
                                         "sample_with_av1c.mp4", "sample_with_it35_track.mp4", "dolbyVision-hdr.MOV"));

struct MadeMovie {
    const char* name;
    const char* arguments;  // ffmpeg's, before the output path
    const char* layout;     // the decoder's pixel format
};

class MadePictures : public testing::TestWithParam<MadeMovie> {};

// The kinds of source edit meets most: ProRes masters, 10-bit HEVC from phones.
TEST_P(MadePictures, AreFfmpegsPicturesAtFfprobesTimes) {
    const std::string path = makeTempDir() + "/" + GetParam().name + ".mov";
    ASSERT_TRUE(makeMovie(std::string(GetParam().arguments) + " " + path));
    const auto times = probeFrameTimes(path);
    ReadRequest request;
    request.digests = true;
    const ReadResult read = readMovie(path, request);
    EXPECT_EQ(read.status, ReaderStatus::completed) << read.error;
    const auto expected = ffmpegDigests(path, "v:0", GetParam().layout);
    ASSERT_EQ(read.pictures.size(), times.size());
    ASSERT_EQ(expected.size(), times.size());
    for (size_t index = 0; index < times.size(); ++index) {
        EXPECT_EQ(read.pictures[index].time.value, times[index]);
        EXPECT_EQ(read.pictures[index].layout, GetParam().layout);
        EXPECT_EQ(read.pictures[index].md5, expected[index].md5) << "picture " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MadePictures,
    testing::Values(MadeMovie{"prores", "-f lavfi -i testsrc2=s=128x72:r=24000/1001:d=1 -c:v prores_ks -profile:v 3",
                              "yuv422p10le"},
                    MadeMovie{"hevc10", "-f lavfi -i testsrc2=s=128x72:r=30:d=1 -c:v libx265 -x265-params "
                                        "log-level=none -pix_fmt yuv420p10le -tag:v hvc1",
                              "yuv420p10le"}),
    [](const testing::TestParamInfo<MadeMovie>& param) { return std::string(param.param.name); });

TEST(PictureTimes, OfAMovieWithBFramesAreInPresentationOrder) {
    const auto expected = probeFrameTimes(bframeMovie());
    const ReadResult read = readMovie(bframeMovie(), {});
    ASSERT_EQ(read.pictures.size(), expected.size());
    EXPECT_EQ(read.pictures.size(), 120u);
    for (size_t index = 0; index < expected.size(); ++index) EXPECT_EQ(read.pictures[index].time.value, expected[index]);
    EXPECT_EQ(read.status, ReaderStatus::completed);
}

TEST(PicturePixels, AreFfmpegsDecodingOfTheSamePicture) {
    ReadRequest request;
    request.digests = true;
    const ReadResult read = readMovie(bframeMovie(), request);
    ASSERT_EQ(read.pictures.size(), 120u);
    const std::string layout = read.pictures.front().layout;
    EXPECT_EQ(layout, "yuv420p");
    const auto expected = ffmpegDigests(bframeMovie(), "v:0", layout);
    ASSERT_EQ(expected.size(), read.pictures.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(read.pictures[index].time.value, expected[index].pts);
        EXPECT_EQ(read.pictures[index].md5, expected[index].md5) << "picture " << index;
    }
    // The decoder's planar layout has no code of its own: the picture is known by
    // its frame alone.
    EXPECT_EQ(read.pictures.front().pixelFormat, 0u);
}

struct RangeCase {
    const char* name;
    const std::string& (*movie)();
    MediaTime start;
    MediaTime duration;
};

// The pictures a range gives: from the one on screen at the start (the last one at
// or before it, or the first one after it when none is) to the last one before the
// end.
std::vector<int64_t> picturesWithin(const std::vector<int64_t>& times, int32_t timescale, const RangeCase& range) {
    const double start = std::max(range.start.seconds(), 0.0);
    const double end = range.start.seconds() + range.duration.seconds();
    std::vector<int64_t> within;
    for (size_t index = 0; index < times.size(); ++index) {
        const double time = static_cast<double>(times[index]) / timescale;
        const double next = index + 1 < times.size() ? static_cast<double>(times[index + 1]) / timescale : time + 1.0 / 30;
        if (next > start && time < end && end > start) within.push_back(times[index]);
    }
    return within;
}

class PictureRange : public testing::TestWithParam<RangeCase> {};

TEST_P(PictureRange, StartsAtThePictureOnScreenAtItsStart) {
    const RangeCase& range = GetParam();
    const std::string& movie = range.movie();
    const auto times = probeFrameTimes(movie);
    const int32_t timescale = probeTimeBase(movie, "v:0");
    const auto expected = picturesWithin(times, timescale, range);

    ReadRequest request;
    request.range = TimeRange{range.start, range.duration};
    request.digests = true;
    const ReadResult read = readMovie(movie, request);
    ASSERT_TRUE(read.started) << read.error;
    EXPECT_EQ(read.status, ReaderStatus::completed) << read.error;
    ASSERT_EQ(read.pictures.size(), expected.size());
    const auto decoded = ffmpegDigests(movie, "v:0", "yuv420p");
    for (size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(read.pictures[index].time.value, expected[index]) << "picture " << index;
        auto same = std::find_if(decoded.begin(), decoded.end(),
                                 [&](const FrameDigest& digest) { return digest.pts == expected[index]; });
        ASSERT_NE(same, decoded.end());
        EXPECT_EQ(read.pictures[index].md5, same->md5) << "picture " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, PictureRange,
    testing::Values(RangeCase{"OnAKeyFrame", bframeMovie, MediaTime::make(1, 1), MediaTime::make(1, 1)},
                    RangeCase{"OnAFrameAfterAKeyFrame", bframeMovie, MediaTime::make(46, 30), MediaTime::make(1, 1)},
                    RangeCase{"BetweenTwoFrames", bframeMovie, MediaTime::make(930, 600), MediaTime::make(600, 600)},
                    // The key frame at 2 s decodes before 1.99 s but shows after it.
                    RangeCase{"JustBeforeAKeyFrame", bframeMovie, MediaTime::make(1194, 600), MediaTime::make(300, 600)},
                    RangeCase{"WithinTheFirstFrame", bframeMovie, MediaTime::make(6, 600), MediaTime::make(60, 600)},
                    RangeCase{"BeforeZero", bframeMovie, MediaTime::make(-300, 600), MediaTime::make(600, 600)},
                    RangeCase{"ToTheEnd", bframeMovie, MediaTime::make(3, 1), MediaTime::make(10, 1)},
                    RangeCase{"OnTheLastFrame", bframeMovie, MediaTime::make(119, 30), MediaTime::make(1, 1)},
                    RangeCase{"PastTheEnd", bframeMovie, MediaTime::make(10, 1), MediaTime::make(2, 1)},
                    // The last picture (from 119/30 s) is on screen until 4 s, and no
                    // longer: a range from there shows nothing of it.
                    RangeCase{"AtTheEndOfTheLastFrame", bframeMovie, MediaTime::make(4, 1), MediaTime::make(1, 1)},
                    RangeCase{"OfNoLength", bframeMovie, MediaTime::make(2, 1), MediaTime::make(0, 1)},
                    // The picture before the second key frame is decoded after it,
                    // from the pictures before it: a start there needs the group
                    // before.
                    RangeCase{"BeforeAnOpenGopKeyFrame", openGopMovie, MediaTime::make(59, 60), MediaTime::make(1, 1)},
                    RangeCase{"ShorterThanAFrame", bframeMovie, MediaTime::make(2001, 1000), MediaTime::make(1, 1000)}),
    [](const testing::TestParamInfo<RangeCase>& param) { return std::string(param.param.name); });

}  // namespace

namespace {

// Software decoders hand over planar pictures; a raw NV12 stream is the one kind
// that comes out interleaved. FFmpeg's mov muxer writes no raw NV12, but its mov
// demuxer reads a sample entry named "NV12" as one (by the AVI tags it falls back
// on), so the movie is a raw 4:2:0 one of the same size with its entry renamed.
TEST(NV12Pictures, AreDescribedInPlaceAs420v) {
    const std::string path = makeTempDir() + "/nv12.mov";
    ASSERT_TRUE(makeMovie("-f lavfi -i testsrc2=s=64x48:r=10:d=0.5 -c:v rawvideo -pix_fmt yuv420p " + path));
    {
        std::fstream movie(path, std::ios::in | std::ios::out | std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(movie), {});
        const size_t entry = bytes.find("raw ", bytes.find("stsd"));
        ASSERT_NE(entry, std::string::npos);
        movie.seekp(static_cast<std::streamoff>(entry));
        movie.write("NV12", 4);
    }
    const std::string raw = path + ".yuv";
    ASSERT_EQ(runShell("ffmpeg -v error -y -i " + path + " -f rawvideo -pix_fmt nv12 " + raw).status, 0);
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> expected(std::istreambuf_iterator<char>(in), {});

    Asset asset(path);
    std::string error;
    auto reader = createReader(asset, error);
    ASSERT_TRUE(reader) << error;
    auto output = reader->makePictureOutput(Track{0, 1, MediaType::video}, {});
    ASSERT_TRUE(reader->canAddOutput(output));
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    std::vector<uint8_t> planes;
    int pictures = 0;
    while (auto sample = output->copyNextSampleBuffer()) {
        ++pictures;
        const PixelBuffer& picture = *sample->imageBuffer;
        EXPECT_EQ(picture.pixelFormat, pixelFormat420v);
        ASSERT_EQ(picture.planeCount, 2);
        EXPECT_EQ(picture.width, 64);
        EXPECT_EQ(picture.height, 48);
        EXPECT_EQ(picture.planeRows[0], 48);
        EXPECT_EQ(picture.planeRows[1], 24);
        EXPECT_TRUE(picture.storage);
        for (int plane = 0; plane < 2; ++plane) {
            ASSERT_GE(picture.bytesPerRow[plane], 64);
            for (int64_t row = 0; row < picture.planeRows[plane]; ++row) {
                const uint8_t* start = picture.planeAddress[plane] + row * picture.bytesPerRow[plane];
                planes.insert(planes.end(), start, start + 64);
            }
        }
    }
    EXPECT_EQ(pictures, 5);
    EXPECT_EQ(planes, expected);
    EXPECT_EQ(reader->status(), ReaderStatus::completed);
}

}  // namespace
