#pragma once
// A sound file's cover is one picture of a still-image codec stored beside the
// sound, as an .m4a keeps its artwork. It is no movie to edit, while a movie of one
// H.264 picture with its sound is one: what tells them apart is the codec.
#include "format_description.h"

// Whether the entry codes still images: JPEG ('jpeg'), PNG ('png '), or MPEG-4
// visual whose decoder configuration names JPEG or PNG.
bool isStillImageEntry(const media::FormatDescription& picture);
