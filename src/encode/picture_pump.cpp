#include "encode/picture_pump.h"

#include <optional>
#include <string>

#include "process/console.h"
#include "encode/slot_picture.h"
#include "media/described.h"

namespace {

// Touched only from the "video" thread, whose runs never overlap.
struct PumpState {
    int slot = 0;                             // the ring slot the next picture comes from
    int64_t count = 0;                        // pictures appended so far
    std::optional<media::PixelBuffer> ready;  // a slot's picture, waiting for room in the input
    bool ended = false;
};

void failIfWriterFailed(media::Writer& writer) {
    if (writer.status() == media::WriterStatus::failed)
        fail(media::describedOr(writer.error(), "the encoder stopped"));
}

}  // namespace

void pumpPictures(std::shared_ptr<media::Writer> writer, std::shared_ptr<media::WriterInput> video,
                  std::shared_ptr<media::PixelBufferAdaptor> adaptor, std::shared_ptr<FrameRing> ring,
                  const EncodeOptions& options, std::string_view transferFunction, std::shared_ptr<PicturesEnd> end,
                  std::shared_ptr<std::latch> ended) {
    if (!adaptor->pixelBufferPool())
        fail("no pixel buffers: " + media::describedOr(writer->error(), "the writer did not start"));
    auto state = std::make_shared<PumpState>();
    // The writer holds the input, the input holds the block: weak references keep
    // the block from holding any of them.
    std::weak_ptr<media::Writer> weakWriter = writer;
    std::weak_ptr<media::WriterInput> weakVideo = video;
    std::weak_ptr<media::PixelBufferAdaptor> weakAdaptor = adaptor;
    video->requestMediaDataWhenReady(
        "video", [weakWriter, weakVideo, weakAdaptor, ring, options, transferFunction = std::string(transferFunction),
                  end, ended, state] {
            const auto writing = weakWriter.lock();
            const auto in = weakVideo.lock();
            const auto appender = weakAdaptor.lock();
            if (!writing || !in || !appender) return;
            while (!state->ended) {
                failIfWriterFailed(*writing);
                if (!state->ready) {
                    ring->filledSlots.acquire();
                    const SlotFill fill = ring->fills[static_cast<size_t>(state->slot)];
                    if (fill.length != ring->frameBytes) {
                        state->ended = true;
                        *end = PicturesEnd{state->count, fill};
                        ended->count_down();
                        return;
                    }
                    // The slot goes back to the reader once the writer has converted
                    // the picture; the other slots let the next pictures come in
                    // meanwhile.
                    auto picture = slotPicture(ring->slot(state->slot), options.input, options.width, options.height,
                                               options.alpha, transferFunction, [ring] { ring->freeSlots.release(); });
                    if (!picture) fail("no pixel buffer for frame " + std::to_string(state->count));
                    state->slot = (state->slot + 1) % FrameRing::slotCount;
                    state->ready = std::move(picture);
                }
                // Called again once there is room; a failed writer counts as having
                // room, so its failure is found above.
                if (!in->isReadyForMoreMediaData()) return;
                failIfWriterFailed(*writing);
                const int64_t n = state->count;
                int64_t value = 0;
                if (__builtin_mul_overflow(n, static_cast<int64_t>(options.den), &value))
                    fail("frame " + std::to_string(n) + " lies beyond the movie's time range");
                if (!appender->appendPixelBuffer(*state->ready, media::MediaTime::make(value, options.num)))
                    fail(media::describedOr(writing->error(), "frame " + std::to_string(n) + " was refused"));
                state->ready.reset();
                state->count = n + 1;
                if (state->count % 10 == 0) say("frames " + std::to_string(state->count));
            }
        });
}
