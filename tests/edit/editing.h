#pragma once
// Running edit as the host does and reading what it wrote with ffprobe: what the
// edit command tests share.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixture_cache.h"
#include "support/run.h"

inline const std::string corpus = CORPUS_DIR;

std::vector<std::string> linesOf(const std::string& out);

// Exactly the one error line, status 1, nothing on standard error.
void expectError(const RunResult& r, const std::string& message);

struct Edited {
    RunResult run;
    std::vector<std::string> progress;  // the progress lines, in order
    std::vector<std::string> report;    // the lines after them
};

Edited edit(const std::vector<std::string>& args);

// ffprobe's JSON for what ("-show_streams", "-show_format"); empty when it fails.
nlohmann::json ffprobe(const std::string& what, const std::string& path);

// The first stream of type ("video", "audio"); an empty object when there is none.
nlohmann::json stream(const std::string& path, const std::string& type);

// The big-endian 32-bit field at at, as boxes store their sizes and tables, for
// the tests that patch a movie's bytes by hand.
inline uint32_t be32(std::span<const char> bytes, size_t at) {
    uint32_t value = 0;
    for (size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<uint8_t>(bytes[at + k]);
    return value;
}

inline void putBe32(std::span<char> bytes, size_t at, uint32_t value) {
    for (size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (24 - 8 * k));
}

// path in single quotes, for a shell command line (the tests' paths hold none).
// Not "quoted": std::quoted, found through a std::string argument, would win.
std::string shellQuoted(const std::string& path);

// Each picture's 8-bit luma at width × height, as ffmpeg decodes the movie after
// its edit list: each decoded picture once (raw video out would otherwise be made
// constant-rate, repeating pictures over a gap), from time 0 on. A fragmented
// movie's edit list only shifts its times in ffmpeg's reading: the pictures
// before the edit come out, at negative times (kept as they are, -copyts).
std::vector<std::string> lumaPictures(const std::string& movie, int width, int height);

// A file at path holding content; returns path.
std::string touch(const std::string& path, const std::string& content = "old");

// A whole file's bytes, for the tests that patch a movie; and the bytes written back.
std::string bytesOf(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);
