/*
 * Drives the writer from settings to finished file for the tests. writeMovie adds the inputs,
 * starts the session at zero, then feeds two streams side by side: a callback supplies sound when
 * the writer asks for it, while the calling thread copies pictures into pool buffers and appends
 * them. A semaphore joins the two before finish closes the movie. An early return leaves the
 * reason in the result's error, and its status stays unknown unless the writer itself failed.
 */
#include "movie_writing.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <semaphore>
#include <thread>

using namespace media;

// The codes are four characters packed with the first in the highest byte. Any name other than the
// three tested is taken as v210.
uint32_t pixelFormatOf(const std::string& input) {
    if (input == "rgba") return 0x42475241;  // 'BGRA'
    if (input == "2vuy") return 0x32767579;
    if (input == "nv12") return 0x34323076;  // '420v'
    return 0x76323130;                       // 'v210'
}

VideoSettings videoSettings(VideoCodec codec, int64_t width, int64_t height, int32_t num, int32_t den) {
    VideoSettings settings;
    settings.codec = codec;
    settings.width = width;
    settings.height = height;
    settings.color = ColorProperties{std::string(colorPrimaries709), std::string(transferFunctionSRGB),
                                     std::string(yCbCrMatrix709)};
    // Only the H.264 and HEVC codecs get compression properties; for other codecs the field stays
    // unset. The cast keeps the frame rate fractional: 30000 / 1001 gives about 29.97, where
    // integer division would give 29.
    if (codec == VideoCodec::hevc || codec == VideoCodec::h264 || codec == VideoCodec::hevcWithAlpha) {
        CompressionProperties properties;
        properties.averageBitRate = 8000000;
        properties.expectedSourceFrameRate = static_cast<double>(num) / den;
        properties.maxKeyFrameIntervalDuration = 2.0;
        properties.allowFrameReordering = true;
        properties.profileLevel = codec == VideoCodec::h264   ? ProfileLevel::h264HighAuto
                                  : codec == VideoCodec::hevc ? ProfileLevel::hevcMain10Auto
                                                              : ProfileLevel::none;
        settings.compression = properties;
    }
    return settings;
}

AudioSettings soundSettings(bool aac, double rate) {
    AudioSettings settings;
    settings.formatID = aac ? audioFormatMPEG4AAC : audioFormatLinearPCM;
    settings.sampleRate = rate;
    settings.channels = 2;
    std::vector<uint8_t> layout(32, 0);
    layout[0] = 0x02;
    layout[2] = 0x65;  // stereo layout tag 0x650002, little-endian
    settings.channelLayout = layout;
    if (aac) {
        settings.encoderBitRate = 256000;
    } else {
        settings.linearPCMBitDepth = 24;
        settings.linearPCMIsFloat = false;
        settings.linearPCMIsBigEndian = false;
        settings.linearPCMIsNonInterleaved = false;
    }
    return settings;
}

SampleBuffer soundChunk(const float* samples, int64_t frames, int64_t position, double rate) {
    auto format = std::make_shared<AudioStreamDescription>();
    format->sampleRate = rate;
    format->formatID = audioFormatLinearPCM;
    format->formatFlags = audioFlagIsFloat | audioFlagIsPacked;
    format->bytesPerPacket = 8;
    format->framesPerPacket = 1;
    format->bytesPerFrame = 8;
    format->channelsPerFrame = 2;
    format->bitsPerChannel = 32;
    // A frame is two 4-byte floats, hence 8 bytes. The chunk owns a copy, so the caller's samples
    // need not outlive it, and with no frames samples is never read and may be null.
    auto data = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(frames) * 8);
    if (frames) memcpy(data->data(), samples, data->size());
    SampleBuffer chunk;
    // Position counts frames, not floats, on a timescale equal to the rate: frame 4096 at 48000 is
    // about 0.085 s.
    chunk.presentationTime = MediaTime::make(position, static_cast<int32_t>(rate));
    chunk.sampleCount = frames;
    chunk.data = data;
    chunk.audioFormat = format;
    return chunk;
}

