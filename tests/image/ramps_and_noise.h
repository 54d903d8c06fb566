#pragma once
// A yuv420p16 picture for the tone mapper's own tests: ramps of luma under each
// chroma pair along the top half's rows, and below them noise over the whole code
// range, in every 16-bit code's place. It reaches every part of the map: black,
// the HLG and PQ curves' whole range, light above the knee and above the peak,
// colours far outside BT.709.
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Picture = std::unique_ptr<AVFrame, FrameFree>;

// nullptr when there is no memory for it.
Picture rampsAndNoise(int width, int height);
