// Sound tracks from raw float stereo: 24-bit little-endian PCM for the ProRes kinds
// and AAC for the others, at the sound rate, stereo, the whole sound in the movie.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "movie_facts.h"
#include "movie_writing.h"
#include "support/run.h"

using media::VideoCodec;

namespace {

std::vector<float> stereoTone(int64_t frames, double rate) {
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        samples[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t));
        samples[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * M_PI * 660 * t));
    }
    return samples;
}

// Signal-to-noise ratio in decibels of decoded against sent, leaving out the
// first and last 2048 frames where a lossy encoder's edges lie.
double snr(const std::vector<float>& sent, const std::vector<float>& decoded, size_t edge) {
    double signal = 0, noise = 0;
    for (size_t i = edge; i + edge < sent.size() && i < decoded.size(); ++i) {
        signal += double(sent[i]) * sent[i];
        noise += (double(sent[i]) - decoded[i]) * (double(sent[i]) - decoded[i]);
    }
    return noise == 0 ? 1000 : 10 * std::log10(signal / noise);
}

bool hasStereoLayoutBox(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (size_t at = bytes.find("chan"); at != std::string::npos; at = bytes.find("chan", at + 1))
        if (at + 12 <= bytes.size() && bytes.compare(at + 8, 4, std::string("\x00\x65\x00\x02", 4)) == 0) return true;
    return false;
}

struct SoundCase {
    const char* name;
    bool aac;
    double rate;
    int64_t frames;      // sound frames sent
    int pictures;        // at 30 per second
    const char* codec;   // as ffprobe names it
    double minimumSnr;   // dB
};

// PCM: 24 bits keep the floats to within 2^-23, an SNR above 130 dB for this tone.
// FFmpeg's AAC at 256 kb/s keeps this two-tone signal at 36 to 40 dB (as its own
// command line does); sound one frame early or late gives about 23 dB, and the
// encoder's 1024 frames of priming left in give less than 0 dB.
const SoundCase cases[] = {
    {"pcm48000", false, 48000, 48000 + 123, 10, "pcm_s24le", 120},
    {"pcm44100LongerThanPictures", false, 44100, 48000, 2, "pcm_s24le", 120},
    {"aac48000", true, 48000, 48000 + 123, 10, "aac", 30},
    {"aac44100ShorterThanPictures", true, 44100, 4096 * 3 + 5, 40, "aac", 30},
};

class Sound : public testing::TestWithParam<SoundCase> {
protected:
    void SetUp() override { folder = makeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string folder;
};

TEST_P(Sound, TrackHoldsTheWholeSoundInItsFormat) {
    const SoundCase& c = GetParam();
    const std::string path = folder + "/movie.mov";
    MovieRequest request;
    request.codec = c.aac ? VideoCodec::h264 : VideoCodec::proRes422;
    request.sound = stereoTone(c.frames, c.rate);
    request.soundRate = c.rate;
    request.soundAAC = c.aac;
    const MovieResult result = writeMovie(path, request, makePictures("rgba", 64, 48, c.pictures));
    ASSERT_EQ(result.status, media::WriterStatus::completed) << result.error;

    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    const auto& sound = streams[1];
    EXPECT_EQ(sound.value("codec_type", ""), "audio");
    EXPECT_EQ(sound.value("codec_name", ""), c.codec);
    EXPECT_EQ(sound.value("sample_rate", ""), std::to_string(static_cast<int>(c.rate)));
    EXPECT_EQ(sound.value("channels", 0), 2);
    EXPECT_EQ(sound.value("channel_layout", ""), "stereo");
    // The stereo layout is stated in the movie (a 'chan' box with the stereo tag).
    EXPECT_TRUE(hasStereoLayoutBox(path));
    // The track's own length is the whole sound, to the sample.
    EXPECT_EQ(sound.value("duration_ts", int64_t{0}), c.frames);
    if (c.aac) {
        // Measured from the bytes: near 256 kb/s, far from the encoder's 128 kb/s default.
        const int bitRate = std::stoi(sound.value("bit_rate", "0"));
        EXPECT_GT(bitRate, 200000);
        EXPECT_LT(bitRate, 300000);
    }

    const auto decoded = decodeSound(path);
    if (c.aac) {
        // ffmpeg decodes AAC in whole frames of 1024, past the track's end.
        EXPECT_GE(decoded.size(), request.sound->size());
        EXPECT_LT(decoded.size(), request.sound->size() + 2048);
    } else {
        EXPECT_EQ(decoded.size(), request.sound->size());
    }
    const double ratio = snr(*request.sound, decoded, c.aac ? 4096 : 0);
    std::printf("%s SNR %.1f dB\n", c.name, ratio);
    EXPECT_GE(ratio, c.minimumSnr);

    // The pictures keep their own times whatever the sound's length.
    const auto pictures = probePackets(path, 0);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(c.pictures));
    EXPECT_EQ(streams[0].value("time_base", ""), "1/30");
}

INSTANTIATE_TEST_SUITE_P(Tracks, Sound, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<SoundCase>& param) { return std::string(param.param.name); });

TEST(SoundEdges, AnEmptySoundGivesAnEmptyTrackAndAFinishedMovie) {
    const std::string folder = makeTempDir();
    const std::string path = folder + "/movie.mov";
    MovieRequest request;
    request.codec = VideoCodec::proRes422HQ;
    request.sound = std::vector<float>();
    const MovieResult result = writeMovie(path, request, makePictures("rgba", 64, 48, 3));
    EXPECT_EQ(result.status, media::WriterStatus::completed) << result.error;
    const auto streams = probeStreams(path);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(probePackets(path, 0).size(), 3u);
    EXPECT_TRUE(decodeSound(path).empty());
    std::filesystem::remove_all(folder);
}

}  // namespace
