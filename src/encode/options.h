#pragma once
// encode's command line: the options, their defaults and the checks made before
// any file is touched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "media/reader.h"
#include "media/writer.h"

// The pixel formats of the writer's buffers, as the media boundary defines them.
using media::pixelFormat2vuy;
using media::pixelFormat420v;
using media::pixelFormatRGBA;
using media::pixelFormatV210;

// One plane of a picture as the host sends it: rows packed tight.
struct Plane {
    int64_t rowBytes = 0;
    int64_t rows = 0;
};

// A picture layout the host sends, sized for one W x H picture.
struct InputFormat {
    std::string name;
    uint32_t pixelFormat = 0;
    std::vector<Plane> planes;
    int64_t frameBytes = 0;  // one picture in the ring file or on standard input
};

// The input named exactly, sized for W x H; none for an unknown name, or when a
// byte count does not fit 64-bit arithmetic.
std::optional<InputFormat> inputFormat(std::string_view name, int64_t width, int64_t height);
bool isInputName(std::string_view name);

struct EncodeOptions {
    std::string output;
    std::string kind;  // looked up when the writer settings are built
    int64_t width = 0;
    int64_t height = 0;
    int32_t num = 30;
    int32_t den = 1;
    InputFormat input;
    bool alpha = false;       // --alpha present and the kind honours it
    int64_t bitrate = 0;      // 0: automatic
    std::optional<std::string> sound;
    double soundRate = 48000;
    std::optional<std::string> ring;
    int64_t synthetic = 0;
};

// The value after the first argument equal to name; none when the name is absent
// or is the last argument.
std::optional<std::string> opt(const std::vector<std::string>& args, std::string_view name);

// The options, or the message the command fails with.
std::variant<EncodeOptions, std::string> parseEncodeOptions(const std::vector<std::string>& args);
