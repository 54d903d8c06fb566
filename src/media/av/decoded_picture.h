#pragma once
// The decoder's own picture behind a PixelBuffer handed on by the reader: any pixel
// format, with its colour tags and side data.
#include "media/av/handles.h"
#include "media/writer.h"

namespace media::av {

struct DecodedPicture : media::NativeObject {
    Frame frame;
};

}  // namespace media::av
