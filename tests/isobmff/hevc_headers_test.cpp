// The HEVC parameter-set readers on what x265 writes: the transfer
// characteristics of a movie's VUI found through the whole sequence parameter set
// (probe takes them when a movie has no colour box), under VUI fields before them
// that x265 writes on request, and the layers a video parameter set declares.
#include <gtest/gtest.h>

#include "isobmff/hevc_headers.h"
#include "isobmff/parameter_sets.h"
#include "scratch_files.h"

namespace {

// The payload of the first hvcC box in a file.
std::vector<uint8_t> hvcCOf(const std::vector<uint8_t>& file) {
    const std::string type = "hvcC";
    const auto at = std::search(file.begin(), file.end(), type.begin(), type.end());
    if (at == file.end() || at - file.begin() < 4) return {};
    const size_t start = static_cast<size_t>(at - file.begin()) - 4;
    const size_t size = be(file, static_cast<int64_t>(start), 4);
    if (size < 8 || start + size > file.size()) return {};
    return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(start + 8),
                                file.begin() + static_cast<std::ptrdiff_t>(start + size));
}

struct TransferCase {
    const char* trc;
    int code;
    const char* x265;     // VUI fields x265 writes before the colours, or timing after them
    const char* picture;  // ffmpeg's options for the pictures: an extended aspect ratio
};

TEST(HevcHeaders, TransferOfX265sSequenceParameterSets) {
    const ScratchDir dir;
    for (const TransferCase& c :
         {TransferCase{"bt709", 1, "log-level=none", ""},
          TransferCase{"smpte2084", 16, "log-level=none:overscan=show:chromaloc=2", "-vf setsar=40/33"},
          TransferCase{"arib-std-b67", 18, "log-level=none:display-window=2,2,2,2", ""},
          TransferCase{"smpte2084", 16, "log-level=none:scaling-list=default", "-vf setsar=4/3"}}) {
        const std::string movie = dir.file(std::string("x265-") + c.trc + ".mp4");
        const auto r = runShell(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3 ") +
                                "-c:v libx265 -pix_fmt yuv420p10le -color_primaries bt2020 -colorspace bt2020nc "
                                "-color_trc " + c.trc + " -x265-params " + c.x265 + " " + c.picture + " '" + movie +
                                "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> hvcC = hvcCOf(readFile(movie));
        ASSERT_FALSE(hvcC.empty());
        EXPECT_EQ(hvcCTransfer(hvcC), c.code) << c.x265;
        EXPECT_FALSE(hevc::hvcCDeclaresAlphaLayer(hvcC));
    }
}

}  // namespace
