/*
 * Gives callers a buffer pool once writing has started and passes appended buffers, with their
 * times, straight to the video input.
 */
#include "media/av/writer/pixel_buffer_adaptor.h"

namespace media::av {

Adaptor::Adaptor(std::shared_ptr<WriterCore> core_, std::shared_ptr<VideoInput> input_,
                 const PixelBufferAttributes& attributes_)
    : core(std::move(core_)), input(std::move(input_)), attributes(attributes_) {}

PixelBufferPool* Adaptor::pixelBufferPool() {
    {
        std::lock_guard lock(core->mutex);
        if (!core->started) return nullptr;
    }
    // Made on first use after the start; call_once keeps simultaneous first callers from building
    // it twice.
    std::call_once(poolMade, [&] { pool.emplace(attributes); });
    return &*pool;
}

bool Adaptor::appendPixelBuffer(const PixelBuffer& buffer, MediaTime presentationTime) {
    return input->appendPicture(buffer, presentationTime);
}

}  // namespace media::av
