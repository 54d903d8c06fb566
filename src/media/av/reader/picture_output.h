#pragma once
// The reader's picture output: decodes one stream with threaded decoding and hands
// over the decoder's own frames in presentation order, those on screen within the
// reader's range only. The range never starts before the movie's: pictures the
// track holds before its edit begins are decoded only to reach the first one
// shown. On request, the pictures leading up to a range's start are handed over
// too, marked not to be shown.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/av/reader/demuxer.h"
#include "media/av/reader/reader_range.h"
#include "media/reader.h"

namespace media::av {

class PictureOutput : public TrackOutput {
public:
    PictureOutput(std::shared_ptr<Demuxer> demuxer, AVStream* stream, double leadInSeconds);

    void setAlwaysCopiesSampleData(bool) override {}
    std::optional<SampleBuffer> copyNextSampleBuffer() override;

    // Opens the decoder; false when this build cannot decode the stream.
    bool prepare();
    AVStream* stream() const { return stream_; }
    // How far before a range's start pictures are given, marked not to be shown.
    double leadIn() const { return leadInSeconds; }
    // Before reading: where pictures begin and end.
    void setRange(const ReaderRange& range) {
        range_ = range;
        ended = range.empty();
    }
    // Before reading, after the demuxer was positioned: decodes up to the first
    // picture given. False when no picture at or before the range's start came
    // out of the decoder (the key frame found shows after the start, or the
    // pictures before it need an earlier one): the demuxer must go further back.
    bool primeAt();
    // Forgets everything decoded, for a new position of the demuxer.
    void reset();
    bool finished() const;

private:
    struct Ready {
        Frame frame;
        bool shown = true;
    };

    // Decodes until a picture is ready or the stream ends.
    void decodeMore();
    void receiveFrames();
    void consider(Frame frame);
    void finishStream();
    void give(Frame frame);
    void passOver(Frame frame);
    bool beforeStart(int64_t time) const;
    SampleBuffer sampleOf(Ready picture) const;

    std::shared_ptr<Demuxer> demuxer;
    AVStream* stream_;
    CodecContext decoder;
    double leadInSeconds;
    ReaderRange range_;
    mutable std::mutex mutex;  // one caller at a time
    std::deque<Ready> ready;
    Frame onScreen;        // the latest picture at or before the start, until the next one shows
    bool started = false;  // a picture was given
    bool heldOne = false;  // a picture at or before the start was decoded
    bool ended = false;
    bool failedToDecode = false;
    int decodeErrors = 0;
    int lastDecodeError = 0;
};

}  // namespace media::av
