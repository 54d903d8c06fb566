#pragma once
// The video input: pictures (buffers filled by the host or the image engine, or
// the reader's decoded frames) converted on the thread that appends them, queued a
// few at a time and encoded on a thread of the input's own, their packets timed to
// last until the next picture.
#include <deque>
#include <optional>

#include "media/av/writer/alpha_layer_encoder.h"
#include "media/av/writer/key_frame_gaps.h"
#include "media/av/convert/picture_converter.h"
#include "media/av/writer/video_encoder.h"
#include "media/av/writer/writer_input.h"

namespace media::av {

class VideoInput : public InputBase {
public:
    VideoInput(std::shared_ptr<WriterCore> core, const VideoSettings& settings);

    void setMediaTimeScale(int32_t timescale) override;
    void setTransform(const AffineTransform& transform) override;
    bool prepare(std::string& error) override;
    bool addTrack(std::string& error) override;
    void begin() override;
    int32_t exactTimescale() const override { return timescale; }
    void end() override;

    bool appendSampleBuffer(const SampleBuffer& sample) override;
    bool appendPicture(const PixelBuffer& picture, MediaTime time);
    void markAsFinished() override;

private:
    struct Job {
        Frame picture;  // in format, timed
        PictureFormat format;
        bool end = false;
    };

    int32_t effectiveTimescale() const;
    PictureFormat wantedFormat(const PixelBuffer& picture, const AVFrame* decoded) const;
    Frame convert(const PixelBuffer& picture, std::string& error);
    void encodePictures();
    bool encodeInTurn(Job job, std::string& error);
    bool encodeHeldBack(std::optional<int64_t> next, std::string& error);
    bool encodePicture(const Job& job, std::string& error);
    int send(const AVFrame* picture);
    bool flush(std::string& error);
    bool drain(bool ending, std::string& error);
    bool writeHeld(bool ending, std::string& error);

    VideoSettings settings;
    int32_t timescale = 0;
    std::optional<AffineTransform> transform;
    AVRational timeBase{1, 90000};  // the encoder's, fixed once prepared
    int stream = -1;
    // Set when prepared, before any thread starts, and never changed.
    int pictureWidth = 0, pictureHeight = 0;
    // The appending thread's own: the layout the first picture settles, and the
    // converter into it.
    std::optional<PictureFormat> settledFormat;
    std::optional<PictureConverter> converter;
    // The encoder thread's own once writing has started (it opens the encoder again
    // when the first picture comes in another layout than was guessed):
    CodecContext encoder;
    // HEVC with alpha: the second encoder, of the alpha layer, and the joining of
    // its packets with the encoder's above, which codes the colour.
    std::optional<AlphaLayerEncoder> alphaLayers;
    PictureFormat openedFormat;
    int64_t picturesSent = 0;
    // The encoder thread's own: times of the pictures sent, in order, and packets
    // waiting to learn how long their pictures last.
    std::deque<int64_t> sentTimes;
    std::deque<Packet> heldPackets;
    int64_t lastStep = 0;
    // The encoder thread's own: with key-frame gaps limited, where the last key
    // frame was, and the picture that waits for the next one's time to learn
    // whether it must be a key frame.
    KeyFrameGaps keyFrameGaps{0, 0};
    std::optional<Job> heldBack;
    // Guarded by the core's mutex:
    std::deque<Job> jobs;
    bool havePicture = false;
    int64_t lastPts = 0;
    // Last, so that it goes first: the encoder thread uses every member above.
    OwnedThread worker;
};

}  // namespace media::av
