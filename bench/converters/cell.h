#pragma once
// One contender set up for one target: a row of the table, with its timings and
// the accuracy of its first conversion.
#include <memory>
#include <vector>

#include "accuracy.h"
#include "contenders.h"
#include "converter.h"
#include "targets.h"

namespace bench {

struct Cell {
    const Target* target;
    const Contender* contender;
    std::unique_ptr<Converter> converter;
    std::vector<double> wall, cpu;  // milliseconds a picture, one per round
    Accuracy accuracy;
};

}  // namespace bench
