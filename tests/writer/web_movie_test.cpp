// The MPEG-4 movies the writer makes for browsers: movie box before the media
// data, H.264 High from decoded pictures with the settings given, the source's
// display matrix and time scale, AAC packets stored as they come with their trims,
// and PCM of any rate and channel count encoded as 48 kHz stereo AAC.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <semaphore>
#include <sstream>
#include <thread>

#include "media/asset.h"
#include "movie_facts.h"
#include "movie_writing.h"
#include "source_samples.h"
#include "support/key_pictures.h"
#include "support/run.h"

using namespace media;

namespace {

// How long a test waits for an input to become ready.
constexpr std::chrono::milliseconds readyLimit{5000};

const std::string corpus = CORPUS_DIR;
const std::string rotatedSource = corpus + "/sample_rotate_and_reflect.mp4";  // H.264 1080x720, AAC mono
const std::string primedSource = corpus + "/dolbyVision-hdr.MOV";             // AAC stereo with priming

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// The types of the file's top-level boxes, in file order.
std::vector<std::string> topLevelBoxes(const std::string& path) {
    const auto bytes = fileBytes(path);
    std::vector<std::string> types;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        uint64_t size = uint64_t{bytes[at]} << 24 | uint64_t{bytes[at + 1]} << 16 | uint64_t{bytes[at + 2]} << 8 | bytes[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = size << 8 | bytes[at + 8 + static_cast<size_t>(i)];
        }
        if (size < 8) break;
        at += size;
    }
    return types;
}

// The option text x264 stores in its stream ("... keyint=14 ... bframes=0 ...").
std::string x264Options(const std::string& path) {
    const auto bytes = fileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const auto start = text.find("x264 - core");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find('\0', start) - start);
}

nlohmann::json probeVideo(const std::string& path) {
    auto run = runShell("ffprobe -v error -print_format json -select_streams v:0 -show_streams " + quoted(path));
    auto parsed = nlohmann::json::parse(run.out, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("streams") || parsed["streams"].empty()) return nlohmann::json::object();
    return parsed["streams"][0];
}

// The display matrix ffprobe shows for the first video stream, and its rotation.
std::string displayMatrix(const std::string& path) {
    const auto stream = probeVideo(path);
    for (const auto& side : stream.value("side_data_list", nlohmann::json::array()))
        if (side.value("side_data_type", "") == "Display Matrix")
            return side.value("displaymatrix", "") + " rotation " + std::to_string(side.value("rotation", 0));
    return "none";
}

// ffprobe's picture types of the first video stream, one letter a picture.
std::string pictureTypes(const std::string& path) {
    auto run = runShell("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 " + quoted(path));
    std::string types;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line))  // a picture's side data adds lines of its own
        if (!line.empty() && std::isupper(static_cast<unsigned char>(line[0]))) types += line[0];
    return types;
}

// The bytes of each packet of the first sound stream, in file order. ffmpeg hands
// them over on its standard output: a file beside the movie would be shared by every
// test that reads the same source at the same time, a corpus movie most of all.
std::vector<std::vector<uint8_t>> soundPackets(const std::string& path) {
    const auto copied = runShell("ffmpeg -v error -i " + quoted(path) + " -map 0:a:0 -c copy -f data pipe:1");
    if (copied.status != 0) return {};
    const std::string& bytes = copied.out;
    auto sizes = runShell("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 " + quoted(path));
    std::vector<std::vector<uint8_t>> packets;
    std::istringstream lines(sizes.out);
    std::string line;
    size_t at = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        const size_t size = std::stoul(line);
        if (at + size > bytes.size()) return {};
        packets.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return packets;
}


// H.264 settings as edit makes them for a picture of width × height.
VideoSettings h264Settings(int64_t width, int64_t height, double rate, int64_t interval, double intervalSeconds) {
    VideoSettings settings;
    settings.codec = VideoCodec::h264;
    settings.width = width;
    settings.height = height;
    CompressionProperties properties;
    properties.averageBitRate = 4000000;
    properties.expectedSourceFrameRate = rate;
    properties.maxKeyFrameInterval = interval;
    properties.maxKeyFrameIntervalDuration = intervalSeconds;
    properties.allowFrameReordering = false;
    properties.profileLevel = ProfileLevel::h264HighAuto;
    settings.compression = properties;
    return settings;
}

