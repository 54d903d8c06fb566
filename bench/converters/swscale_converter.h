#pragma once
// swscale, set up as src/media/av/convert/picture_converter.cpp sets it up.
#include <cstdint>
#include <memory>

#include "converter.h"
#include "targets.h"

struct SwsContext;

namespace bench {

struct SwsFree {
    void operator()(SwsContext* context) const;
};

class SwscaleConverter : public Converter {
public:
    SwscaleConverter(const Target& target, const uint8_t* pixels);
    void convert() override;

private:
    const uint8_t* pixels;
    std::unique_ptr<SwsContext, SwsFree> scaler;
};

}  // namespace bench
