// Light levels the stream states in its sample entry ('clli', 'mdcv') reach every
// decoded picture that states none of its own; a picture's own statement stays.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "media/asset.h"
#include "media/image.h"
#include "media/module.h"
#include "reading.h"
#include "support/run.h"

using namespace media;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be32(const Bytes& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}
void putBe32(Bytes& bytes, size_t at, uint32_t value) {
    for (int shift = 24, index = 0; shift >= 0; shift -= 8, ++index)
        bytes[at + index] = static_cast<uint8_t>(value >> shift);
}

// The offset of the first child box of type inside [from, to), or 0.
size_t child(const Bytes& bytes, size_t from, size_t to, const char* type) {
    for (size_t at = from; at + 8 <= to;) {
        const uint32_t size = be32(bytes, at);
        if (size < 8 || at + size > to) return 0;
        if (std::equal(type, type + 4, bytes.begin() + static_cast<long>(at) + 4)) return at;
        at += size;
    }
    return 0;
}

// Appends extra boxes to the first sample entry of a movie whose movie box comes
// after its media (so no chunk offset moves), growing every box around it.
bool addToSampleEntry(Bytes& movie, const Bytes& extra) {
    std::vector<size_t> path;
    size_t at = child(movie, 0, movie.size(), "moov");
    if (!at) return false;
    path.push_back(at);
    for (const char* type : {"trak", "mdia", "minf", "stbl", "stsd"}) {
        at = child(movie, at + 8, at + be32(movie, at), type);
        if (!at) return false;
        path.push_back(at);
    }
    const size_t entry = at + 16;  // after the stsd's version, flags and entry count
    path.push_back(entry);
    const size_t end = entry + be32(movie, entry);
    if (end > movie.size()) return false;
    for (size_t box : path) putBe32(movie, box, be32(movie, box) + static_cast<uint32_t>(extra.size()));
    movie.insert(movie.begin() + static_cast<long>(end), extra.begin(), extra.end());
    return true;
}

Bytes lightBoxes() {
    Bytes boxes = {0, 0, 0, 12, 'c', 'l', 'l', 'i', 0x03, 0xE8, 0x01, 0x90};  // 1000 and 400 cd/m²
    const Bytes mastering = {0, 0, 0, 32, 'm', 'd', 'c', 'v', 0x8A, 0x48, 0x39, 0x08, 0x21, 0x34, 0x9B, 0xAA,
                             0x19, 0x96, 0x08, 0xFC, 0x3D, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0, 0, 0, 0x32};
    boxes.insert(boxes.end(), mastering.begin(), mastering.end());
    return boxes;
}

std::string withLightBoxes(const std::string& source) {
    std::ifstream in(source, std::ios::binary);
    Bytes movie(std::istreambuf_iterator<char>(in), {});
    if (!addToSampleEntry(movie, lightBoxes())) return {};
    const std::string path = source + ".light.mp4";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()),
                                                static_cast<std::streamsize>(movie.size()));
    return path;
}

struct LightLevel {
    bool stated = false;
    unsigned maximum = 0, average = 0;
    bool mastering = false;
};

std::vector<LightLevel> lightLevels(const std::string& path) {
    using Function = bool (*)(const PixelBuffer&, unsigned&, unsigned&, bool&);
    std::string error;
    auto inspect = reinterpret_cast<Function>(moduleFunction("kestrumDecodedPictureLightLevel", error));
    EXPECT_TRUE(inspect) << error;
    Asset asset(path);
    auto reader = createReader(asset, error);
    EXPECT_TRUE(reader) << error;
    std::vector<LightLevel> levels;
    if (!inspect || !reader) return levels;
    auto output = reader->makePictureOutput(asset.tracks(MediaType::video).value->front(), {});
    reader->addOutput(output);
    EXPECT_TRUE(reader->startReading());
    while (auto sample = output->copyNextSampleBuffer()) {
        LightLevel level;
        level.stated = inspect(*sample->imageBuffer, level.maximum, level.average, level.mastering);
        levels.push_back(level);
    }
    return levels;
}

