#pragma once
// Test pictures in the four layouts a host sends (rgba, 2vuy, nv12, v210): smooth,
// colourful and different from frame to frame, so that a wrong matrix, range,
// channel order or chroma placement shows in the PSNR, while the codecs' own
// losses stay small.
#include <cstdint>
#include <string>
#include <vector>

// Bytes of one picture as the host lays it out, rows packed tight.
int64_t frameBytes(const std::string& input, int64_t width, int64_t height);

struct SentPictures {
    std::string input;
    int64_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> frames;  // as sent
    // v210 only: each frame's samples as 10-bit values, planar Y, Cb, Cr (the
    // layout yuv422p10le gives after decoding).
    std::vector<std::vector<uint16_t>> planes10;
};

SentPictures makePictures(const std::string& input, int64_t width, int64_t height, int count);

// Peak signal-to-noise ratio in decibels of b against a, over count samples;
// a very large value when they are equal.
double psnr(const uint8_t* a, const uint8_t* b, size_t count);
double psnr10(const uint16_t* a, const uint16_t* b, size_t count);
