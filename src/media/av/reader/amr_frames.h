#pragma once
// AMR speech as movies store it: a sample may hold many 20 ms frames back to back
// (phones write 50 of them, a second, to a sample), while FFmpeg's AMR decoders
// decode only the first frame of each packet they are given. Each frame begins with
// a header byte whose frame type gives the frame's size (the storage format of
// RFC 4867, section 5), so a sample splits into its frames without decoding.
#include <cstdint>
#include <vector>

#include "media/av/base/handles.h"

namespace media::av {

// Whether the codec is AMR narrow- or wide-band.
bool isAmr(AVCodecID codec);

// The packet split into one packet per frame, each timed 20 ms after the one
// before (at the stream's time base), with the packet's other fields. Just the
// packet itself when it holds one frame, or its bytes do not split into whole
// frames: the decoder then judges them as they are.
std::vector<Packet> amrFrames(Packet packet, AVCodecID codec, int sampleRate, AVRational timeBase);

}  // namespace media::av
