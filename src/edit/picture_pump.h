#pragma once
// edit's picture pump: every decoded picture of the range from the reader to the
// H.264 input, through the image engine when the plan tone-maps or rescales, with
// the frame count and the progress lines. Pictures the reader gives from before
// the range only lead the tone map's light up to it.
#include <cstdint>
#include <latch>
#include <memory>

#include "edit/range.h"
#include "edit/timeline.h"
#include "media/image.h"
#include "media/reader.h"
#include "media/writer.h"

struct PicturePump {
    std::shared_ptr<media::TrackOutput> output;
    std::shared_ptr<media::WriterInput> input;
    std::shared_ptr<media::PixelBufferAdaptor> adaptor;  // none: pictures go to the encoder as decoded
    media::ImageEngine* engine = nullptr;                // with the adaptor
    media::RenderRequest request;                        // its headroom is the default one
    int64_t width = 0, height = 0;                       // the output's size, with the engine
    media::Writer* writer = nullptr;
    Timeline* timeline = nullptr;
    std::latch* done = nullptr;
    Progress progress{0, 1};
    int64_t frames = 0;
    bool saidWhereItStarts = false;  // the timeline has this stream's first picture

    // The block the picture input calls whenever it can take more: appends until the
    // input is not ready or the pictures run out (then the input is finished and the
    // pump leaves done, once).
    void operator()();

private:
    void appendThroughEngine(const media::PixelBuffer& picture, media::MediaTime pts);
    void followLight(const media::PixelBuffer& picture, media::MediaTime pts);
};
