#pragma once
// Ours (src/media/av/convert/rgb_to_yuv.cpp), on the calling thread alone, or in
// two bands of rows on a pool of two threads (the picture engine's BandPool), as
// a pipeline's would be: started once, woken for each picture.
#include <cstdint>
#include <memory>

#include "converter.h"
#include "media/av/base/band_pool.h"
#include "targets.h"

namespace bench {

class OursConverter : public Converter {
public:
    // `threads` is 1 or 2; no output when rgbToYuv does not write the target.
    OursConverter(const Target& target, const uint8_t* pixels, int threads);
    void convert() override;

private:
    const uint8_t* pixels;
    std::unique_ptr<media::av::BandPool> pool;
};

}  // namespace bench
