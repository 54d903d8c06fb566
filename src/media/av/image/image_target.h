#pragma once
// The '420v' buffer the image engine renders into: its planes checked against its
// size, filled from a rendered yuv420p picture and tagged BT.709.
#include <string>

#include "media/av/base/handles.h"
#include "media/writer.h"

namespace media::av {

// Whether target is a '420v' buffer whose two planes hold its width × height.
bool imageTargetFits(const PixelBuffer& target, std::string& error);

// Copies rendered (yuv420p of the target's size) into target's luma plane and
// interleaved chroma plane, held to video range, then tags target BT.709.
void fillImageTarget(const AVFrame& rendered, PixelBuffer& target);

// Tags target BT.709 (primaries, transfer and matrix).
void tagImageTarget(PixelBuffer& target);

}  // namespace media::av
