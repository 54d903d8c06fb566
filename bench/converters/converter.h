#pragma once
// What every contender is to the bench: set up once per target, then converting
// the picture into its own output frame as often as asked.
#include <memory>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "chroma_filters.h"

namespace bench {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// A picture-sized frame of `format`, or null when it cannot be had.
Frame makeOutput(AVPixelFormat format);

class Converter {
public:
    virtual ~Converter() = default;
    virtual void convert() = 0;
    Frame output;  // null when the contender could not be set up
    ChromaModel chroma;
    bool givesRequiredResult = true;
    std::string note;
};

}  // namespace bench
