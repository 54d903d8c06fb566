#pragma once
// The results table: per cell the median wall-clock and CPU milliseconds a
// picture over the rounds, then the errors against the reference.
#include <vector>

#include "cell.h"

namespace bench {

void printTable(const std::vector<Cell>& cells);

}  // namespace bench
