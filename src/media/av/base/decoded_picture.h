#pragma once
// A decoded picture as the reader hands it on: the decoder's own frame behind a
// sample or pixel buffer, so the writer can take it without copying.
#include "media/av/base/handles.h"
#include "media/writer.h"

namespace media::av {

struct DecodedPicture : media::NativeObject {
    Frame frame;
};

}  // namespace media::av
