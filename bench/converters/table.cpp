/*
 * Prints one line per cell in the order given, taking medians of the timings and the stored errors
 * as they are. It needs at least one finished round and cells grouped by target.
 */
#include "table.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace bench {

namespace {

// Takes a copy, so sorting leaves the cell's timings in round order. An even count averages the
// middle two: 1, 2, 4, 9 gives 3. An empty list would index out of bounds.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void printStats(const ErrorStats& stats, bool withBias) {
    std::printf(" %6.3f %7.4f", stats.max, stats.meanAbsolute);
    if (withBias) std::printf(" %+7.4f", stats.bias);
}

}  // namespace

void printTable(const std::vector<Cell>& cells) {
    std::printf("\nerrors in output code values against the double-precision reference; chroma (Cb and Cr)\n"
                "against the reference sited and filtered as the contender does, %d pixels from the edges\n\n",
                chromaBorder);
    // These widths mirror the row formats below and in printStats; change them together.
    std::printf("%-13s %-22s %7s %7s | %6s %7s %7s | %6s %7s | %6s\n", "target", "contender", "wall ms", "cpu ms",
                "Y max", "Y |e|", "Y bias", "C max", "C |e|", "A max");
    const Target* last = nullptr;
    for (const Cell& cell : cells) {
        // Pointers suffice here, as the cells of one target share its entry in the targets array.
        if (last && last != cell.target) std::printf("\n");
        last = cell.target;
        std::printf("%-13s %-22s %7.2f %7.2f |", cell.target->name, cell.contender->name.c_str(), median(cell.wall),
                    median(cell.cpu));
        // Such a cell was never measured, and its zero errors would read as a perfect result.
        if (!cell.converter->givesRequiredResult) {
            std::printf(" cannot give this result: %s\n", cell.converter->note.c_str());
            continue;
        }
        printStats(cell.accuracy.luma, true);
        std::printf(" |");
        printStats(cell.accuracy.chroma, false);
        std::printf(" |");
        if (cell.target->alpha)
            std::printf(" %6.3f", cell.accuracy.alpha.max);
        else
            std::printf(" %6s", "-");
        if (!cell.converter->note.empty()) std::printf("  (%s)", cell.converter->note.c_str());
        std::printf("\n");
    }
}

}  // namespace bench
