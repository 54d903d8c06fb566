#pragma once
// Whether a web browser plays a picture as stored, and why not: a judgement on the
// picture format alone (size, rate, rotation and sound play no part).
#include <string>
#include <vector>

#include "isobmff/picture_facts.h"

// The codec names a browser decodes, in their fixed order. ProRes and Dolby Vision
// stand here so that they are refused by their own reasons, not as unknown codecs.
const std::vector<std::string>& browserCodecs();

// The reasons a browser cannot play the picture, in rule order; empty when it plays.
std::vector<std::string> browserReasons(const PictureFacts& facts);

// The picture needs HDR handling: a transfer other than "sdr", or Dolby Vision.
bool isHDR(const PictureFacts& facts);
