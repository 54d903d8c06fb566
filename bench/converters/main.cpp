// Speed and accuracy of the ways from a host's 8-bit RGBA picture to the planar
// YCbCr layouts the encoders take: swscale as the writer sets it up, zimg, libyuv
// and our own rgbToYuv, timed in alternating rounds on one 1080p picture.
//
// Every contender converts the same picture (smooth gradients, camera-like noise,
// hard-edged shapes, straight alpha) with the BT.709 matrix from full-range RGB
// into video-range YCbCr. Each round times 20 conversions of every contender and
// target, in an order that rotates from round to round; the table gives the
// medians over the rounds, wall clock and the process's CPU time per picture
// (which counts both threads of a two-band run). The accuracy columns compare one
// conversion with a double-precision reference in output code values: luma
// exactly; chroma against the same reference filtered the way the contender sites
// and filters its chroma, away from the picture's edges, where each library
// treats its border in its own way.
//
// Each of those parts has its file beside this one; this one runs them in order.
//
//   cmake --build build --target bench_converters && build/bench_converters [rounds] [pictures]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "accuracy.h"
#include "cell.h"
#include "contenders.h"
#include "load_average.h"
#include "picture.h"
#include "reference.h"
#include "rounds.h"
#include "table.h"
#include "targets.h"

using namespace bench;

namespace {

// Sets up every contender for every target and checks one conversion of each
// before timing; contenders that cannot be set up are said so and left out.
std::vector<Cell> setUpCells(const std::vector<Contender>& contenders, const std::vector<uint8_t>& pixels,
                             const Reference& reference) {
    std::vector<Cell> cells;
    for (const Target& target : targets)
        for (const Contender& contender : contenders) {
            Cell cell{&target, &contender, contender.make(target, pixels.data()), {}, {}, {}};
            if (!cell.converter) continue;  // not a contender for this target
            if (!cell.converter->output) {
                std::printf("%-13s %-22s cannot be set up\n", target.name, contender.name.c_str());
                continue;
            }
            cell.converter->convert();
            if (cell.converter->givesRequiredResult)
                cell.accuracy = measure(*cell.converter->output, target, pixels, reference, cell.converter->chroma);
            cells.push_back(std::move(cell));
        }
    return cells;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int pictures = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    const std::vector<uint8_t> pixels = makePicture();
    const Reference reference = makeReference(pixels);
    const std::vector<Contender> everyContender = contenders();

    std::printf("1920x1080 RGBA (8-bit full range, straight alpha) to BT.709 video range; %d rounds of %d "
                "pictures, contenders alternating\n",
                rounds, pictures);
    std::printf("load average at start: %s\n", loadAverage().c_str());

    std::vector<Cell> cells = setUpCells(everyContender, pixels, reference);
    runRounds(cells, rounds, pictures);
    printTable(cells);
    std::printf("\nload average at end: %s\n", loadAverage().c_str());
    return 0;
}
