// How edit's tone map follows an HDR movie's light over time, read back with
// ffmpeg: a trim maps each picture as the edit of the whole movie maps the same
// picture (the pictures before the trim lead the light up to it), and a scene
// settles in the same time at any frame rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <vector>

#include "edit/editing.h"
#include "support/hdr_signal.h"

namespace {


constexpr double referenceWhite = 203;  // cd/m²

enum class Transfer { pq, hlg };

// A grey scene: a ramp across the picture from the mid-tones up to twice
// reference white, and a highlight over a tenth of it whose light (cd/m²) at each
// second is given.
struct Scene {
    Transfer transfer;
    int width = 320, height = 180;
    std::string rate;  // pictures a second, as ffmpeg reads it
    int pictures;
    std::function<double(double seconds)> highlight;
};

// The scene as a 10-bit movie coded without loss, a key frame every half second.
std::string makeMovie(const Scene& scene, const std::string& path) {
    const double rate = std::stod(scene.rate);
    const auto code = [&](double nits) {
        const double signal = scene.transfer == Transfer::pq ? pqSignal(nits) : hlgSignal(nits);
        return static_cast<uint16_t>(64 + std::lround(signal * 876));
    };
    std::string raw;
    const auto put = [&](uint16_t value) { raw.push_back(static_cast<char>(value & 0xff)), raw.push_back(static_cast<char>(value >> 8)); };
    for (int picture = 0; picture < scene.pictures; ++picture) {
        const uint16_t highlight = code(scene.highlight(picture / rate));
        for (int y = 0; y < scene.height; ++y)
            for (int x = 0; x < scene.width; ++x)
                put(y < scene.height / 10 ? highlight : code(referenceWhite * (0.02 + 1.98 * x / (scene.width - 1))));
        for (int plane = 0; plane < 2; ++plane)
            for (int i = 0; i < scene.width * scene.height / 4; ++i) put(512);
    }
    std::ofstream(path + ".yuv", std::ios::binary) << raw;
    const std::string transfer = scene.transfer == Transfer::pq ? "smpte2084" : "arib-std-b67";
    const RunResult made = runShell(
        "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p10le -s " + std::to_string(scene.width) + "x" +
        std::to_string(scene.height) + " -r " + scene.rate + " -i " + shellQuoted(path + ".yuv") +
        " -c:v libx264 -qp 0 -g " + std::to_string(static_cast<int>(rate / 2)) +
        " -color_primaries bt2020 -color_trc " + transfer + " -colorspace bt2020nc " + shellQuoted(path));
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
}

double meanAbsoluteDifference(const std::string& a, const std::string& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int{static_cast<uint8_t>(a[i])} - int{static_cast<uint8_t>(b[i])});
    return sum / static_cast<double>(a.size());
}

double meanOf(const std::string& picture) {
    double sum = 0;
    for (uint8_t value : picture) sum += value;
    return sum / static_cast<double>(picture.size());
}

struct TrimCase {
    std::string name;
    Transfer transfer;
    std::string start;  // seconds
    int skipped;        // pictures before it, at 30 a second
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimMapsLight : public testing::TestWithParam<TrimCase> {};

// A highlight that fades from 1,000 to 250 cd/m² over three seconds: the light the
// tone map follows keeps moving, so a trim that starts its following afresh maps
// its first pictures brighter than the whole edit does.
TEST_P(TrimMapsLight, AsTheWholeMovieDoes) {
    const auto& c = GetParam();
    const std::string dir = makeTempDir();
    const Scene scene{c.transfer, 320, 180, "30", 90, [](double t) { return 1000 * std::exp2(-2 * t / 3); }};
    const std::string source = makeMovie(scene, dir + "/fading.mp4");
    ASSERT_EQ(edit({source, dir + "/whole.mp4"}).run.status, 0);
    ASSERT_EQ(edit({source, dir + "/trimmed.mp4", "--start", c.start}).run.status, 0);
    const auto whole = lumaPictures(dir + "/whole.mp4", scene.width, scene.height);
    const auto trimmed = lumaPictures(dir + "/trimmed.mp4", scene.width, scene.height);
    ASSERT_EQ(whole.size(), 90u);
    ASSERT_EQ(trimmed.size(), static_cast<size_t>(90 - c.skipped));
    for (size_t picture = 0; picture < trimmed.size(); ++picture)
        EXPECT_LT(meanAbsoluteDifference(trimmed[picture], whole[picture + c.skipped]), 0.5)
            << "the picture at " << static_cast<double>(picture + c.skipped) / 30 << " s";
}

INSTANTIATE_TEST_SUITE_P(Table, TrimMapsLight, testing::Values(
    TrimCase{"pq_from_one_second", Transfer::pq, "1", 30},
    TrimCase{"hlg_from_one_second", Transfer::hlg, "1", 30},
    // Within the first half second: the key frame before the start is the movie's
    // first picture, and the lead-in starts there.
    TrimCase{"pq_from_a_third_of_a_second", Transfer::pq, "0.3333", 10},
    // Two seconds in: the key frame before the start leaves less lead-in than the
    // light needs to settle, so decoding starts earlier.
    TrimCase{"hlg_from_two_seconds", Transfer::hlg, "2", 60}),
    [](const auto& row) { return row.param.name; });

// The time after a cut at which a picture's mean luma has come within a code of
// where the scene settles, interpolated between pictures.
double settlingTime(const std::vector<double>& means, double rate, double cut) {
    const double settled = means.back();
    double previous = NAN;
    for (size_t picture = 0; picture < means.size(); ++picture) {
        const double t = static_cast<double>(picture) / rate;
        const double off = std::abs(means[picture] - settled);
        if (t >= cut && off <= 1) {
            if (std::isnan(previous) || previous <= 1) return t - cut;
            // Between the previous picture and this one.
            return t - cut - (1 - off) / (previous - off) / rate;
        }
        if (t >= cut) previous = off;
    }
    return NAN;
}

// A cut from a dim scene (its highlight at twice reference white) to a bright
// one (six times) less than two octaves apart, which the light follows rather than
// jumps to: the mapped pictures settle in the same time at 24 and at 60 pictures
// a second.
TEST(HdrScene, SettlesInTheSameTimeAtAnyRate) {
    const std::string dir = makeTempDir();
    std::vector<double> times;
    for (const std::string rate : {"24", "60"}) {
        const double perSecond = std::stod(rate);
        const Scene scene{Transfer::pq, 320, 180, rate, static_cast<int>(2.5 * perSecond),
                          [](double t) { return (t < 1 ? 2 : 6) * referenceWhite; }};
        const std::string source = makeMovie(scene, dir + "/cut" + rate + ".mp4");
        const std::string output = dir + "/cut" + rate + ".out.mp4";
        ASSERT_EQ(edit({source, output}).run.status, 0);
        std::vector<double> means;
        for (const auto& picture : lumaPictures(output, scene.width, scene.height)) means.push_back(meanOf(picture));
        ASSERT_EQ(means.size(), static_cast<size_t>(scene.pictures));
        // The cut must move the picture well beyond the coding noise.
        ASSERT_GT(std::abs(means[static_cast<size_t>(perSecond)] - means.back()), 3) << rate;
        times.push_back(settlingTime(means, perSecond, 1.0));
        ASSERT_FALSE(std::isnan(times.back())) << rate;
    }
    EXPECT_NEAR(times[0], times[1], 1.0 / 60) << "24: " << times[0] << " s, 60: " << times[1] << " s";
}

}  // namespace
