#pragma once
// The timing: round by round, every cell converts `pictures` pictures, starting
// one cell further each round so that no contender always runs after the same one.
#include <vector>

#include "cell.h"

namespace bench {

// Appends one wall-clock and one CPU-time figure per round to every cell.
void runRounds(std::vector<Cell>& cells, int rounds, int pictures);

}  // namespace bench
