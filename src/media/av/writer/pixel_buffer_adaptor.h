#pragma once
// The pixel-buffer adaptor of a video input: its pool of buffers in the host's
// layout, present once writing has started, and appends of buffers from it.
#include <memory>
#include <mutex>
#include <optional>

#include "media/av/base/pixel_pool.h"
#include "media/av/writer/video_input.h"
#include "media/av/writer/writer_core.h"

namespace media::av {

class Adaptor : public PixelBufferAdaptor {
public:
    Adaptor(std::shared_ptr<WriterCore> core, std::shared_ptr<VideoInput> input, const PixelBufferAttributes& attributes);

    PixelBufferPool* pixelBufferPool() override;
    bool appendPixelBuffer(const PixelBuffer& buffer, MediaTime presentationTime) override;

private:
    std::shared_ptr<WriterCore> core;
    std::shared_ptr<VideoInput> input;
    PixelBufferAttributes attributes;
    std::once_flag poolMade;
    std::optional<PixelPool> pool;
};

}  // namespace media::av
