#pragma once
// Ours (src/media/av/convert/rgb_to_yuv.cpp), on the calling thread alone, or in
// two bands of rows, the bottom one on a BandThread.
#include <cstdint>
#include <memory>

#include "band_thread.h"
#include "converter.h"
#include "targets.h"

namespace bench {

class OursConverter : public Converter {
public:
    // `threads` is 1 or 2; no output when rgbToYuv does not write the target.
    OursConverter(const Target& target, const uint8_t* pixels, int threads);
    void convert() override;

private:
    const uint8_t* pixels;
    std::unique_ptr<BandThread> helper;
};

}  // namespace bench