TEST(LightLevel, OfTheStreamGoesOntoPicturesThatStateNone) {
    const std::string plain = makeTempDir() + "/plain.mp4";
    ASSERT_TRUE(makeMovie("-f lavfi -i testsrc2=s=64x64:r=30:d=0.3 -c:v libx264 " + plain));
    const std::string light = withLightBoxes(plain);
    ASSERT_FALSE(light.empty());
    // ffprobe finds the boxes.
    const auto probe = runShell("ffprobe -v error -show_streams " + light).out;
    ASSERT_NE(probe.find("max_content=1000"), std::string::npos) << probe;

    const auto levels = lightLevels(light);
    ASSERT_EQ(levels.size(), 9u);
    for (const LightLevel& level : levels) {
        EXPECT_TRUE(level.stated);
        EXPECT_EQ(level.maximum, 1000u);
        EXPECT_EQ(level.average, 400u);
        EXPECT_TRUE(level.mastering);
    }
    for (const LightLevel& level : lightLevels(plain)) EXPECT_FALSE(level.stated);
}

TEST(LightLevel, OfAPictureItselfStays) {
    const std::string own = makeTempDir() + "/own.mp4";
    ASSERT_TRUE(makeMovie("-f lavfi -i testsrc2=s=64x64:r=30:d=0.3 -c:v libx265 -x265-params "
                          "max-cll=500,200:log-level=none -tag:v hvc1 -pix_fmt yuv420p10le " + own));
    const std::string light = withLightBoxes(own);
    ASSERT_FALSE(light.empty());
    const auto levels = lightLevels(light);
    ASSERT_EQ(levels.size(), 9u);
    for (const LightLevel& level : levels) {
        EXPECT_TRUE(level.stated);
        EXPECT_EQ(level.maximum, 500u);
        EXPECT_EQ(level.average, 200u);
        // The picture states no mastering display: the stream's goes on.
        EXPECT_TRUE(level.mastering);
    }
}

// What the picture engine takes as a decoded picture's own headroom: its
// content light level in units of reference white (203 cd/m²), the peak the tone
// map brings down to reference white; 0 when the picture states none.
std::vector<float> contentHeadrooms(const std::string& path) {
    std::string error;
    auto engine = createImageEngine(error);
    EXPECT_TRUE(engine) << error;
    Asset asset(path);
    auto reader = createReader(asset, error);
    EXPECT_TRUE(reader) << error;
    std::vector<float> headrooms;
    if (!engine || !reader) return headrooms;
    auto output = reader->makePictureOutput(asset.tracks(MediaType::video).value->front(), {});
    reader->addOutput(output);
    EXPECT_TRUE(reader->startReading());
    while (auto sample = output->copyNextSampleBuffer())
        headrooms.push_back(engine->contentHeadroom(*sample->imageBuffer));
    return headrooms;
}

TEST(LightLevel, SetsThePicturesHeadroomInUnitsOfReferenceWhite) {
    const std::string dir = makeTempDir();
    const std::string plain = dir + "/plain.mp4", own = dir + "/own.mp4";
    ASSERT_TRUE(makeMovie("-f lavfi -i testsrc2=s=64x64:r=30:d=0.3 -c:v libx264 " + plain));
    ASSERT_TRUE(makeMovie("-f lavfi -i testsrc2=s=64x64:r=30:d=0.3 -c:v libx265 -x265-params "
                          "max-cll=500,200:log-level=none -tag:v hvc1 -pix_fmt yuv420p10le " + own));
    struct Case {
        std::string movie;
        float headroom;
    };
    // The stream's 'clli' of 1000 cd/m²; a picture's own 500, which stays; none.
    for (const Case& c : {Case{withLightBoxes(plain), 1000.0f / 203.0f}, Case{withLightBoxes(own), 500.0f / 203.0f},
                          Case{plain, 0.0f}}) {
        ASSERT_FALSE(c.movie.empty());
        const auto headrooms = contentHeadrooms(c.movie);
        ASSERT_EQ(headrooms.size(), 9u) << c.movie;
        for (float headroom : headrooms) EXPECT_FLOAT_EQ(headroom, c.headroom) << c.movie;
    }
}

}  // namespace
