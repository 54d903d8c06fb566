/*
 * Turns the command's arguments into EncodeOptions or into the message to fail with.
 * parseEncodeOptions looks up each value with opt, splits and parses the numbers, and checks the
 * size against the input layout. Only then does inputFormat work out planes and byte counts,
 * because its divisions rely on those checks. Byte counts go through overflow-checked arithmetic.
 */
#include "encode/options.h"

#include <algorithm>

#include "encode/kinds.h"
#include "number_text.h"

namespace {

// Pieces of text between separators, empty pieces dropped.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // An end at the text's length moves start one past it, which stops the loop. Empty text gives
    // no pieces.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Pieces that do not parse are dropped, so callers must check the count: "1920xabc" gives one
// value.
template <typename T, typename Parse>
std::vector<T> parsedPieces(std::string_view text, char separator, Parse parse) {
    std::vector<T> values;
    for (std::string_view piece : split(text, separator))
        if (auto value = parse(piece)) values.push_back(*value);
    return values;
}

// Signed overflow is undefined in C++, so the product is checked before it is used.
std::optional<int64_t> multiply(int64_t a, int64_t b) {
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

}  // namespace

bool isInputName(std::string_view name) {
    return name == "rgba" || name == "2vuy" || name == "nv12" || name == "v210";
}

std::optional<InputFormat> inputFormat(std::string_view name, int64_t width, int64_t height) {
    InputFormat format{std::string(name), 0, {}, 0};
    const auto area = multiply(width, height);
    if (!area) return std::nullopt;
    std::optional<int64_t> rowBytes;
    if (name == "rgba") {
        format.pixelFormat = pixelFormatRGBA;
        // The assignment inside the condition stores the row size and tests it at once.
        if (!(rowBytes = multiply(width, 4))) return std::nullopt;
        format.planes = {{*rowBytes, height}};
    } else if (name == "2vuy") {
        format.pixelFormat = pixelFormat2vuy;
        if (!(rowBytes = multiply(width, 2))) return std::nullopt;
        format.planes = {{*rowBytes, height}};
    } else if (name == "nv12") {
        format.pixelFormat = pixelFormat420v;
        // The second plane holds interleaved chroma at half height, with rows as long as the luma
        // rows. For 1920 x 1080 that is 2073600 + 1036800 = 3110400 bytes. The halving is exact
        // only for an even height.
        format.planes = {{width, height}, {width, height / 2}};
    } else if (name == "v210") {
        format.pixelFormat = pixelFormatV210;
        // Six pixels take 16 bytes, so a width of 1920 gives 320 * 16 = 5120 bytes a row. Another
        // width would be rounded down here, so the caller rejects it first.
        if (!(rowBytes = multiply(width / 6, 16))) return std::nullopt;
        format.planes = {{*rowBytes, height}};
    } else {
        return std::nullopt;
    }
    int64_t total = 0;
    for (const Plane& plane : format.planes) {
        const auto bytes = multiply(plane.rowBytes, plane.rows);
        if (!bytes || __builtin_add_overflow(total, *bytes, &total)) return std::nullopt;
    }
    format.frameBytes = total;
    return format;
}

std::optional<std::string> opt(const std::vector<std::string>& args, std::string_view name) {
    // The first match wins, so a repeated option keeps its earliest value.
    const auto found = std::find(args.begin(), args.end(), name);
    if (found == args.end() || found + 1 == args.end()) return std::nullopt;
    return *(found + 1);
}

std::variant<EncodeOptions, std::string> parseEncodeOptions(const std::vector<std::string>& args) {
    if (args.empty() || args[0].starts_with("--"))
        return std::string("usage: kestrum-media encode <out.mov> --kind <kind> --size WxH --rate num/den");

    EncodeOptions options;
    options.output = args[0];
    options.kind = opt(args, "--kind").value_or("prores422hq");

    const auto size = parsedPieces<int64_t>(opt(args, "--size").value_or(""), 'x', parseInt64);
    const auto rate = parsedPieces<int32_t>(opt(args, "--rate").value_or("30/1"), '/', parseInt32);
    // The counts are tested first, so the indexing after them stays in range. A missing size gives
    // no values and fails here too.
    if (size.size() != 2 || rate.size() != 2 || size[0] < 1 || size[1] < 1 || rate[0] < 1 || rate[1] < 1)
        return std::string("a size WxH and a rate num/den are needed");
    options.width = size[0];
    options.height = size[1];
    options.num = rate[0];
    options.den = rate[1];
    const int64_t w = options.width, h = options.height;

    const std::string input = opt(args, "--input").value_or("rgba");
    if (!isInputName(input)) return "no such input: " + input;
    if (input == "v210" && w % 6 != 0) return "v210 needs a width of six, not " + std::to_string(w);

    const Kind* kind = findKind(options.kind);
    const bool alphaFlag = std::find(args.begin(), args.end(), "--alpha") != args.end();
    // An unknown kind is not an error here; it just leaves alpha off. The same goes for a kind
    // that does not honour the flag, so the rgba check below applies only when alpha will really
    // be kept.
    options.alpha = alphaFlag && kind && kind->alphaHonoured;
    if (options.alpha && input != "rgba") return input + " has no alpha: send rgba";

    // 2vuy shares chroma between two neighbouring pixels, nv12 between blocks of two by two, so an
    // odd size would leave a pixel without its partner.
    if ((input == "2vuy" && w % 2 != 0) || (input == "nv12" && (w % 2 != 0 || h % 2 != 0)))
        return input + " needs an even size, not " + std::to_string(w) + " x " + std::to_string(h);

    // Byte counts that do not fit 64-bit arithmetic would wrap; no picture that
    // large can be held in memory anyway.
    auto format = inputFormat(input, w, h);
    if (!format) return "the size " + std::to_string(w) + " x " + std::to_string(h) + " is too large";
    options.input = std::move(*format);

    // Text that does not parse gives the default instead of an error, here and for the sound rate
    // and synthetic count below.
    options.bitrate = parseInt64(opt(args, "--bitrate").value_or("")).value_or(0);
    options.sound = opt(args, "--sound");
    options.soundRate = parseDouble(opt(args, "--sound-rate").value_or("")).value_or(48000);
    options.ring = opt(args, "--ring");
    options.synthetic = parseInt64(opt(args, "--synthetic").value_or("")).value_or(0);
    return options;
}
