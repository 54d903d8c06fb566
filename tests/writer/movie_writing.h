#pragma once
// Writes a movie through the writer interface the way encode does: pictures from
// the adaptor's pool filled row by row, appended at n·den / num, and optionally a
// stereo float sound fed from a serial thread as the writer asks for it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "media/writer.h"
#include "pictures.h"

struct MovieRequest {
    media::VideoCodec codec = media::VideoCodec::proRes422HQ;
    int32_t num = 30, den = 1;
    bool alpha = false;                     // tag pictures as straight alpha
    std::optional<std::vector<float>> sound;  // interleaved stereo
    double soundRate = 48000;
    bool soundAAC = false;
};

struct MovieResult {
    media::WriterStatus status = media::WriterStatus::unknown;
    std::string error;
};

media::VideoSettings videoSettings(media::VideoCodec codec, int64_t width, int64_t height, int32_t num, int32_t den);
media::AudioSettings soundSettings(bool aac, double rate);
uint32_t pixelFormatOf(const std::string& input);

// A raw float stereo sound buffer of frames, as encode's sound pump sends it.
media::SampleBuffer soundChunk(const float* samples, int64_t frames, int64_t position, double rate);

MovieResult writeMovie(const std::string& path, const MovieRequest& request, const SentPictures& pictures);

// Waits up to limit for input to become ready.
bool becomesReady(media::WriterInput& input, std::chrono::milliseconds limit);

// Finishes writing, waits for the completion handler, and gives the status then.
media::WriterStatus finish(media::Writer& writer);
