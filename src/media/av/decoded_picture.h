#pragma once
// The decoded frame behind a picture the reader hands over: the decoder's own
// reference, colour tags and side data included.
#include "media/av/handles.h"
#include "media/writer.h"

namespace media::av {

struct DecodedPicture : media::NativeObject {
    Frame frame;
};

}  // namespace media::av
