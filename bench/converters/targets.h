#pragma once
// The planar YCbCr layouts the encoders take, each a row of the table.
extern "C" {
#include <libavutil/pixfmt.h>
}

namespace bench {

struct Target {
    const char* name;
    AVPixelFormat format;
    int depth;
    int log2ChromaWidth;
    int log2ChromaHeight;
    bool alpha;
};

inline constexpr Target targets[] = {
    {"yuv422p10le", AV_PIX_FMT_YUV422P10LE, 10, 1, 0, false},
    {"yuva444p10le", AV_PIX_FMT_YUVA444P10LE, 10, 0, 0, true},
    {"yuv420p10le", AV_PIX_FMT_YUV420P10LE, 10, 1, 1, false},
    {"yuv420p", AV_PIX_FMT_YUV420P, 8, 1, 1, false},
};

}  // namespace bench
