/*
 * Turns a reader's format description into the codec parameters of an AAC track whose packets are
 * stored without encoding. The cookie's leading fields are parsed bit by bit for the rate, and a
 * decoder is opened on the same bytes for the channel count. Where these give nothing, the channel
 * field of the configuration and then the description's own numbers are used. Parameters are first
 * touched once both rate and channels are known, so a refusal before that leaves them as they
 * came.
 */
#include "media/av/writer/sound_description.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <span>

#include "media/writer.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace media::av {

namespace {

// The start of an AudioSpecificConfig (ISO/IEC 14496-3, 1.6.2.1).
struct AudioSpecificConfig {
    int objectType = 0;
    int sampleRate = 0;       // of the core codec
    int channelConfiguration = 0;
    int outputRate = 0;       // with spectral band replication, the doubled rate
};

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes_) : bytes(bytes_) {}
    // Takes the highest bit of each byte first. A read that would pass the end returns nothing and
    // leaves the position alone. The bytes 0x12 0x10, read as 5, 4 and 4 bits, give 2, 4 and 2:
    // object type 2, rate index 4 (44100) and two channels.
    std::optional<uint32_t> read(int count) {
        if (count < 0 || count > 32 || position + static_cast<size_t>(count) > bytes.size() * 8) return std::nullopt;
        uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++position)
            value = value << 1 | ((bytes[position / 8] >> (7 - position % 8)) & 1u);
        return value;
    }

private:
    std::span<const uint8_t> bytes;
    size_t position = 0;
};

constexpr int sampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// Five bits hold types up to 30; the value 31 is an escape, and six more bits are then added to
// 32, which gives 32 to 95.
std::optional<int> objectType(BitReader& bits) {
    auto type = bits.read(5);
    if (type && *type == 31) {
        auto extended = bits.read(6);
        if (!extended) return std::nullopt;
        return 32 + static_cast<int>(*extended);
    }
    if (!type) return std::nullopt;
    return static_cast<int>(*type);
}

std::optional<int> sampleRate(BitReader& bits) {
    auto index = bits.read(4);
    if (!index) return std::nullopt;
    // Index 15 means the rate itself follows in 24 bits. Indexes 13 and 14 have no entry in the
    // table and fail, which also keeps the lookup within its bounds.
    if (*index == 15) {
        auto explicitRate = bits.read(24);
        if (!explicitRate || *explicitRate == 0) return std::nullopt;
        return static_cast<int>(*explicitRate);
    }
    if (*index >= 13) return std::nullopt;
    return sampleRates[*index];
}

std::optional<AudioSpecificConfig> readConfig(std::span<const uint8_t> cookie) {
    BitReader bits(cookie);
    AudioSpecificConfig config;
    auto type = objectType(bits);
    // The fields have no markers, so each must be read in turn from where the one before ended. A
    // failed read skips the rest, and the single check of channels covers all three.
    auto rate = type ? sampleRate(bits) : std::nullopt;
    auto channels = rate ? bits.read(4) : std::nullopt;
    if (!channels) return std::nullopt;
    config.objectType = *type;
    config.sampleRate = *rate;
    config.channelConfiguration = static_cast<int>(*channels);
    config.outputRate = config.sampleRate;
    // SBR (5) and parametric stereo (29) name the rate they play at.
    if (config.objectType == 5 || config.objectType == 29) {
        // The second rate follows the channel field directly. A core rate of 24000 with 48000 here
        // plays at 48000.
        auto extended = sampleRate(bits);
        if (!extended) return std::nullopt;
        config.outputRate = *extended;
    }
    return config;
}

int channelsOf(int configuration) {
    if (configuration >= 1 && configuration <= 6) return configuration;
    // Configuration 7 stands for eight channels, so the number cannot be used as a count there.
    if (configuration == 7) return 8;
    return 0;  // told by a program config element, or unknown
}

// The decoder, opened on the configuration, knows the channels of every layout
// (a program config element included); it also proves the configuration usable.
int decoderChannels(std::span<const uint8_t> cookie) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    CodecContext decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    // Zero tells the caller to try its next source for the channel count; it does not fail the
    // track.
    if (!decoder || cookie.size() > 1024) return 0;
    // FFmpeg's parsers may read past the end of the data, so the copy needs zeroed padding. It
    // comes from FFmpeg's allocator because freeing the context frees it too.
    decoder->extradata = static_cast<uint8_t*>(av_mallocz(cookie.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!decoder->extradata) return 0;
    memcpy(decoder->extradata, cookie.data(), cookie.size());
    decoder->extradata_size = static_cast<int>(cookie.size());
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return 0;
    return decoder->ch_layout.nb_channels;
}

std::optional<double> number(const Extensions& extensions, std::string_view key) {
    auto found = extensions.find(key);
    if (found == extensions.end()) return std::nullopt;
    if (auto value = found->second.as<double>()) return *value;
    if (auto value = found->second.as<int64_t>()) return static_cast<double>(*value);
    return std::nullopt;
}

}  // namespace

bool describeStoredSound(const FormatDescription& hint, AVCodecParameters& parameters, std::string& error) {
    if (hint.mediaType != MediaType::audio || hint.subtype != audioFormatMPEG4AAC) {
        error = "only AAC sound is stored as it comes";
        return false;
    }
    std::span<const uint8_t> cookie;
    if (auto found = hint.extensions.find(extensionMagicCookie); found != hint.extensions.end())
        if (auto bytes = found->second.as<Bytes>()) cookie = *bytes;
    const auto config = cookie.empty() ? std::nullopt : readConfig(cookie);

    const double hintRate = number(hint.extensions, extensionSampleRate).value_or(0);
    const double hintChannels = number(hint.extensions, extensionChannelCount).value_or(0);
    int rate = config ? config->outputRate : 0;
    // The description's rate counts only when the configuration gave none. Its range is checked
    // before the cast, since converting an out-of-range double to int is undefined.
    if (rate <= 0 && std::isfinite(hintRate) && hintRate >= 1 && hintRate <= 768000) rate = static_cast<int>(hintRate);
    int channels = config ? decoderChannels(cookie) : 0;
    if (channels <= 0 && config) channels = channelsOf(config->channelConfiguration);
    if (channels <= 0 && hintChannels >= 1 && hintChannels <= 64) channels = static_cast<int>(hintChannels);
    if (rate <= 0 || channels <= 0) {
        error = "the sound's rate or channel count is unknown";
        return false;
    }

    parameters.codec_type = AVMEDIA_TYPE_AUDIO;
    parameters.codec_id = AV_CODEC_ID_AAC;
    parameters.sample_rate = rate;
    av_channel_layout_uninit(&parameters.ch_layout);
    av_channel_layout_default(&parameters.ch_layout, channels);
    const bool bandReplication = config && config->outputRate != config->sampleRate;
    // An AAC frame is taken as 1024 samples at the core rate. When the output rate differs, as
    // with 24000 played at 48000, it covers 2048 samples at the output rate, which is the rate set
    // above.
    parameters.frame_size = bandReplication ? 2048 : 1024;
    // FFmpeg numbers AAC profiles one below the object type: type 2 (low complexity) is profile 1.
    if (config) parameters.profile = config->objectType - 1;
    if (!cookie.empty()) {
        parameters.extradata = static_cast<uint8_t*>(av_mallocz(cookie.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!parameters.extradata) {
            error = "out of memory";
            return false;
        }
        memcpy(parameters.extradata, cookie.data(), cookie.size());
        parameters.extradata_size = static_cast<int>(cookie.size());
    }
    return true;
}

}  // namespace media::av
