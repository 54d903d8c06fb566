/*
 * Reads back a finished movie so that tests can judge it without the writer's own code. The probe
 * and decode functions wrap the path in a shell command, run it through runShell and turn its
 * standard output into JSON, packet times, pixels or floats. The last two functions use no tool:
 * they scan the file's raw bytes for a field. A failed command gives an empty result, so callers
 * check the size before indexing.
 */
#include "movie_facts.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "support/run.h"

namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

uint32_t be32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

}  // namespace

std::vector<nlohmann::json> probeStreams(const std::string& path) {
    auto run = runShell("ffprobe -v error -print_format json -show_streams " + quoted(path));
    if (run.status != 0) return {};
    // With exceptions turned off, bad JSON gives a discarded value, which the next check turns
    // into an empty list.
    auto parsed = nlohmann::json::parse(run.out, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("streams")) return {};
    return parsed["streams"].get<std::vector<nlohmann::json>>();
}

nlohmann::json probeFormat(const std::string& path) {
    auto run = runShell("ffprobe -v error -print_format json -show_format " + quoted(path));
    auto parsed = nlohmann::json::parse(run.out, nullptr, false);
    if (run.status != 0 || parsed.is_discarded() || !parsed.contains("format")) return nlohmann::json::object();
    return parsed["format"];
}

std::vector<PacketTimes> probePackets(const std::string& path, int stream) {
    auto run = runShell("ffprobe -v error -print_format json -show_packets -select_streams " + std::to_string(stream) +
                        " " + quoted(path));
    std::vector<PacketTimes> packets;
    auto parsed = nlohmann::json::parse(run.out, nullptr, false);
    if (run.status != 0 || parsed.is_discarded() || !parsed.contains("packets")) return packets;
    for (const auto& packet : parsed["packets"]) {
        PacketTimes times;
        // A packet without a timestamp gets -1 rather than the struct's default of 0, so it does
        // not look like a packet at time 0.
        times.pts = packet.value("pts", int64_t{-1});
        times.dts = packet.value("dts", int64_t{-1});
        times.duration = packet.value("duration", int64_t{0});
        times.key = packet.value("flags", std::string()).find('K') != std::string::npos;
        packets.push_back(times);
    }
    return packets;
}

// ffmpeg writes what it decodes to its standard output rather than to a file beside
// the movie, which every test decoding the same source at the same time would share.
std::vector<uint8_t> decodePictures(const std::string& path, const std::string& pixelFormat, const std::string& filter) {
    auto run = runShell("ffmpeg -v error -i " + quoted(path) + " -map 0:v:0 " +
                        (filter.empty() ? "" : "-vf " + quoted(filter) + " ") + "-f rawvideo -pix_fmt " + pixelFormat +
                        " pipe:1");
    if (run.status != 0) return {};
    // Pictures lie end to end with nothing between them: 4 rgba pictures of 96x64 give 96 * 64 * 4
    // * 4 = 98304 bytes.
    return std::vector<uint8_t>(run.out.begin(), run.out.end());
}

std::vector<float> decodeSound(const std::string& path) {
    auto run = runShell("ffmpeg -v error -i " + quoted(path) + " -map 0:a:0 -f f32le -c:a pcm_f32le pipe:1");
    if (run.status != 0) return {};
    // Whole floats only: a trailing piece shorter than 4 bytes is dropped.
    std::vector<float> samples(run.out.size() / 4);
    memcpy(samples.data(), run.out.data(), samples.size() * 4);
    return samples;
}

std::optional<ColourBox> colourBox(const std::string& path) {
    const auto bytes = fileBytes(path);
    // Searches byte by byte, not through the box tree, so the first match in file order wins. It
    // starts at 4 because a box's 4-byte size precedes its type; the big-endian 16-bit codes begin
    // 8, 10 and 12 bytes after the start of the type.
    for (size_t at = 4; at + 18 <= bytes.size(); ++at) {
        if (memcmp(&bytes[at], "colr", 4) != 0) continue;
        ColourBox box;
        box.kind.assign(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        if (box.kind != "nclc" && box.kind != "nclx") continue;
        box.primaries = bytes[at + 8] << 8 | bytes[at + 9];
        box.transfer = bytes[at + 10] << 8 | bytes[at + 11];
        box.matrix = bytes[at + 12] << 8 | bytes[at + 13];
        return box;
    }
    return std::nullopt;
}

std::optional<int> sampleEntryDepth(const std::string& path, const std::string& entry) {
    const auto bytes = fileBytes(path);
    // A sample entry: size, type, then its fixed fields; the depth sits at 82.
    for (size_t at = 0; at + 86 <= bytes.size(); ++at) {
        if (memcmp(&bytes[at + 4], entry.data(), 4) != 0) continue;
        const uint32_t size = be32(bytes, at);
        // The four letters may also turn up by chance, so the size before them must cover the 86
        // fixed bytes and end inside the file. Depth bytes 0x00 0x20 then give 32.
        if (size < 86 || at + size > bytes.size()) continue;
        return bytes[at + 82] << 8 | bytes[at + 83];
    }
    return std::nullopt;
}
