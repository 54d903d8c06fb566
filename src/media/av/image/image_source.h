#pragma once
// The picture the image engine renders from, as an AVFrame that refers to the
// caller's memory: the decoder's own frame, or a described '420v' / 'x420' buffer.
#include <string>

#include "media/av/base/handles.h"
#include "media/writer.h"

namespace media::av {

// A new reference to the source's pixels with every colour tag the picture states
// (a described buffer's from its attachments, video range), or nullptr with the
// reason in error. Nothing is copied; the frame keeps the source's memory alive.
Frame imageSource(const PixelBuffer& source, std::string& error);

// The decoder's frame behind a buffer, or nullptr when it has none.
const AVFrame* decodedFrame(const PixelBuffer& buffer);

}  // namespace media::av
