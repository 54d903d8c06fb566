#pragma once
// libyuv: RGB in, BT.601 only and 8 bits only. It is timed with the nearest
// functions it has, for its speed alone, into 8-bit planes.
#include <cstdint>

#include "converter.h"
#include "targets.h"

namespace bench {

class LibyuvConverter : public Converter {
public:
    LibyuvConverter(const Target& target, const uint8_t* pixels);
    void convert() override;

private:
    Target target;
    const uint8_t* pixels;
};

}  // namespace bench