class WebMovie : public testing::Test {
protected:
    void SetUp() override { folder = makeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // An MPEG-4 movie of the samples through one input, the timeline starting at
    // start; the writer's error, or empty.
    std::string write(const std::string& path, const std::function<std::shared_ptr<WriterInput>(Writer&)>& makeInput,
                      const std::vector<SampleBuffer>& samples, MediaTime start) {
        std::string error;
        auto writer = createWriter(path, FileType::mpeg4, error);
        if (!writer) return error;
        auto input = makeInput(*writer);
        if (!input || !writer->canAddInput(input)) return "the writer refused the input";
        writer->addInput(input);
        if (!writer->startWriting()) return writer->error().value_or("cannot write it");
        writer->startSession(start);
        for (const auto& sample : samples) {
            if (!becomesReady(*input, readyLimit)) return "never ready";
            if (!input->appendSampleBuffer(sample)) return writer->error().value_or("refused");
        }
        input->markAsFinished();
        if (finish(*writer) != WriterStatus::completed) return writer->error().value_or("writing failed");
        return {};
    }

    std::string folder;
};

TEST_F(WebMovie, DecodedPicturesBecomeH264HighWithoutReorderingAndTheMovieBoxFirst) {
    const auto pictures = decodedPictures(rotatedSource, 30);
    ASSERT_EQ(pictures.size(), 30u);
    Asset source(rotatedSource);
    auto tracks = source.tracks(MediaType::video);
    ASSERT_TRUE(tracks && !tracks.value->empty()) << tracks.error;
    const Track track = tracks.value->front();
    auto transform = source.preferredTransform(track);
    auto timescale = source.naturalTimeScale(track);
    ASSERT_TRUE(transform && timescale);

    const std::string path = folder + "/web.mp4";
    const auto settings = h264Settings(1080, 720, 29.97, 14, 0.49);
    ASSERT_EQ(write(path,
                    [&](Writer& writer) {
                        auto input = writer.makeVideoInput(settings);
                        input->setExpectsMediaDataInRealTime(false);
                        input->setTransform(*transform.value);
                        input->setMediaTimeScale(*timescale.value);
                        return input;
                    },
                    pictures, pictures.front().presentationTime),
              "");

    // The movie box comes before the media data, so playing starts early.
    const auto boxes = topLevelBoxes(path);
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], "ftyp");
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
    const auto tags = probeFormat(path).value("tags", nlohmann::json::object());
    EXPECT_EQ(tags.value("major_brand", ""), "isom");
    EXPECT_NE(tags.value("compatible_brands", "").find("mp41"), std::string::npos) << tags.dump();

    const auto video = probeVideo(path);
    EXPECT_EQ(video.value("codec_name", ""), "h264");
    EXPECT_EQ(video.value("profile", ""), "High");
    EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(video.value("has_b_frames", -1), 0);
    EXPECT_EQ(video.value("width", 0), 1080);
    EXPECT_EQ(video.value("height", 0), 720);
    EXPECT_EQ(video.value("time_base", ""), "1/" + std::to_string(*timescale.value));
    EXPECT_EQ(video.value("nb_frames", ""), "30");
    const std::string types = pictureTypes(path);
    EXPECT_EQ(types.size(), 30u);
    EXPECT_EQ(types.find('B'), std::string::npos) << types;
    EXPECT_EQ(displayMatrix(path), displayMatrix(rotatedSource));
    EXPECT_NE(displayMatrix(path).find("rotation -90"), std::string::npos) << displayMatrix(path);
    const std::string options = x264Options(path);
    EXPECT_NE(options.find(" bitrate=4000 "), std::string::npos) << options;
    EXPECT_NE(options.find(" bframes=0 "), std::string::npos) << options;
}

