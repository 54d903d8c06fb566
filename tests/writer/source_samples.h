#pragma once
// Samples of a source movie as the decoding reader hands them on, made here with
// FFmpeg's libraries: decoded pictures behind the decoder's frame, and AAC packets
// as stored with their trim attachments and their track's format description.
#include <cstdint>
#include <string>
#include <vector>

#include "format_description.h"
#include "media/writer.h"

// Up to count decoded pictures of the first video track, in presentation order,
// each a sample whose image buffer is known by its native frame alone.
std::vector<media::SampleBuffer> decodedPictures(const std::string& path, int count);

// count decoded-looking pictures in nv12 (a moving gradient), each as the reader
// would hand it on, at rate pictures a second; raw receives the pictures' bytes,
// luma then interleaved chroma, picture after picture.
std::vector<media::SampleBuffer> nv12Pictures(int width, int height, int count, int32_t rate,
                                              std::vector<uint8_t>& raw);

struct StoredSound {
    media::FormatDescription hint;  // 'aac ' with the cookie, rate and channel count
    std::vector<media::SampleBuffer> packets;
};

// The AAC packets of the first sound track as stored, timed from the first frame
// of each packet (priming included). withTrims: the frames the source's edit list
// skips are marked in the packets' trim attachments, packet by packet.
StoredSound storedSound(const std::string& path, bool withTrims);
