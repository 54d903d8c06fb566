#pragma once
// The frame pump: moves each picture from the frame ring into the writer's video
// input, on a serial thread of its own that the input wakes whenever it can take
// more, as the sound pump is woken.
#include <cstdint>
#include <latch>
#include <memory>
#include <string_view>

#include "encode/frame_ring.h"
#include "encode/options.h"
#include "media/writer.h"

// How the pictures ended: how many went in, and the slot that ended them.
struct PicturesEnd {
    int64_t count = 0;
    SlotFill last;
};

// Feeds the ring's pictures to video through adaptor from a serial thread
// labelled "video", until a slot holds less than a picture; then records how they
// ended in end and counts ended down, exactly once. Returns at once. The input is
// left unfinished: what the end means is the caller's to decide. A picture the
// input refuses, or a writer that failed, ends the process.
void pumpPictures(std::shared_ptr<media::Writer> writer, std::shared_ptr<media::WriterInput> video,
                  std::shared_ptr<media::PixelBufferAdaptor> adaptor, std::shared_ptr<FrameRing> ring,
                  const EncodeOptions& options, std::string_view transferFunction, std::shared_ptr<PicturesEnd> end,
                  std::shared_ptr<std::latch> ended);
