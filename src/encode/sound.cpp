#include "encode/sound.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <unistd.h>

#include "process/console.h"

namespace {

void putLE32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Up to soundChunkBytes from the file. A pipe may hand over less than asked for at
// a time; reading on until the chunk is full or the file ends keeps frames whole,
// so only an incomplete last frame is ever dropped.
std::vector<uint8_t> readChunk(int fd) {
    std::vector<uint8_t> chunk(static_cast<size_t>(soundChunkBytes));
    size_t got = 0;
    while (got < chunk.size()) {
        const ssize_t n = ::read(fd, chunk.data() + got, chunk.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // A read error would otherwise end the track early and still finish the
        // movie as if the whole file were in.
        if (n < 0) fail("cannot read the sound file");
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    chunk.resize(got - got % static_cast<size_t>(soundFrameBytes));
    return chunk;
}

}  // namespace

std::vector<uint8_t> stereoChannelLayout() {
    std::vector<uint8_t> layout(32, 0);
    putLE32(layout, 0, media::channelLayoutTagStereo);  // bitmap and description count stay 0
    return layout;
}

media::AudioSettings soundSettings(std::string_view kindName, double soundRate) {
    media::AudioSettings settings;
    settings.sampleRate = soundRate;
    settings.channels = 2;
    settings.channelLayout = stereoChannelLayout();
    if (kindName.starts_with("prores")) {
        settings.formatID = media::audioFormatLinearPCM;
        settings.linearPCMBitDepth = 24;
        settings.linearPCMIsFloat = false;
        settings.linearPCMIsBigEndian = false;
        settings.linearPCMIsNonInterleaved = false;
    } else {
        settings.formatID = media::audioFormatMPEG4AAC;
        settings.encoderBitRate = 256000;
    }
    return settings;
}

media::AudioStreamDescription soundSourceFormat(double soundRate) {
    media::AudioStreamDescription format;
    format.sampleRate = soundRate;
    format.formatID = media::audioFormatLinearPCM;
    format.formatFlags = media::audioFlagIsFloat | media::audioFlagIsPacked;
    format.bytesPerPacket = 8;
    format.framesPerPacket = 1;
    format.bytesPerFrame = 8;
    format.channelsPerFrame = 2;
    format.bitsPerChannel = 32;
    return format;
}

std::optional<int32_t> soundTimescale(double soundRate) {
    if (!std::isfinite(soundRate)) return std::nullopt;
    const double whole = std::trunc(soundRate);
    if (whole < 1 || whole > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(whole);
}

void pumpSound(std::shared_ptr<media::WriterInput> input, std::shared_ptr<FileHandle> file, double soundRate,
               int32_t timescale, std::shared_ptr<std::latch> done) {
    // Touched only from the "sound" thread, whose runs never overlap.
    struct State {
        std::shared_ptr<const media::AudioStreamDescription> format;
        int64_t position = 0;  // frames handed over so far
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    state->format = std::make_shared<const media::AudioStreamDescription>(soundSourceFormat(soundRate));

    // The input keeps the block; a weak reference keeps the block from keeping the
    // input.
    std::weak_ptr<media::WriterInput> weakInput = input;
    input->requestMediaDataWhenReady("sound", [weakInput, file, state, timescale, done] {
        const auto in = weakInput.lock();
        if (!in || !in->isReadyForMoreMediaData()) return;
        for (;;) {
            if (state->finished) return;
            auto chunk = readChunk(file->get());
            const auto frames = static_cast<int64_t>(chunk.size()) / soundFrameBytes;
            if (frames == 0) {
                state->finished = true;
                in->markAsFinished();
                done->count_down();
                return;
            }
            media::SampleBuffer sample;
            sample.presentationTime = media::MediaTime::make(state->position, timescale);
            sample.sampleCount = frames;
            sample.data = std::make_shared<const std::vector<uint8_t>>(std::move(chunk));
            sample.audioFormat = state->format;
            if (!in->appendSampleBuffer(sample)) fail("the sound was refused");
            state->position += frames;
            if (!in->isReadyForMoreMediaData()) return;
        }
    });
}
