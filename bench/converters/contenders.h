#pragma once
// The contenders in the order of the table: each a name and how to set it up for
// one target.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "converter.h"
#include "targets.h"

namespace bench {

struct Contender {
    std::string name;
    // Null when the contender does not take part for this target.
    std::function<std::unique_ptr<Converter>(const Target&, const uint8_t* pixels)> make;
};

std::vector<Contender> contenders();

}  // namespace bench
