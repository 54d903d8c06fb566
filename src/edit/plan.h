#pragma once
// What edit's output picture will be (size, tone mapping, rate control) and the
// H.264 settings that make it play in browsers; pure arithmetic on the source's
// facts and the options.
#include <cstdint>
#include <string>
#include <variant>

#include "edit/options.h"
#include "isobmff/picture_facts.h"
#include "geometry.h"
#include "media/image.h"
#include "media/reader.h"
#include "media/writer.h"

struct OutputPlan {
    bool toneMap = false;
    int64_t width = 0;   // even, at least 2
    int64_t height = 0;  // even, at least 2
    bool rescale = false;
    double frameRate = 30;
    double keyFrameSpacing = 0.5;   // seconds
    double bitRate = 0;             // bits per second
    int64_t keyFrameInterval = 1;   // frames
    double keyFrameIntervalDuration = 0;  // seconds
};

// The plan, or the message to end with when the source's size cannot be planned
// for (not finite, or too large for a picture).
std::variant<OutputPlan, std::string> planOutput(const PictureFacts& facts, media::Size natural, float fps,
                                                 const EditOptions& options);

// "none", "dolby-vision" (a Dolby Vision picture whose transfer reads SDR), or the
// transfer ("pq", "hlg").
std::string toneMapLabel(const OutputPlan& plan, const PictureFacts& facts);

// The headroom assumed for a picture that does not state its own: PQ's 10,000 and
// HLG's 1,000 cd/m² peaks over reference white (203 cd/m²).
float defaultHeadroom(const PictureFacts& facts);

// The H.264 input's settings: High profile, no frame reordering, the plan's rate
// control, BT.709 tags when the pictures are tone-mapped or rescaled.
media::VideoSettings pictureSettings(const OutputPlan& plan);

// The source's display matrix for the output's picture: the same rotation, with
// the translation (which places the rotated picture in view) moved as the picture
// is scaled from natural to the plan's size. Unchanged when the size is kept.
media::AffineTransform outputTransform(const OutputPlan& plan, const media::AffineTransform& source,
                                       media::Size natural);

// What edit reads of the source's picture: 10-bit pictures for a tone map, 8-bit
// otherwise; for a tone map also the pictures that lead up to a trim, so that its
// first pictures are mapped from light that has settled as in the whole movie.
media::PictureOutputSettings pictureOutputSettings(const OutputPlan& plan);

// What the image engine does to each picture: the tone map from the picture's
// transfer with the default headroom, and the Lanczos factors that take the stored
// size to the output size (vertical = scale, horizontal = scale × aspect ratio).
media::RenderRequest renderRequest(const OutputPlan& plan, const PictureFacts& facts, media::Size natural);