TEST_F(WebMovie, Nv12PicturesReachTheEncoderAsTheyAre) {
    // x264 takes nv12 itself: the encoder opens in it and no picture is converted.
    // The pictures come out as they went in, to the encoder's loss.
    std::vector<uint8_t> raw;
    const auto pictures = nv12Pictures(320, 240, 10, 25, raw);
    ASSERT_EQ(pictures.size(), 10u);
    const std::string path = folder + "/nv12.mp4";
    ASSERT_EQ(write(path, [&](Writer& writer) { return writer.makeVideoInput(h264Settings(320, 240, 25, 12, 0.5)); },
                    pictures, pictures.front().presentationTime),
              "");
    const std::string sent = folder + "/sent.nv12";
    std::ofstream(sent, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()),
                                                 static_cast<std::streamsize>(raw.size()));
    const auto video = probeVideo(path);
    EXPECT_EQ(video.value("profile", ""), "High");
    EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(video.value("nb_frames", ""), "10");
    auto psnr = runShell("ffmpeg -v info -i " + quoted(path) + " -f rawvideo -pix_fmt nv12 -s 320x240 -i " +
                         quoted(sent) + " -lavfi '[1:v]format=yuv420p[r];[0:v][r]psnr' -f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
    ASSERT_NE(psnr.out.find("average:"), std::string::npos) << psnr.out;
    EXPECT_GT(std::stod(psnr.out.substr(psnr.out.find(':') + 1)), 35.0) << psnr.out;
}

// The tighter of the two key-frame limits wins: frames, or seconds at the rate.
// The writer places those key frames itself and leaves the encoder only its scene
// cuts, so they come exactly every interval, with none beside them.
struct KeyFrameCase {
    int64_t interval;
    double seconds;
    int expected;   // frames from one key frame to the next
    int lookahead;  // pictures x264 looks ahead: no further than the next key frame
};

class KeyFrames : public WebMovie, public testing::WithParamInterface<KeyFrameCase> {};

TEST_P(KeyFrames, ComeEveryIntervalAndTheEncoderAddsNoneOfItsOwn) {
    const auto& limits = GetParam();
    const auto pictures = decodedPictures(rotatedSource, 30);
    ASSERT_EQ(pictures.size(), 30u);
    const std::string path = folder + "/keys.mp4";
    ASSERT_EQ(write(path,
                    [&](Writer& writer) {
                        return writer.makeVideoInput(h264Settings(1080, 720, 29.97, limits.interval, limits.seconds));
                    },
                    pictures, pictures.front().presentationTime),
              "");
    EXPECT_NE(x264Options(path).find(" keyint=infinite "), std::string::npos) << x264Options(path);
    EXPECT_NE(x264Options(path).find(" rc_lookahead=" + std::to_string(limits.lookahead) + " "), std::string::npos)
        << x264Options(path);
    ASSERT_EQ(picturesIn(path), 30);
    EXPECT_EQ(keyPictures(path), cadence(limits.expected, 30));
}

INSTANTIATE_TEST_SUITE_P(Limits, KeyFrames,
                         testing::Values(KeyFrameCase{14, 0.49, 14, 14},  // floor(0.49 × 29.97) = 14
                                         KeyFrameCase{100, 0.2, 5, 5},    // the seconds are tighter
                                         KeyFrameCase{4, 2.0, 4, 4},      // the frames are tighter
                                         KeyFrameCase{40, 2.0, 40, 20})); // the preset's own reach is shorter

