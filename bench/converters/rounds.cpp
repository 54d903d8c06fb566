/*
 * Times whole batches rather than single pictures, so clock reads weigh little, and stores the
 * mean per picture. Each round adds one entry to both lists of a cell.
 */
#include "rounds.h"

#include <cstddef>
#include <ctime>

namespace bench {

namespace {

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace

void runRounds(std::vector<Cell>& cells, int rounds, int pictures) {
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < cells.size(); ++k) {
            // With 4 cells, round 1 runs 1, 2, 3, 0. An empty list never reaches the modulo.
            Cell& cell = cells[(k + static_cast<size_t>(round)) % cells.size()];
            const double wallStart = seconds(CLOCK_MONOTONIC), cpuStart = seconds(CLOCK_PROCESS_CPUTIME_ID);
            for (int n = 0; n < pictures; ++n) cell.converter->convert();
            cell.wall.push_back((seconds(CLOCK_MONOTONIC) - wallStart) * 1000.0 / pictures);
            cell.cpu.push_back((seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) * 1000.0 / pictures);
        }
    }
}

}  // namespace bench
