/*
 * Moves decoded pictures from the reader's output to the encoder's input, one callback at a time.
 * Each call drains samples until the input is full or the pictures end, and the state between
 * calls lives in the struct. Displayed pictures are appended, directly or through the engine, then
 * counted; lead-in pictures only update the engine's light.
 */
#include "edit/picture_pump.h"

#include "process/console.h"
#include "media/described.h"

void PicturePump::operator()() {
    if (!input->isReadyForMoreMediaData()) return;
    while (true) {
        std::optional<media::SampleBuffer> sample = output->copyNextSampleBuffer();
        // No sample means the end or a reader failure; runEdit checks the reader's status after
        // the latch to tell them apart.
        if (!sample) {
            if (!saidWhereItStarts) timeline->noSamples();
            input->markAsFinished();
            done->count_down();
            return;
        }
        // Lead-in pictures neither set the stream's start nor count as frames, so a run of nothing
        // else still ends as empty.
        if (sample->imageBuffer && sample->attachments.contains(media::attachmentDoNotDisplay)) {
            followLight(*sample->imageBuffer, sample->presentationTime);
        } else if (sample->imageBuffer) {
            const media::MediaTime pts = sample->presentationTime;
            // The timeline learns the first displayed picture's time before that picture is
            // appended.
            if (!saidWhereItStarts) {
                timeline->firstSampleAt(pts);
                saidWhereItStarts = true;
            }
            if (adaptor) appendThroughEngine(*sample->imageBuffer, pts);
            else if (!input->appendSampleBuffer(*sample)) fail(media::describedOr(writer->error(), "the encoder stopped"));
            ++frames;
            if (auto line = progress.lineFor(pts.seconds())) say(*line);
        }
        // Checked after each sample, so the next one is not taken from the reader until the input
        // has room for it.
        if (!input->isReadyForMoreMediaData()) return;
    }
}

void PicturePump::appendThroughEngine(const media::PixelBuffer& picture, media::MediaTime pts) {
    media::PixelBufferPool* pool = adaptor->pixelBufferPool();
    if (!pool) fail("no pixel buffers: " + media::describedOr(writer->error(), ""));
    std::optional<media::PixelBuffer> buffer;
    if (pool->createPixelBuffer(buffer) != 0 || !buffer) fail("no pixel buffer");

    // A copy, so one picture's time and stated headroom do not carry over to the next.
    media::RenderRequest thisPicture = request;
    thisPicture.time = pts.seconds();
    // A picture that states how bright it gets is mapped from its own peak.
    if (request.toneMap) {
        // A stated 4.0 replaces PQ's default of about 49.3; 1.0 or less keeps the default.
        const float stated = engine->contentHeadroom(picture);
        if (stated > 1.0f) thisPicture.sourceHeadroom = stated;
    }
    std::string error;
    if (!engine->render(picture, thisPicture, *buffer, error)) fail(error.empty() ? "the picture cannot be rendered" : error);
    // These tags match the BT.709 colour that pictureSettings gives the encoder whenever the
    // engine is in use.
    buffer->attachments[std::string(media::attachmentColorPrimaries)] = media::colorPrimaries709;
    buffer->attachments[std::string(media::attachmentTransferFunction)] = media::transferFunction709;
    buffer->attachments[std::string(media::attachmentYCbCrMatrix)] = media::yCbCrMatrix709;
    if (!adaptor->appendPixelBuffer(*buffer, pts)) fail(media::describedOr(writer->error(), "the encoder stopped"));
}

// A picture before the range is not written, but the tone map sees its light: the
// range's first pictures are then mapped as in an edit of the whole movie.
void PicturePump::followLight(const media::PixelBuffer& picture, media::MediaTime pts) {
    if (!engine || !request.toneMap) return;
    media::RenderRequest thisPicture = request;
    thisPicture.time = pts.seconds();
    std::string error;
    // There is no destination buffer here to give the output's size, so it is passed in.
    if (!engine->followLight(picture, thisPicture, width, height, error))
        fail(error.empty() ? "the picture cannot be rendered" : error);
}
