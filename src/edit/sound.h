#pragma once
// edit's sound: the source's first sound track carried over packet for packet when
// it is AAC, else decoded and encoded as AAC; dropped without a word when the reader
// or the writer will not take it.
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "edit/source.h"
#include "edit/timeline.h"
#include "media/reader.h"
#include "media/writer.h"

struct SoundRoute {
    std::shared_ptr<media::TrackOutput> output;
    std::shared_ptr<media::WriterInput> input;
    // The source's AAC has no edit list to say what its priming is, so the trim
    // marks the reader derives from the codec are not carried over either.
    bool stripTrim = false;
    // The rate the trim marks count frames at (the source's sample rate); 0 when
    // the samples carry none.
    double trimRate = 0;
};

// Where the sample's first played frame plays: after the frames its trim mark says
// are not played (encoder priming), else at its presentation time. That, not the
// priming before it, is where the sound starts on the timeline.
media::MediaTime firstPlayed(const media::SampleBuffer& sample, double trimRate);

// The sample's trim mark covers all its frames (a packet before the edit list's
// start): none of it is played.
bool playsNothing(const media::SampleBuffer& sample);

// Sets up the route and adds its output and input, or none: no sound.
std::optional<SoundRoute> addSoundRoute(const Loaded& loaded, const FileHandle& source,
                                        media::AssetReader& reader, media::Writer& writer);

struct SoundPump {
    SoundRoute route;
    media::Writer* writer = nullptr;
    Timeline* timeline = nullptr;
    std::latch* done = nullptr;
    bool saidWhereItStarts = false;  // the timeline has this stream's first sample
    // Samples that play nothing, read before the first that plays: they wait
    // until the timeline has started.
    std::vector<media::SampleBuffer> unplayed;

    // The block the sound input calls whenever it can take more.
    void operator()();

private:
    void append(const media::SampleBuffer& sample);
    void appendUnplayed();
};
