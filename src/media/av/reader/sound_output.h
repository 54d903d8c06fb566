#pragma once
// The reader's sound output: the packets of one stream as stored, each with the
// frames it holds and how much of it is not played, or the sound decoded to
// interleaved 32-bit float at the source's rate and channel count.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "media/av/reader/demuxer.h"
#include "media/av/reader/reader_range.h"
#include "media/reader.h"

namespace media::av {

// The compressed packet behind a sound sample handed over as stored.
struct StoredSoundPacket : media::NativeObject {
    Packet packet;
};

class SoundOutput : public TrackOutput {
public:
    SoundOutput(std::shared_ptr<Demuxer> demuxer, AVStream* stream, bool decodes);

    void setAlwaysCopiesSampleData(bool) override {}
    std::optional<SampleBuffer> copyNextSampleBuffer() override;

    // Opens the decoder when the output decodes; false when the stream is not
    // sound or this build cannot decode it.
    bool prepare();
    AVStream* stream() const { return stream_; }
    void setRange(const ReaderRange& range) {
        range_ = range;
        ended = range.empty();
    }
    // Forgets everything read, for a new position of the demuxer.
    void reset();
    bool finished() const;

private:
    Packet nextPacket();
    Packet nextToDecode();
    std::optional<SampleBuffer> nextStored();
    std::optional<SampleBuffer> nextDecoded();
    bool decodeMore();
    void noteError(int code);
    std::optional<SampleBuffer> sampleOfFrame(const AVFrame& frame);
    int64_t framesIn(const AVPacket& packet) const;
    void end();

    std::shared_ptr<Demuxer> demuxer;
    AVStream* stream_;
    bool decodes;
    ReaderRange range_;
    mutable std::mutex mutex;  // one caller at a time
    bool ended = false;
    // As stored: frames still to be skipped from the priming the demuxer reported.
    int64_t skipLeft = 0;
    // Decoded:
    CodecContext decoder;
    ResampleContext interleaver;
    int interleavedFrom = AV_SAMPLE_FMT_NONE;
    std::shared_ptr<const AudioStreamDescription> format;
    std::deque<Packet> pendingFrames;  // the rest of a sample given a frame at a time
    bool draining = false;
    bool decodedAny = false;
    int decodeErrors = 0;
    int lastDecodeError = 0;
};

}  // namespace media::av