MovieResult writeMovie(const std::string& path, const MovieRequest& request, const SentPictures& pictures) {
    MovieResult result;
    std::string error;
    auto writer = createWriter(path, FileType::quickTimeMovie, error);
    if (!writer) {
        result.error = error;
        return result;
    }
    auto video = writer->makeVideoInput(videoSettings(request.codec, pictures.width, pictures.height, request.num, request.den));
    video->setExpectsMediaDataInRealTime(false);
    // With num as the timescale, picture times n * den / num are whole ticks and need no rounding.
    video->setMediaTimeScale(request.num);
    auto adaptor = writer->makeAdaptor(video, {pixelFormatOf(pictures.input), pictures.width, pictures.height});
    if (!writer->canAddInput(video)) {
        result.error = "cannot add the video input";
        return result;
    }
    writer->addInput(video);
    std::shared_ptr<WriterInput> sound;
    if (request.sound) {
        sound = writer->makeAudioInput(soundSettings(request.soundAAC, request.soundRate));
        sound->setExpectsMediaDataInRealTime(false);
        if (!writer->canAddInput(sound)) {
            result.error = "cannot add the sound input";
            return result;
        }
        writer->addInput(sound);
    }
    if (!writer->startWriting()) {
        result.error = writer->error().value_or("cannot write it");
        return result;
    }
    writer->startSession(MediaTime::zero());

    // The sound callback releases this once, after its last chunk or on a refusal, and the calling
    // thread acquires it before finishing. The refusal flag is atomic because the callback may run
    // on another thread.
    std::binary_semaphore soundDone(0);
    std::atomic<bool> soundRefused = false;
    if (sound) {
        auto position = std::make_shared<int64_t>(0);
        // The callback returns whenever the input is no longer ready and carries on at the next
        // call, so the position lives in shared storage that outlasts a single call.
        sound->requestMediaDataWhenReady("sound", [&, sound, position] {
            const auto& samples = *request.sound;
            const int64_t total = static_cast<int64_t>(samples.size() / 2);
            while (sound->isReadyForMoreMediaData()) {
                // One second at 48000 goes out as 11 chunks of 4096 frames and one of 2944; the
                // next pass finds 0 left and marks the sound finished.
                const int64_t frames = std::min<int64_t>(4096, total - *position);
                if (frames <= 0) {
                    sound->markAsFinished();
                    soundDone.release();
                    return;
                }
                if (!sound->appendSampleBuffer(soundChunk(samples.data() + *position * 2, frames, *position,
                                                          request.soundRate))) {
                    soundRefused = true;
                    sound->markAsFinished();
                    soundDone.release();
                    return;
                }
                *position += frames;
            }
        });
    }

    auto* pool = adaptor->pixelBufferPool();
    const int planes = pictures.input == "nv12" ? 2 : 1;
    for (size_t n = 0; n < pictures.frames.size(); ++n) {
        std::optional<PixelBuffer> buffer;
        if (!pool || pool->createPixelBuffer(buffer) != 0 || !buffer) {
            result.error = "no pixel buffer";
            return result;
        }
        const uint8_t* source = pictures.frames[n].data();
        for (int plane = 0; plane < planes; ++plane) {
            // Plane row bytes: one row of the picture, except nv12's planes, W each.
            const int64_t planeRowBytes =
                pictures.input == "nv12" ? pictures.width : frameBytes(pictures.input, pictures.width, 1);
            const int64_t rows = plane == 0 ? pictures.height : pictures.height / 2;
            for (int64_t row = 0; row < rows; ++row) {
                // The buffer's rows may be longer than the picture's, so each row is placed by the
                // buffer's own stride while the source is read tightly packed.
                uint8_t* to = buffer->planeAddress[plane] + row * buffer->bytesPerRow[plane];
                const uint8_t* from = source + row * planeRowBytes;
                if (pictures.input != "rgba") {
                    memcpy(to, from, static_cast<size_t>(planeRowBytes));
                    continue;
                }
                // The host's R, G, B, A become the buffer's B, G, R, A; alpha is
                // opaque unless the pictures are tagged as carrying it.
                for (int64_t x = 0; x < pictures.width; ++x) {
                    to[4 * x] = from[4 * x + 2];
                    to[4 * x + 1] = from[4 * x + 1];
                    to[4 * x + 2] = from[4 * x];
                    to[4 * x + 3] = request.alpha ? from[4 * x + 3] : 255;
                }
            }
            source += planeRowBytes * rows;
        }
        // YCbCr buffers are tagged with the same matrix, primaries and transfer function that
        // videoSettings asks for, so buffer and movie agree on the colours.
        if (pictures.input != "rgba") {
            buffer->attachments[std::string(attachmentYCbCrMatrix)] = std::string(yCbCrMatrix709);
            buffer->attachments[std::string(attachmentColorPrimaries)] = std::string(colorPrimaries709);
            buffer->attachments[std::string(attachmentTransferFunction)] = std::string(transferFunctionSRGB);
        }
        if (request.alpha) buffer->attachments[std::string(attachmentAlphaChannelMode)] = std::string(alphaChannelModeStraight);
        // Polls until the input has room. The status check ends the wait when the writer has
        // failed, since the input might then never become ready.
        while (!video->isReadyForMoreMediaData()) {
            if (writer->status() == WriterStatus::failed) {
                result.status = WriterStatus::failed;
                result.error = writer->error().value_or("the encoder stopped");
                return result;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // At 30000/1001, picture 30 is stamped 30030/30000, or 1.001 s. Widening n first keeps the
        // product in 64 bits.
        if (!adaptor->appendPixelBuffer(*buffer, MediaTime::make(static_cast<int64_t>(n) * request.den, request.num))) {
            result.error = writer->error().value_or("refused");
            return result;
        }
    }
    video->markAsFinished();
    // Waits for the sound callback to mark its input finished, so that finish runs only after both
    // inputs have ended.
    if (sound) soundDone.acquire();
    result.status = finish(*writer);
    // A refused sound takes precedence over the writer's own message, and the status can still be
    // completed, so callers should look at both.
    result.error = soundRefused ? "the sound was refused" : writer->error().value_or("");
    return result;
}

bool becomesReady(media::WriterInput& input, std::chrono::milliseconds limit) {
    // The limit is counted in 1 ms sleeps, not read from a clock, so the real wait can run longer.
    // A limit of zero returns false without asking the input.
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(1)) {
        if (input.isReadyForMoreMediaData()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

media::WriterStatus finish(media::Writer& writer) {
    std::binary_semaphore done(0);
    writer.finishWriting([&] { done.release(); });
    // The handler holds a reference to the local semaphore, so this function must not return
    // before the handler has released it.
    done.acquire();
    return writer.status();
}