TEST_F(WebMovie, ColourTagsAreTheSettingsWhenGivenElseThePicturesOwn) {
    // A 10-bit 4:2:2 ProRes source tagged BT.709, decoded and encoded as 8-bit
    // 4:2:0 H.264: one conversion, its tags kept; settings naming BT.709 colours
    // tag the output so whatever the source says.
    const std::string source = folder + "/source.mov";
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 12 -c:v prores_ks "
                       "-profile:v 3 -pix_fmt yuv422p10le -vf setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709 " +
                       quoted(source))
                  .status,
              0);
    const auto pictures = decodedPictures(source, 12);
    ASSERT_EQ(pictures.size(), 12u);
    const std::string kept = folder + "/kept.mp4";
    ASSERT_EQ(write(kept, [&](Writer& writer) { return writer.makeVideoInput(h264Settings(320, 240, 25, 12, 0.5)); },
                    pictures, pictures.front().presentationTime),
              "");
    auto video = probeVideo(kept);
    EXPECT_EQ(video.value("profile", ""), "High");
    EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(video.value("color_primaries", ""), "bt709");
    EXPECT_EQ(video.value("color_transfer", ""), "bt709");
    EXPECT_EQ(video.value("color_space", ""), "bt709");
    // The pictures survive the conversion: close to the source's.
    auto psnr = runShell("ffmpeg -v info -i " + quoted(kept) + " -i " + quoted(source) +
                         " -lavfi '[1:v]format=yuv420p[r];[0:v][r]psnr' -f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
    ASSERT_NE(psnr.out.find("average:"), std::string::npos) << psnr.out;
    EXPECT_GT(std::stod(psnr.out.substr(psnr.out.find(':') + 1)), 30.0) << psnr.out;

    // Untagged pictures stay untagged; settings naming colours tag them.
    const std::string untaggedSource = folder + "/untagged.mov";
    ASSERT_EQ(runShell("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 -c:v prores_ks "
                       "-pix_fmt yuv422p10le " + quoted(untaggedSource))
                  .status,
              0);
    const auto untagged = decodedPictures(untaggedSource, 4);
    ASSERT_EQ(untagged.size(), 4u);
    const std::string plain = folder + "/plain.mp4";
    ASSERT_EQ(write(plain, [&](Writer& writer) { return writer.makeVideoInput(h264Settings(320, 240, 25, 12, 0.5)); },
                    untagged, untagged.front().presentationTime),
              "");
    EXPECT_FALSE(probeVideo(plain).contains("color_primaries")) << probeVideo(plain).dump();
    const std::string tagged = folder + "/tagged.mp4";
    auto settings = h264Settings(320, 240, 25, 12, 0.5);
    settings.color = ColorProperties{std::string(colorPrimaries709), std::string(transferFunction709),
                                     std::string(yCbCrMatrix709)};
    ASSERT_EQ(write(tagged, [&](Writer& writer) { return writer.makeVideoInput(settings); }, untagged,
                    untagged.front().presentationTime),
              "");
    video = probeVideo(tagged);
    EXPECT_EQ(video.value("color_primaries", ""), "bt709");
    EXPECT_EQ(video.value("color_transfer", ""), "bt709");
    EXPECT_EQ(video.value("color_space", ""), "bt709");
}

// AAC carried over: the packets' bytes unchanged; the trimmed frames skipped when
// the packets say so, every frame played when they do not.
struct PassthroughCase {
    std::string source;
    bool withTrims;
};

class Passthrough : public WebMovie, public testing::WithParamInterface<PassthroughCase> {};

