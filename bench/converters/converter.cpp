/*
 * Allocates a frame in two steps, structure then planes, and the owning pointer frees the
 * structure if the planes fail.
 */
#include "converter.h"

#include "picture.h"

namespace bench {

Frame makeOutput(AVPixelFormat format) {
    Frame frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 64) < 0) return nullptr;
    return frame;
}

}  // namespace bench
