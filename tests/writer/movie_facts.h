#pragma once
// What independent readers (ffprobe, ffmpeg) say about a written movie.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// ffprobe's -show_streams for path, one JSON object per stream.
std::vector<nlohmann::json> probeStreams(const std::string& path);

// ffprobe's -show_format for path.
nlohmann::json probeFormat(const std::string& path);

struct PacketTimes {
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    bool key = false;
};
// ffprobe's -show_packets for one stream, in file order.
std::vector<PacketTimes> probePackets(const std::string& path, int stream);

// ffmpeg decodes the first video stream into raw pictures of pixelFormat (after
// the filter, when given); empty when decoding failed.
std::vector<uint8_t> decodePictures(const std::string& path, const std::string& pixelFormat,
                                    const std::string& filter = "");

// ffmpeg decodes the first sound stream into interleaved 32-bit floats.
std::vector<float> decodeSound(const std::string& path);

// The colour box of the first video sample entry as stored: its kind ("nclc" or
// "nclx") and the primaries, transfer and matrix codes.
struct ColourBox {
    std::string kind;
    int primaries = -1, transfer = -1, matrix = -1;
};
std::optional<ColourBox> colourBox(const std::string& path);

// The depth field of the first video sample entry of type entry.
std::optional<int> sampleEntryDepth(const std::string& path, const std::string& entry);