TEST_P(Passthrough, StoresThePacketsByteForByte) {
    const auto& given = GetParam();
    const StoredSound sound = storedSound(given.source, given.withTrims);
    ASSERT_FALSE(sound.packets.empty());
    const std::string path = folder + "/sound.mp4";
    ASSERT_EQ(write(path, [&](Writer& writer) { return writer.makePassthroughAudioInput(sound.hint); }, sound.packets,
                    MediaTime::zero()),
              "");
    const auto packets = soundPackets(path);
    EXPECT_EQ(packets.size(), sound.packets.size());
    EXPECT_TRUE(packets == soundPackets(given.source)) << "the packets' bytes changed";

    auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    const auto sourceStreams = probeStreams(given.source);
    const auto& sourceSound = *std::find_if(sourceStreams.begin(), sourceStreams.end(),
                                            [](const auto& s) { return s.value("codec_type", "") == "audio"; });
    EXPECT_EQ(streams[0].value("sample_rate", ""), sourceSound.value("sample_rate", ""));
    EXPECT_EQ(streams[0].value("channels", 0), sourceSound.value("channels", -1));
    const size_t channels = static_cast<size_t>(sourceSound.value("channels", 1));
    const auto decoded = decodeSound(path);
    if (given.withTrims) {
        // As the source plays: the same frames, the priming skipped, and as long.
        EXPECT_EQ(decoded, decodeSound(given.source));
        EXPECT_EQ(streams[0].value("duration_ts", int64_t{0}), sourceSound.value("duration_ts", int64_t{-1}));
    } else {
        EXPECT_EQ(decoded.size(), sound.packets.size() * 1024 * channels);
        EXPECT_EQ(probePackets(path, 0).front().pts, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, Passthrough,
                         testing::Values(PassthroughCase{primedSource, true}, PassthroughCase{primedSource, false},
                                         PassthroughCase{rotatedSource, true}),
                         [](const auto& test) {
                             return std::string(test.param.source == primedSource ? "Primed" : "Delayed") +
                                    (test.param.withTrims ? "WithTrims" : "Stripped");
                         });

TEST_F(WebMovie, ThePassthroughInputTakesOnlyAac) {
    std::string error;
    auto writer = createWriter(folder + "/x.mp4", FileType::mpeg4, error);
    ASSERT_TRUE(writer) << error;
    FormatDescription pcm;
    pcm.mediaType = MediaType::audio;
    pcm.subtype = audioFormatLinearPCM;
    EXPECT_FALSE(writer->canAddInput(writer->makePassthroughAudioInput(pcm)));
    // An AAC description with neither a cookie nor a rate says too little.
    FormatDescription bare;
    bare.mediaType = MediaType::audio;
    bare.subtype = audioFormatMPEG4AAC;
    EXPECT_FALSE(writer->canAddInput(writer->makePassthroughAudioInput(bare)));
    // The description's own rate and channel count stand in for a missing cookie.
    bare.extensions[std::string(extensionSampleRate)].value = 44100.0;
    bare.extensions[std::string(extensionChannelCount)].value = int64_t{2};
    EXPECT_TRUE(writer->canAddInput(writer->makePassthroughAudioInput(bare)));
}

// Decoded PCM of any rate and channel count, as interleaved floats, into the AAC
// that edit asks for.
struct PcmCase {
    int rate;
    int channels;
};

class PcmToAac : public WebMovie, public testing::WithParamInterface<PcmCase> {};

TEST_P(PcmToAac, BecomesStereoAacAt48kHz) {
    const auto& given = GetParam();
    const int64_t frames = given.rate * 2;  // two seconds
    auto format = std::make_shared<AudioStreamDescription>();
    format->sampleRate = given.rate;
    format->formatID = audioFormatLinearPCM;
    format->formatFlags = audioFlagIsFloat | audioFlagIsPacked;
    format->bytesPerFrame = format->bytesPerPacket = 4 * static_cast<uint32_t>(given.channels);
    format->framesPerPacket = 1;
    format->channelsPerFrame = static_cast<uint32_t>(given.channels);
    format->bitsPerChannel = 32;
    std::vector<SampleBuffer> samples;
    for (int64_t at = 0; at < frames; at += 4096) {
        const int64_t count = std::min<int64_t>(4096, frames - at);
        std::vector<float> tone(static_cast<size_t>(count * given.channels));
        for (int64_t i = 0; i < count; ++i)
            for (int c = 0; c < given.channels; ++c)
                tone[static_cast<size_t>(i * given.channels + c)] =
                    0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(at + i) / given.rate));
        SampleBuffer sample;
        sample.presentationTime = MediaTime::make(at, given.rate);
        sample.sampleCount = count;
        sample.audioFormat = format;
        auto bytes = std::make_shared<std::vector<uint8_t>>(tone.size() * 4);
        memcpy(bytes->data(), tone.data(), bytes->size());
        sample.data = bytes;
        samples.push_back(sample);
    }
    AudioSettings settings;
    settings.formatID = audioFormatMPEG4AAC;
    settings.sampleRate = 48000;
    settings.channels = 2;
    settings.encoderBitRate = 192000;
    const std::string path = folder + "/pcm.mp4";
    ASSERT_EQ(write(path, [&](Writer& writer) { return writer.makeAudioInput(settings); }, samples, MediaTime::zero()),
              "");
    const auto streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].value("codec_name", ""), "aac");
    EXPECT_EQ(streams[0].value("sample_rate", ""), "48000");
    EXPECT_EQ(streams[0].value("channels", 0), 2);
    // Two seconds, give or take the resampler's last few frames.
    EXPECT_NEAR(static_cast<double>(streams[0].value("duration_ts", int64_t{0})), 96000.0, 64.0);
    EXPECT_GE(decodeSound(path).size(), 96000u * 2);
    // The encoder was asked for 192 kb/s; the stream's rate lies near it.
    const double rate = std::stod(streams[0].value("bit_rate", "0"));
    EXPECT_GT(rate, 192000 * 0.7);
    EXPECT_LT(rate, 192000 * 1.3);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PcmToAac,
                         testing::Values(PcmCase{44100, 1}, PcmCase{96000, 6}, PcmCase{48000, 2}, PcmCase{22050, 2}),
                         [](const auto& test) {
                             return std::to_string(test.param.rate) + "Hz" + std::to_string(test.param.channels) + "ch";
                         });

}  // namespace
