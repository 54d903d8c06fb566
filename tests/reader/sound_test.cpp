// Sound as stored (the packets byte for byte, with their frame counts and the
// priming and padding that is not played) and decoded to interleaved float.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "reading.h"
#include "support/fixture_cache.h"
#include "support/run.h"

using namespace media;

namespace {

const std::string corpus = CORPUS_DIR;

// One second of a 44.1 kHz mono sine as AAC: ffmpeg's encoder primes 1024 frames
// (an edit list that starts the media 1024 frames in) and pads the last packet.
const std::string& aacMovie() {
    static const std::string path = cachedMovie("sine.mp4", "-f lavfi -i sine=d=1 -c:a aac");
    return path;
}

// Pictures and stereo AAC sound together, 3 seconds.
const std::string& movieWithSound() {
    static const std::string path = cachedMovie(
        "with-sound.mp4",
        "-f lavfi -i testsrc2=s=160x90:r=25:d=3 -f lavfi -i sine=d=3:r=48000 -ac 2 "
        "-c:v libx264 -g 25 -c:a aac -shortest");
    return path;
}

std::string attachment(const ReadSound& sound, std::string_view key) {
    auto found = sound.attachments.find(key);
    return found == sound.attachments.end() ? std::string() : found->second;
}

ReadResult readSound(const std::string& path, SoundRead how, std::optional<TimeRange> range = std::nullopt) {
    ReadRequest request;
    request.pictures = false;
    request.sound = how;
    request.range = range;
    return readMovie(path, request);
}

class StoredSound : public testing::TestWithParam<std::string> {};

TEST_P(StoredSound, IsFfmpegsCopyPacketForPacket) {
    const std::string path = GetParam().empty() ? aacMovie() : corpus + "/" + GetParam();
    const auto expected = ffmpegDigests(path, "a:0", "");
    const auto bytes = ffmpegStoredBytes(path, "a:0");
    ASSERT_FALSE(expected.empty());

    const ReadResult read = readSound(path, SoundRead::stored);
    ASSERT_TRUE(read.soundAdded);
    EXPECT_EQ(read.status, ReaderStatus::completed) << read.error;
    ASSERT_EQ(read.sounds.size(), expected.size());
    std::vector<uint8_t> together;
    for (size_t index = 0; index < expected.size(); ++index) {
        const ReadSound& sound = read.sounds[index];
        EXPECT_EQ(sound.time.value, expected[index].pts) << "packet " << index;
        EXPECT_EQ(static_cast<int64_t>(sound.data.size()), expected[index].size) << "packet " << index;
        EXPECT_EQ(sound.sampleCount, 1024) << "packet " << index;
        EXPECT_TRUE(sound.native);
        together.insert(together.end(), sound.data.begin(), sound.data.end());
    }
    EXPECT_EQ(together, bytes);
}

INSTANTIATE_TEST_SUITE_P(AAC, StoredSound,
                         testing::Values("", "sample_rotate_and_reflect.mp4", "dolbyVision-hdr.MOV"));

TEST(StoredSound, CarriesThePrimingAndThePaddingAsTrims) {
    const ReadResult read = readSound(aacMovie(), SoundRead::stored);
    ASSERT_EQ(read.sounds.size(), 45u);
    // The priming packet lies wholly before 0; the last packet plays 68 of its
    // frames (1024 priming + 44100 played = 44 × 1024 + 68).
    EXPECT_EQ(read.sounds.front().time.value, -1024);
    EXPECT_EQ(read.sounds.front().time.timescale, 44100);
    EXPECT_EQ(attachment(read.sounds.front(), attachmentTrimDurationAtStart), "1024");
    EXPECT_EQ(attachment(read.sounds.back(), attachmentTrimDurationAtEnd), "956");
    for (size_t index = 1; index + 1 < read.sounds.size(); ++index)
        EXPECT_TRUE(read.sounds[index].attachments.empty()) << "packet " << index;
}

TEST(StoredSound, OfAnEditStartingWithinAPacketTrimsThatPacket) {
    // Cutting the first 0.3 s off without re-encoding starts the edit 942 frames
    // into the packet that holds 0.3 s.
    const std::string cut = makeTempDir() + "/cut.mp4";
    ASSERT_TRUE(makeMovie("-ss 0.3 -i " + aacMovie() + " -c copy " + cut));
    const auto expected = ffmpegDigests(cut, "a:0", "");
    const ReadResult read = readSound(cut, SoundRead::stored);
    ASSERT_EQ(read.sounds.size(), expected.size());
    ASSERT_FALSE(read.sounds.empty());
    EXPECT_EQ(read.sounds.front().time.value, expected.front().pts);
    EXPECT_EQ(attachment(read.sounds.front(), attachmentTrimDurationAtStart), std::to_string(-expected.front().pts));
}

TEST(StoredSound, PrimingLongerThanAPacketSpreadsOverThePackets) {
    // The same movie with its edit starting 2000 frames into the media.
    std::ifstream in(aacMovie(), std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    const std::string type = "elst";
    auto at = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
    ASSERT_NE(at, bytes.end());
    const auto mediaTime = static_cast<size_t>(at - bytes.begin()) + 16;
    ASSERT_EQ(bytes[mediaTime + 2], 0x04);  // 1024 as stored
    bytes[mediaTime + 2] = 0x07;
    bytes[mediaTime + 3] = static_cast<char>(0xD0);
    const std::string patched = makeTempDir() + "/primed-2000.mp4";
    std::ofstream(patched, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    const ReadResult read = readSound(patched, SoundRead::stored);
    ASSERT_GE(read.sounds.size(), 3u);
    EXPECT_EQ(read.sounds[0].time.value, -2000);
    EXPECT_EQ(attachment(read.sounds[0], attachmentTrimDurationAtStart), "1024");
    EXPECT_EQ(attachment(read.sounds[1], attachmentTrimDurationAtStart), "976");
    EXPECT_TRUE(read.sounds[2].attachments.empty());
}

// The one-second AAC movie as an encoder of 960-frame packets would have written
// it: the frame length flag set in its decoder configuration (after the object
// type, rate index and channels: 0x12 0x08 becomes 0x12 0x0C) and every packet but
// the last 960 long in the sample table. The edit still starts the media 1024
// frames in; it is cut to 0.9 s (39690 frames), so that it ends inside a packet.
std::string withFrameLength960() {
    std::ifstream in(aacMovie(), std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    const auto find = [&](const std::string& text) {
        auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
        return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
    };
    // The decoder-specific descriptor: tag 5, a four-byte length of 5, then the
    // configuration.
    const size_t config = find(std::string("\x05\x80\x80\x80\x05\x12\x08", 7));
    // The time-to-sample table: 44 packets of 1024, then one of 68.
    const size_t times = find(std::string("stts\0\0\0\0\0\0\0\x02\0\0\0\x2c\0\0\x04\0", 20));
    // The edit: one entry of 1000 ms from media time 1024.
    const size_t edit = find(std::string("elst\0\0\0\0\0\0\0\x01\0\0\x03\xe8\0\0\x04\0", 20));
    if (config == std::string::npos || times == std::string::npos || edit == std::string::npos) return {};
    bytes[config + 6] = 0x0C;
    bytes[times + 18] = 0x03;
    bytes[times + 19] = static_cast<char>(0xC0);
    bytes[edit + 14] = 0x03;
    bytes[edit + 15] = static_cast<char>(0x84);
    const std::string path = makeTempDir() + "/frames-960.mp4";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(StoredSound, OfAACWith960FramePacketsCountsAndTrims960) {
    const std::string path = withFrameLength960();
    ASSERT_FALSE(path.empty());
    const auto expected = ffmpegDigests(path, "a:0", "");
    const ReadResult read = readSound(path, SoundRead::stored);
    EXPECT_EQ(read.status, ReaderStatus::completed) << read.error;
    // The packets up to the one the edit ends in: 1024 + 39690 frames of media
    // end 394 frames into the 43rd.
    ASSERT_EQ(read.sounds.size(), 43u);
    ASSERT_EQ(expected.size(), 43u);
    for (size_t index = 0; index < read.sounds.size(); ++index) {
        EXPECT_EQ(read.sounds[index].sampleCount, 960) << "packet " << index;
        EXPECT_EQ(read.sounds[index].time.value, expected[index].pts) << "packet " << index;
    }
    EXPECT_EQ(read.sounds[0].time.value, -1024);
    EXPECT_EQ(read.sounds[1].time.value, -64);
    // The 1024 frames of priming are the whole first packet and 64 of the second;
    // the last packet plays 394 of its 960.
    EXPECT_EQ(attachment(read.sounds[0], attachmentTrimDurationAtStart), "960");
    EXPECT_EQ(attachment(read.sounds[1], attachmentTrimDurationAtStart), "64");
    EXPECT_EQ(attachment(read.sounds.back(), attachmentTrimDurationAtEnd), "566");
    for (size_t index = 2; index + 1 < read.sounds.size(); ++index)
        EXPECT_TRUE(read.sounds[index].attachments.empty()) << "packet " << index;
}

TEST(StoredSound, OfAnIPhoneMovieCarriesItsPrimingAndItsEditsEnd) {
    // The phone's encoder primes 2112 frames (its edit starts the media there) and
    // the edit lasts 63/600 s, 4630.5 frames: the last packet, from 4032, plays 599.
    const ReadResult read = readSound(corpus + "/dolbyVision-hdr.MOV", SoundRead::stored);
    ASSERT_EQ(read.sounds.size(), 7u);
    const char* starts[] = {"1024", "1024", "64", "", "", "", ""};
    for (size_t index = 0; index < read.sounds.size(); ++index)
        EXPECT_EQ(attachment(read.sounds[index], attachmentTrimDurationAtStart), starts[index]) << "packet " << index;
    EXPECT_EQ(read.sounds.front().time.value, -2112);
    EXPECT_EQ(read.sounds.back().time.value, 4032);
    EXPECT_EQ(attachment(read.sounds.back(), attachmentTrimDurationAtEnd), "425");
}

TEST(StoredSound, OfAnEditRunningPastTheMediaHasNoTrims) {
    // This movie's sound starts after an empty edit, from media time 0, and its
    // edit lasts longer than its media.
    const ReadResult read = readSound(corpus + "/sample_rotate_and_reflect.mp4", SoundRead::stored);
    ASSERT_EQ(read.sounds.size(), 45u);
    EXPECT_EQ(read.sounds.front().time.value, 1940);
    for (const ReadSound& sound : read.sounds) EXPECT_TRUE(sound.attachments.empty());
}

TEST(StoredSound, WithinARangeGivesThePacketsThatOverlapIt) {
    const TimeRange range{MediaTime::make(1, 2), MediaTime::make(1, 4)};  // 22050 to 33075
    const ReadResult read = readSound(aacMovie(), SoundRead::stored, range);
    const auto all = ffmpegDigests(aacMovie(), "a:0", "");
    std::vector<int64_t> expected;
    for (const auto& packet : all)
        if (packet.pts + 1024 > 22050 && packet.pts < 33075) expected.push_back(packet.pts);
    ASSERT_EQ(read.sounds.size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) EXPECT_EQ(read.sounds[index].time.value, expected[index]);
    EXPECT_EQ(read.status, ReaderStatus::completed);
}

TEST(StoredSound, FromTheStartKeepsThePrimingPacket) {
    const TimeRange range{MediaTime::make(0, 600), MediaTime::make(300, 600)};
    const ReadResult read = readSound(aacMovie(), SoundRead::stored, range);
    ASSERT_FALSE(read.sounds.empty());
    EXPECT_EQ(read.sounds.front().time.value, -1024);
    EXPECT_EQ(attachment(read.sounds.front(), attachmentTrimDurationAtStart), "1024");
}

struct DecodedCase {
    const char* file;  // empty: the made AAC movie
    int channels;
};

class DecodedSound : public testing::TestWithParam<DecodedCase> {};

TEST_P(DecodedSound, HasAsManyFramesAsFfmpegsDecoding) {
    const std::string path = std::string(GetParam().file).empty() ? aacMovie() : corpus + "/" + GetParam().file;
    const ReadResult read = readSound(path, SoundRead::decoded);
    ASSERT_TRUE(read.soundAdded);
    EXPECT_EQ(read.status, ReaderStatus::completed) << read.error;
    ASSERT_FALSE(read.sounds.empty());
    int64_t frames = 0;
    for (const ReadSound& sound : read.sounds) {
        ASSERT_TRUE(sound.format);
        EXPECT_EQ(sound.format->formatID, audioFormatLinearPCM);
        EXPECT_EQ(sound.format->formatFlags, audioFlagIsFloat | audioFlagIsPacked);
        EXPECT_EQ(sound.format->channelsPerFrame, static_cast<uint32_t>(GetParam().channels));
        EXPECT_EQ(sound.format->bytesPerFrame, 4u * GetParam().channels);
        EXPECT_EQ(sound.format->bitsPerChannel, 32u);
        EXPECT_EQ(static_cast<int64_t>(sound.data.size()), sound.sampleCount * 4 * GetParam().channels);
        frames += sound.sampleCount;
    }
    EXPECT_EQ(frames, ffmpegSoundFrames(path, GetParam().channels));
}

INSTANTIATE_TEST_SUITE_P(Sources, DecodedSound,
                         testing::Values(DecodedCase{"", 1}, DecodedCase{"sample_twos_pcm.mp4", 1},
                                         DecodedCase{"sample_opus.mp4", 2},
                                         DecodedCase{"sample_rotate_and_reflect.mp4", 1}));

TEST(DecodedSound, SamplesAreFfmpegsDecodedFloats) {
    const ReadResult read = readSound(aacMovie(), SoundRead::decoded);
    std::vector<uint8_t> together;
    for (const ReadSound& sound : read.sounds) together.insert(together.end(), sound.data.begin(), sound.data.end());
    const std::string raw = makeTempDir() + "/sine.f32";
    ASSERT_EQ(runShell("ffmpeg -v error -y -i " + aacMovie() + " -f f32le " + raw).status, 0);
    const auto expected = runShell("cat " + raw + " | md5sum").out;
    const std::string mine = makeTempDir() + "/mine.f32";
    FILE* file = fopen(mine.c_str(), "wb");
    ASSERT_TRUE(file);
    fwrite(together.data(), 1, together.size(), file);
    fclose(file);
    EXPECT_EQ(runShell("cat " + mine + " | md5sum").out, expected);
    EXPECT_EQ(read.sounds.front().time.value, 0);
}

TEST(DecodedSound, WithinARangeLeavesOutWhatLiesOutside) {
    const TimeRange range{MediaTime::make(1, 1), MediaTime::make(1, 2)};
    ReadRequest request;
    request.sound = SoundRead::decoded;
    request.range = range;
    const ReadResult read = readMovie(movieWithSound(), request);
    ASSERT_FALSE(read.sounds.empty());
    const ReadSound& first = read.sounds.front();
    const ReadSound& last = read.sounds.back();
    EXPECT_LE(first.time.seconds(), 1.0);
    EXPECT_GT(first.time.seconds() + static_cast<double>(first.sampleCount) / 48000, 1.0);
    EXPECT_LT(last.time.seconds(), 1.5);
    EXPECT_GE(last.time.seconds() + static_cast<double>(last.sampleCount) / 48000, 1.5);
    EXPECT_FALSE(read.pictures.empty());
    EXPECT_EQ(read.status, ReaderStatus::completed);
}

TEST(BothOutputs, ReadAtOnceGiveWhatEachGivesAlone) {
    ReadRequest both;
    both.sound = SoundRead::stored;
    const ReadResult together = readMovie(movieWithSound(), both);
    ReadRequest picturesOnly;
    const ReadResult pictures = readMovie(movieWithSound(), picturesOnly);
    const ReadResult sounds = readSound(movieWithSound(), SoundRead::stored);
    EXPECT_EQ(together.status, ReaderStatus::completed) << together.error;
    EXPECT_EQ(together.pictures.size(), 75u);
    ASSERT_EQ(together.pictures.size(), pictures.pictures.size());
    for (size_t index = 0; index < pictures.pictures.size(); ++index)
        EXPECT_EQ(together.pictures[index].time.value, pictures.pictures[index].time.value);
    ASSERT_EQ(together.sounds.size(), sounds.sounds.size());
    for (size_t index = 0; index < sounds.sounds.size(); ++index) EXPECT_EQ(together.sounds[index].data, sounds.sounds[index].data);
}

// 100 seconds of 50 fps pictures and AAC sound: more packets of each kind than
// the reader keeps queued for an output that is not reading.
const std::string& longMovie() {
    static const std::string path = cachedMovie(
        "long.mp4",
        "-f lavfi -i testsrc2=s=32x32:r=50:d=100 -f lavfi -i sine=d=100 "
        "-c:v libx264 -preset ultrafast -g 50 -c:a aac");
    return path;
}

// 2 seconds of 1280x720 ProRes 422 pictures of noise with 24-bit sound: more bytes
// of pictures than the reader keeps queued, in fewer packets than the long movie's.
const std::string& largePicturesMovie() {
    static const std::string path = cachedMovie(
        "large.mov",
        "-f lavfi -i testsrc2=s=1280x720:r=30:d=2,noise=alls=12:allf=t -f lavfi -i sine=d=2:r=48000 "
        "-ac 2 -c:v prores_ks -profile:v 2 -c:a pcm_s24le");
    return path;
}

struct ReadInTurn {
    const std::string& (*movie)();
    size_t pictures;
    ReadOrder order;
    // What makes the movie more than the reader keeps queued: sound packets past
    // the packet limit, or a file past the byte limit.
    size_t soundPacketsAbove = 0;
    uintmax_t fileBytesAbove = 0;
};

class OneOutputAfterTheOther : public testing::TestWithParam<ReadInTurn> {};

TEST_P(OneOutputAfterTheOther, GivesEverySampleOfBoth) {
    const std::string& movie = GetParam().movie();
    ReadRequest request;
    request.sound = SoundRead::stored;
    request.order = GetParam().order;
    const ReadResult read = readMovie(movie, request);
    EXPECT_EQ(read.status, ReaderStatus::completed) << read.error;
    const auto times = probeFrameTimes(movie);
    ASSERT_EQ(times.size(), GetParam().pictures);
    ASSERT_EQ(read.pictures.size(), times.size());
    for (size_t index = 0; index < times.size(); ++index)
        ASSERT_EQ(read.pictures[index].time.value, times[index]) << "picture " << index;
    const auto packets = ffmpegDigests(movie, "a:0", "");
    ASSERT_GT(packets.size(), GetParam().soundPacketsAbove);
    ASSERT_GT(std::filesystem::file_size(movie), GetParam().fileBytesAbove);
    ASSERT_EQ(read.sounds.size(), packets.size());
    for (size_t index = 0; index < packets.size(); ++index) {
        ASSERT_EQ(read.sounds[index].time.value, packets[index].pts) << "packet " << index;
        ASSERT_EQ(static_cast<int64_t>(read.sounds[index].data.size()), packets[index].size) << "packet " << index;
    }
    std::vector<uint8_t> together;
    for (const ReadSound& sound : read.sounds) together.insert(together.end(), sound.data.begin(), sound.data.end());
    EXPECT_EQ(together, ffmpegStoredBytes(movie, "a:0"));
}

INSTANTIATE_TEST_SUITE_P(Orders, OneOutputAfterTheOther,
                         testing::Values(ReadInTurn{longMovie, 5000, ReadOrder::soundFirst, 4096, 0},
                                         ReadInTurn{longMovie, 5000, ReadOrder::picturesFirst, 4096, 0},
                                         ReadInTurn{largePicturesMovie, 60, ReadOrder::soundFirst, 0, 4 << 20},
                                         ReadInTurn{largePicturesMovie, 60, ReadOrder::picturesFirst, 0, 4 << 20}));

}  // namespace
