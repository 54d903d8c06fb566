#include "media/asset.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "isobmff/box.h"
#include "isobmff/esds.h"

namespace media {

namespace {

// Sums of sample counts and durations: 32-bit counts times 32-bit durations over
// millions of entries do not fit 64 bits, and must not wrap.
__extension__ using uint128 = unsigned __int128;

constexpr uint32_t code(const char (&text)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

// ---------------------------------------------------------------------------
// Reading bytes that are already in memory. Every offset is checked against the
// view before it is read.

int64_t sizeOf(ByteView bytes) { return static_cast<int64_t>(bytes.size()); }

bool holds(ByteView bytes, int64_t offset, int64_t count) {
    return offset >= 0 && count >= 0 && offset <= sizeOf(bytes) - count;
}

ByteView payloadOf(ByteView bytes, const Box& box) {
    return bytes.subspan(static_cast<size_t>(box.from), static_cast<size_t>(box.to - box.from));
}

// The boxes inside a payload, from offset start on.
std::vector<Box> childrenOf(ByteView payload, int64_t start = 0) {
    if (start < 0 || start > sizeOf(payload)) return {};
    return boxes(payload, start, sizeOf(payload));
}

// The payload of the first child of that type.
std::optional<ByteView> child(ByteView payload, std::string_view type, int64_t start = 0) {
    for (const Box& box : childrenOf(payload, start))
        if (box.type == type) return payloadOf(payload, box);
    return std::nullopt;
}

// The payload at the end of a path of child types.
std::optional<ByteView> descend(ByteView payload, std::initializer_list<std::string_view> path) {
    std::optional<ByteView> at = payload;
    for (std::string_view type : path) {
        at = child(*at, type);
        if (!at) return std::nullopt;
    }
    return at;
}

// ---------------------------------------------------------------------------
// A file descriptor that closes itself.

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads exactly count bytes at offset; false on an error or an early end.
bool readAt(int fd, int64_t offset, uint8_t* into, int64_t count) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, into, static_cast<size_t>(count), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        offset += n;
        count -= n;
    }
    return true;
}

// The boxes lying one after another at the top level of the file, read through a
// small window so that only their headers are read. The same rules as boxes():
// whatever cannot be read ends the walk.
struct FileBox {
    std::string type;
    int64_t from = 0;  // first payload byte
    int64_t to = 0;    // one past the last byte
};

class TopLevel {
public:
    TopLevel(int fd, int64_t length) : fd_(fd), length_(length) {}

    // Calls visit for each box until it returns false. False when the file could
    // not be read.
    bool walk(const std::function<bool(const FileBox&)>& visit) {
        int64_t p = 0;
        while (p <= length_ - 8) {
            const int64_t wanted = std::min<int64_t>(16, length_ - p);
            if (!window(p, wanted)) return false;
            const ByteView header(window_.data() + (p - windowStart_), static_cast<size_t>(wanted));
            int64_t size = static_cast<int64_t>(be(header, 0, 4));
            int64_t headerLength = 8;
            if (size == 0) {
                size = length_ - p;
            } else if (size == 1) {
                if (wanted < 16) break;
                const uint64_t large = be(header, 8, 8);
                if (large < 16 || large > static_cast<uint64_t>(INT64_MAX)) break;
                size = static_cast<int64_t>(large);
                headerLength = 16;
            } else if (size < 8) {
                break;
            }
            if (size > length_ - p) break;
            if (!visit({decodeUTF8(header.subspan(4, 4)), p + headerLength, p + size})) return true;
            p += size;
        }
        return true;
    }

private:
    // Makes bytes [p, p + count) available in window_.
    bool window(int64_t p, int64_t count) {
        if (p >= windowStart_ && p + count <= windowStart_ + sizeOf(window_)) return true;
        const int64_t length = std::min<int64_t>(windowSize, length_ - p);
        window_.resize(static_cast<size_t>(length));
        windowStart_ = p;
        if (readAt(fd_, p, window_.data(), length)) return true;
        window_.clear();
        return false;
    }

    static constexpr int64_t windowSize = 64 * 1024;
    int fd_;
    int64_t length_;
    std::vector<uint8_t> window_;
    int64_t windowStart_ = 0;
};

// The first box of a movie file is one of these.
bool isMovieFamilyType(std::string_view type) {
    static constexpr std::string_view types[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot",
                                                  "uuid", "moof", "styp", "sidx", "junk", "pdin", "PICT"};
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// ---------------------------------------------------------------------------
// Bits, for the codec configurations (AVC and HEVC sequence parameter sets, the AV1
// sequence header). Reading past the end sets failed() and yields zeros.

class BitReader {
public:
    explicit BitReader(ByteView bytes) : bytes_(bytes) {}

    uint64_t bits(int count) {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= bytes_.size() * 8) {
                failed_ = true;
                return 0;
            }
            const uint8_t byte = bytes_[position_ / 8];
            value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1u);
            ++position_;
        }
        return value;
    }
    bool flag() { return bits(1) != 0; }
    void skip(int64_t count) {
        if (count < 0 || static_cast<uint64_t>(count) > bytes_.size() * 8 - position_) {
            failed_ = true;
            position_ = bytes_.size() * 8;
            return;
        }
        position_ += static_cast<size_t>(count);
    }
    // Unsigned exp-Golomb; values beyond 32 bits count as a failure.
    uint64_t ue() {
        int zeros = 0;
        while (!flag()) {
            if (failed_ || ++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        return (uint64_t{1} << zeros) - 1 + bits(zeros);
    }
    int64_t se() {
        const uint64_t k = ue();
        return k % 2 ? static_cast<int64_t>((k + 1) / 2) : -static_cast<int64_t>(k / 2);
    }
    // AV1's variable-length code.
    uint64_t uvlc() {
        int zeros = 0;
        while (!flag()) {
            if (failed_) return 0;
            ++zeros;
        }
        if (zeros >= 32) return (uint64_t{1} << 32) - 1;
        return bits(zeros) + (uint64_t{1} << zeros) - 1;
    }
    bool failed() const { return failed_; }

private:
    ByteView bytes_;
    size_t position_ = 0;
    bool failed_ = false;
};

// A NAL unit's payload with its emulation-prevention bytes (00 00 03) removed.
std::vector<uint8_t> rbsp(ByteView nal) {
    std::vector<uint8_t> out;
    out.reserve(nal.size());
    int zeros = 0;
    for (uint8_t byte : nal) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

// The colour description at the end of a video signal type in a VUI: the transfer
// characteristics when present.
std::optional<int> vuiTransfer(BitReader& r) {
    if (r.flag()) {                 // aspect_ratio_info_present_flag
        if (r.bits(8) == 255) r.skip(32);  // extended sample aspect ratio
    }
    if (r.flag()) r.skip(1);        // overscan_info_present_flag, overscan_appropriate_flag
    if (!r.flag()) return std::nullopt;  // video_signal_type_present_flag
    r.skip(4);                      // video_format, video_full_range_flag
    if (!r.flag()) return std::nullopt;  // colour_description_present_flag
    r.skip(8);                      // colour_primaries
    const auto transfer = static_cast<int>(r.bits(8));
    if (r.failed()) return std::nullopt;
    return transfer;
}

std::optional<int> avcTransfer(ByteView nal) {
    const std::vector<uint8_t> bytes = rbsp(nal);
    BitReader r(bytes);
    r.skip(8);  // NAL header
    const auto profile = r.bits(8);
    r.skip(16);  // constraint flags, level
    r.ue();      // seq_parameter_set_id
    static constexpr uint64_t highProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(highProfiles), std::end(highProfiles), profile) != std::end(highProfiles)) {
        const uint64_t chromaFormat = r.ue();
        if (chromaFormat == 3) r.skip(1);
        r.ue();
        r.ue();     // bit depths
        r.skip(1);  // qpprime_y_zero_transform_bypass_flag
        if (r.flag()) {  // seq_scaling_matrix_present_flag
            const int lists = chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists && !r.failed(); ++i) {
                if (!r.flag()) continue;
                const int size = i < 6 ? 16 : 64;
                int64_t last = 8, next = 8;
                for (int j = 0; j < size && !r.failed(); ++j) {
                    if (next != 0) next = (last + r.se() + 256) % 256;
                    if (next != 0) last = next;
                }
            }
        }
    }
    r.ue();  // log2_max_frame_num_minus4
    const uint64_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.skip(1);
        r.se();
        r.se();
        const uint64_t cycle = r.ue();
        if (cycle > 255) return std::nullopt;
        for (uint64_t i = 0; i < cycle && !r.failed(); ++i) r.se();
    }
    r.ue();     // max_num_ref_frames
    r.skip(1);  // gaps_in_frame_num_value_allowed_flag
    r.ue();
    r.ue();  // picture size in macroblocks
    if (!r.flag()) r.skip(1);  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
    r.skip(1);                 // direct_8x8_inference_flag
    if (r.flag()) {            // frame_cropping_flag
        for (int i = 0; i < 4; ++i) r.ue();
    }
    if (r.failed() || !r.flag()) return std::nullopt;  // vui_parameters_present_flag
    return vuiTransfer(r);
}

// The transfer characteristics in the first sequence parameter set of an avcC record.
std::optional<int> avcCTransfer(ByteView avcC) {
    if (!holds(avcC, 0, 6)) return std::nullopt;
    const int count = avcC[5] & 0x1F;
    int64_t p = 6;
    for (int i = 0; i < count; ++i) {
        if (!holds(avcC, p, 2)) return std::nullopt;
        const auto length = static_cast<int64_t>(be(avcC, p, 2));
        if (!holds(avcC, p + 2, length)) return std::nullopt;
        const ByteView nal = avcC.subspan(static_cast<size_t>(p + 2), static_cast<size_t>(length));
        if (!nal.empty() && (nal[0] & 0x1F) == 7) return avcTransfer(nal);
        p += 2 + length;
    }
    return std::nullopt;
}

void skipHEVCProfileTierLevel(BitReader& r, uint64_t maxSubLayersMinus1) {
    r.skip(88 + 8);  // general profile and level
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (uint64_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.flag();
        levelPresent[i] = r.flag();
    }
    if (maxSubLayersMinus1 > 0) r.skip(2 * static_cast<int64_t>(8 - maxSubLayersMinus1));
    for (uint64_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) r.skip(88);
        if (levelPresent[i]) r.skip(8);
    }
}

void skipHEVCScalingListData(BitReader& r) {
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            if (!r.flag()) {
                r.ue();  // scaling_list_pred_matrix_id_delta
                continue;
            }
            const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
            if (sizeId > 1) r.se();
            for (int i = 0; i < coefficients && !r.failed(); ++i) r.se();
        }
    }
}

std::optional<int> hevcTransfer(ByteView nal) {
    const std::vector<uint8_t> bytes = rbsp(nal);
    BitReader r(bytes);
    r.skip(16);  // NAL header
    r.skip(4);   // sps_video_parameter_set_id
    const uint64_t maxSubLayersMinus1 = r.bits(3);
    if (maxSubLayersMinus1 > 6) return std::nullopt;
    r.skip(1);
    skipHEVCProfileTierLevel(r, maxSubLayersMinus1);
    r.ue();  // sps_seq_parameter_set_id
    if (r.ue() == 3) r.skip(1);  // chroma_format_idc, separate_colour_plane_flag
    r.ue();
    r.ue();  // picture size
    if (r.flag()) {
        for (int i = 0; i < 4; ++i) r.ue();  // conformance window
    }
    r.ue();
    r.ue();  // bit depths
    const uint64_t pocLsbBits = r.ue() + 4;
    if (pocLsbBits > 16) return std::nullopt;
    const bool orderingForAll = r.flag();
    for (uint64_t i = orderingForAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        r.ue();
        r.ue();
        r.ue();
    }
    for (int i = 0; i < 6; ++i) r.ue();  // block sizes and transform hierarchy depths
    if (r.flag() && r.flag()) skipHEVCScalingListData(r);
    r.skip(2);       // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (r.flag()) {  // pcm_enabled_flag
        r.skip(8);
        r.ue();
        r.ue();
        r.skip(1);
    }
    const uint64_t sets = r.ue();
    if (sets > 64) return std::nullopt;
    std::vector<uint64_t> deltaPocs(static_cast<size_t>(sets), 0);
    for (uint64_t i = 0; i < sets && !r.failed(); ++i) {
        if (i != 0 && r.flag()) {  // inter_ref_pic_set_prediction_flag
            r.skip(1);
            r.ue();
            uint64_t count = 0;
            for (uint64_t j = 0; j <= deltaPocs[i - 1] && !r.failed(); ++j) {
                const bool used = r.flag();
                if (used || r.flag()) ++count;
            }
            deltaPocs[i] = count;
        } else {
            const uint64_t negative = r.ue(), positive = r.ue();
            if (negative > 16 || positive > 16) return std::nullopt;
            for (uint64_t j = 0; j < negative + positive && !r.failed(); ++j) {
                r.ue();
                r.skip(1);
            }
            deltaPocs[i] = negative + positive;
        }
    }
    if (r.flag()) {  // long_term_ref_pics_present_flag
        const uint64_t count = r.ue();
        if (count > 32) return std::nullopt;
        for (uint64_t i = 0; i < count; ++i) r.skip(static_cast<int64_t>(pocLsbBits) + 1);
    }
    r.skip(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    if (r.failed() || !r.flag()) return std::nullopt;  // vui_parameters_present_flag
    return vuiTransfer(r);
}

// The transfer characteristics in the first sequence parameter set of an hvcC record.
std::optional<int> hvcCTransfer(ByteView hvcC) {
    if (!holds(hvcC, 0, 23)) return std::nullopt;
    const int arrays = hvcC[22];
    int64_t p = 23;
    for (int a = 0; a < arrays; ++a) {
        if (!holds(hvcC, p, 3)) return std::nullopt;
        const int type = hvcC[static_cast<size_t>(p)] & 0x3F;
        const auto count = static_cast<int>(be(hvcC, p + 1, 2));
        p += 3;
        for (int i = 0; i < count; ++i) {
            if (!holds(hvcC, p, 2)) return std::nullopt;
            const auto length = static_cast<int64_t>(be(hvcC, p, 2));
            if (!holds(hvcC, p + 2, length)) return std::nullopt;
            if (type == 33) return hevcTransfer(hvcC.subspan(static_cast<size_t>(p + 2), static_cast<size_t>(length)));
            p += 2 + length;
        }
    }
    return std::nullopt;
}

std::optional<int> av1SequenceHeaderTransfer(ByteView obu) {
    BitReader r(obu);
    const uint64_t profile = r.bits(3);
    r.skip(1);  // still_picture
    const bool reduced = r.flag();
    bool decoderModel = false;
    if (reduced) {
        r.skip(5);
    } else {
        uint64_t bufferDelayLength = 0;
        if (r.flag()) {  // timing_info_present_flag
            r.skip(64);
            if (r.flag()) r.uvlc();  // equal_picture_interval
            decoderModel = r.flag();
            if (decoderModel) {
                bufferDelayLength = r.bits(5) + 1;
                r.skip(32 + 5 + 5);
            }
        }
        const bool initialDelay = r.flag();
        const uint64_t points = r.bits(5) + 1;
        for (uint64_t i = 0; i < points && !r.failed(); ++i) {
            r.skip(12);
            if (r.bits(5) > 7) r.skip(1);  // seq_level_idx, seq_tier
            if (decoderModel && r.flag()) r.skip(2 * static_cast<int64_t>(bufferDelayLength) + 1);
            if (initialDelay && r.flag()) r.skip(4);
        }
    }
    const auto widthBits = static_cast<int64_t>(r.bits(4)) + 1;
    const auto heightBits = static_cast<int64_t>(r.bits(4)) + 1;
    r.skip(widthBits + heightBits);
    if (!reduced && r.flag()) r.skip(4 + 3);  // frame_id_numbers_present_flag
    r.skip(3);  // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
    if (!reduced) {
        r.skip(4);  // interintra, masked compound, warped motion, dual filter
        const bool orderHint = r.flag();
        if (orderHint) r.skip(2);
        uint64_t forceScreenContent = 2;
        if (!r.flag()) forceScreenContent = r.bits(1);
        if (forceScreenContent > 0 && !r.flag()) r.skip(1);
        if (orderHint) r.skip(3);
    }
    r.skip(3);  // superres, cdef, restoration
    const bool highBitDepth = r.flag();
    if (profile == 2 && highBitDepth) r.skip(1);
    if (profile != 1) r.skip(1);  // mono_chrome
    if (!r.flag()) return std::nullopt;  // color_description_present_flag
    r.skip(8);
    const auto transfer = static_cast<int>(r.bits(8));
    if (r.failed()) return std::nullopt;
    return transfer;
}

// The transfer characteristics in the sequence header OBU among an av1C record's
// configuration OBUs.
std::optional<int> av1CTransfer(ByteView av1C) {
    int64_t p = 4;
    while (holds(av1C, p, 1)) {
        const uint8_t header = av1C[static_cast<size_t>(p)];
        const int type = (header >> 3) & 0xF;
        const bool extension = header & 4, hasSize = header & 2;
        p += extension ? 2 : 1;
        int64_t size = sizeOf(av1C) - p;
        if (hasSize) {
            uint64_t value = 0;
            int i = 0;
            for (;; ++i) {
                if (i == 8 || !holds(av1C, p, 1)) return std::nullopt;
                const uint8_t byte = av1C[static_cast<size_t>(p++)];
                value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
                if (!(byte & 0x80)) break;
            }
            if (value > static_cast<uint64_t>(sizeOf(av1C))) return std::nullopt;
            size = static_cast<int64_t>(value);
        }
        if (!holds(av1C, p, size)) return std::nullopt;
        if (type == 1) return av1SequenceHeaderTransfer(av1C.subspan(static_cast<size_t>(p), static_cast<size_t>(size)));
        p += size;
    }
    return std::nullopt;
}

// A transfer characteristics code (ISO/IEC 23091-2) as the TransferFunction value:
// the framework's names where it has them, the code itself otherwise, nothing for
// the codes that say nothing.
std::optional<ExtensionValue> transferFunction(int characteristics) {
    switch (characteristics) {
        case 0: case 2: case 3: return std::nullopt;  // reserved, unspecified
        case 1: return ExtensionValue{std::string(transferFunction709)};
        case 13: return ExtensionValue{std::string(transferFunctionSRGB)};
        case 16: return ExtensionValue{std::string(transferFunctionPQ)};
        case 18: return ExtensionValue{std::string(transferFunctionHLG)};
        default: return ExtensionValue{int64_t{characteristics}};
    }
}

// ---------------------------------------------------------------------------
// Sample descriptions.

Bytes bytesOf(ByteView view) { return Bytes(view.begin(), view.end()); }

// The entry's child boxes by type (the first of each type), as payload bytes.
std::shared_ptr<const Extensions> extensionAtoms(ByteView entry, int64_t start) {
    auto atoms = std::make_shared<Extensions>();
    for (const Box& box : childrenOf(entry, start)) atoms->try_emplace(box.type, ExtensionValue{bytesOf(payloadOf(entry, box))});
    return atoms;
}

// Payload offsets of a visual sample entry.
constexpr int64_t visualWidthAt = 24, visualHeightAt = 26, visualDepthAt = 74, visualFixedLength = 78;

FormatDescription videoDescription(uint32_t type, ByteView entry) {
    FormatDescription description{MediaType::video, type, {}};
    Extensions& extensions = description.extensions;
    if (holds(entry, visualDepthAt, 2)) extensions.emplace(extensionDepth, ExtensionValue{static_cast<int64_t>(be(entry, visualDepthAt, 2))});
    if (sizeOf(entry) < visualFixedLength) return description;
    extensions.emplace(extensionSampleDescriptionExtensionAtoms, ExtensionValue{extensionAtoms(entry, visualFixedLength)});

    std::optional<int> transfer;
    bool fromColr = false;
    for (const Box& box : childrenOf(entry, visualFixedLength)) {
        const ByteView colr = payloadOf(entry, box);
        if (box.type != "colr" || !holds(colr, 0, 8)) continue;
        const auto kind = static_cast<uint32_t>(be(colr, 0, 4));
        if (kind != code("nclx") && kind != code("nclc")) continue;
        transfer = static_cast<int>(be(colr, 6, 2));
        fromColr = true;
        break;
    }
    std::optional<int64_t> bits;
    if (auto vpcC = child(entry, "vpcC", visualFixedLength); vpcC && holds(*vpcC, 0, 7)) {
        bits = (*vpcC)[6] >> 4;
        // Version 0 of the record packed its colour fields differently.
        if (!fromColr && (*vpcC)[0] >= 1 && holds(*vpcC, 0, 9)) transfer = (*vpcC)[8];
    } else if (auto av1C = child(entry, "av1C", visualFixedLength); av1C && holds(*av1C, 0, 4)) {
        const uint8_t flags = (*av1C)[2];
        bits = (flags & 0x40) ? ((flags & 0x20) ? 12 : 10) : 8;
        if (!fromColr) transfer = av1CTransfer(*av1C);
    } else if (!fromColr) {
        if (auto hvcC = child(entry, "hvcC", visualFixedLength)) transfer = hvcCTransfer(*hvcC);
        else if (auto avcC = child(entry, "avcC", visualFixedLength)) transfer = avcCTransfer(*avcC);
    }
    if (bits) extensions.emplace(extensionBitsPerComponent, ExtensionValue{*bits});
    if (transfer) {
        if (auto value = transferFunction(*transfer)) extensions.emplace(extensionTransferFunction, *value);
    }
    return description;
}

// The esds of a sound entry: among its children, or (QuickTime) inside its 'wave' box.
std::optional<ByteView> esdsOf(ByteView entry, int64_t childrenAt) {
    if (auto esds = child(entry, "esds", childrenAt)) return esds;
    if (auto wave = child(entry, "wave", childrenAt)) return child(*wave, "esds");
    return std::nullopt;
}

// The sound subtype the way the framework names it: PCM of every layout is linear
// PCM, and mp4a says which MPEG audio it carries.
uint32_t soundSubtype(uint32_t type, const std::optional<DecoderConfig>& config) {
    static constexpr uint32_t pcm[] = {code("lpcm"), code("sowt"), code("twos"), code("in24"), code("in32"), code("fl32"),
                                       code("fl64"), code("raw "), code("ipcm"), code("fpcm"), code("NONE")};
    if (std::find(std::begin(pcm), std::end(pcm), type) != std::end(pcm)) return code("lpcm");
    if (type == code("Opus")) return code("opus");
    if (type == code("fLaC")) return code("flac");
    if (type != code("mp4a") || !config) return type;
    switch (config->objectType) {
        case 0x40: case 0x66: case 0x67: case 0x68: return code("aac ");
        case 0x69: case 0x6B: return code(".mp3");
        default: return type;
    }
}

// Payload offsets of a sound sample entry: the entry's own version, its channel count
// and 16.16 rate, and in a QuickTime version 2 entry the 64-bit float rate and the
// 32-bit channel count that replace them.
constexpr int64_t soundVersionAt = 8, soundChannelsAt = 16, soundRateAt = 24;
constexpr int64_t soundV2RateAt = 32, soundV2ChannelsAt = 40;

// The entry's rate and channel count, where it gives them. A zero says nothing: the
// fields of some writers' entries are left at zero, and the codec's own
// configuration then tells.
void addSoundLayout(ByteView entry, bool quickTimeVersion2, Extensions& extensions) {
    std::optional<double> rate;
    std::optional<uint64_t> channels;
    if (quickTimeVersion2) {
        if (holds(entry, soundV2RateAt, 8)) rate = std::bit_cast<double>(be(entry, soundV2RateAt, 8));
        if (holds(entry, soundV2ChannelsAt, 4)) channels = be(entry, soundV2ChannelsAt, 4);
    } else {
        if (holds(entry, soundRateAt, 4)) rate = static_cast<double>(be(entry, soundRateAt, 4)) / 65536.0;
        if (holds(entry, soundChannelsAt, 2)) channels = be(entry, soundChannelsAt, 2);
    }
    if (rate && std::isfinite(*rate) && *rate > 0) extensions.emplace(extensionSampleRate, ExtensionValue{*rate});
    if (channels && *channels > 0) extensions.emplace(extensionChannelCount, ExtensionValue{static_cast<int64_t>(*channels)});
}

FormatDescription soundDescription(uint32_t type, ByteView entry, int stsdVersion) {
    // The sound entry's fixed part is 28 bytes; QuickTime's versions 1 and 2 add 16
    // and 36 more (ISO's version 1 entries, in a version 1 stsd, add none).
    int64_t childrenAt = 28;
    uint64_t version = 0;
    if (holds(entry, soundVersionAt, 2) && stsdVersion == 0) {
        version = be(entry, soundVersionAt, 2);
        if (version == 1) childrenAt += 16;
        else if (version == 2) childrenAt += 36;
    }
    std::optional<DecoderConfig> config;
    if (auto esds = esdsOf(entry, childrenAt)) config = decoderConfig(*esds);
    FormatDescription description{MediaType::audio, soundSubtype(type, config), {}};
    Extensions& extensions = description.extensions;
    if (sizeOf(entry) >= childrenAt)
        extensions.emplace(extensionSampleDescriptionExtensionAtoms, ExtensionValue{extensionAtoms(entry, childrenAt)});
    if (config && config->specificInfo) extensions.emplace(extensionMagicCookie, ExtensionValue{bytesOf(*config->specificInfo)});
    addSoundLayout(entry, version == 2, extensions);
    return description;
}

// ---------------------------------------------------------------------------
// Headers and tables.

constexpr uint64_t allOnes32 = 0xFFFFFFFFull;

struct MovieHeader {
    uint32_t timescale = 0;
    uint64_t duration = 0;
    bool durationUnknown = false;  // 0 or all ones: the header does not say
};

std::optional<MovieHeader> movieHeader(ByteView mvhd) {
    if (!holds(mvhd, 0, 4)) return std::nullopt;
    if (mvhd[0] == 0 && holds(mvhd, 12, 8)) {
        const uint64_t duration = be(mvhd, 16, 4);
        return MovieHeader{static_cast<uint32_t>(be(mvhd, 12, 4)), duration, duration == 0 || duration == allOnes32};
    }
    if (mvhd[0] == 1 && holds(mvhd, 20, 12)) {
        const uint64_t duration = be(mvhd, 24, 8);
        return MovieHeader{static_cast<uint32_t>(be(mvhd, 20, 4)), duration, duration == 0 || duration == UINT64_MAX};
    }
    return std::nullopt;
}

struct TrackHeader {
    uint32_t trackID = 0;
    uint64_t duration = 0;  // movie time scale; 0 when unknown
    int32_t matrix[9] = {};
    uint32_t width = 0, height = 0;  // 16.16
};

std::optional<TrackHeader> trackHeader(ByteView tkhd) {
    if (!holds(tkhd, 0, 4)) return std::nullopt;
    TrackHeader header;
    int64_t rest = 0;
    if (tkhd[0] == 0 && holds(tkhd, 0, 84)) {
        header.trackID = static_cast<uint32_t>(be(tkhd, 12, 4));
        header.duration = be(tkhd, 20, 4);
        if (header.duration == allOnes32) header.duration = 0;
        rest = 24;
    } else if (tkhd[0] == 1 && holds(tkhd, 0, 96)) {
        header.trackID = static_cast<uint32_t>(be(tkhd, 20, 4));
        header.duration = be(tkhd, 28, 8);
        if (header.duration == UINT64_MAX) header.duration = 0;
        rest = 36;
    } else {
        return std::nullopt;
    }
    const int64_t matrixAt = rest + 16;  // after reserved, layer, alternate group, volume
    for (int i = 0; i < 9; ++i) header.matrix[i] = static_cast<int32_t>(static_cast<uint32_t>(be(tkhd, matrixAt + 4 * i, 4)));
    header.width = static_cast<uint32_t>(be(tkhd, matrixAt + 36, 4));
    header.height = static_cast<uint32_t>(be(tkhd, matrixAt + 40, 4));
    return header;
}

struct MediaHeader {
    uint32_t timescale = 0;
    uint64_t duration = 0;
};

std::optional<MediaHeader> mediaHeader(ByteView mdhd) {
    if (!holds(mdhd, 0, 4)) return std::nullopt;
    if (mdhd[0] == 0 && holds(mdhd, 12, 8)) return MediaHeader{static_cast<uint32_t>(be(mdhd, 12, 4)), be(mdhd, 16, 4)};
    if (mdhd[0] == 1 && holds(mdhd, 20, 12)) return MediaHeader{static_cast<uint32_t>(be(mdhd, 20, 4)), be(mdhd, 24, 8)};
    return std::nullopt;
}

// Sample counts and durations of a track (its sample table, its fragments, or both).
struct SampleTimes {
    uint128 count = 0;
    uint128 total = 0;        // sum of the sample durations
    uint64_t minNonZero = 0;  // 0: no sample with a duration

    void add(uint128 samples, uint64_t each) {
        if (samples == 0) return;
        count += samples;
        total += samples * each;
        if (each > 0 && (minNonZero == 0 || each < minNonZero)) minNonZero = each;
    }
    void add(const SampleTimes& other) {
        count += other.count;
        total += other.total;
        if (other.minNonZero > 0 && (minNonZero == 0 || other.minNonZero < minNonZero)) minNonZero = other.minNonZero;
    }
};

// Checks a table's claimed entry count against the limit and against the bytes
// that follow; the reason when it is refused.
std::optional<std::string> tableProblem(ByteView box, int64_t entriesAt, uint64_t count, int64_t entrySize,
                                        std::string_view table) {
    if (count > assetTableEntryLimit) return "the " + std::string(table) + " is too large";
    if (static_cast<uint64_t>(sizeOf(box) - entriesAt) / static_cast<uint64_t>(entrySize) < count)
        return "the " + std::string(table) + " is cut short";
    return std::nullopt;
}

// The durations of a sample table's stts.
Load<SampleTimes> decodingTimes(ByteView stts) {
    if (!holds(stts, 0, 8)) return Load<SampleTimes>::failure("the sample times cannot be read");
    const uint64_t count = be(stts, 4, 4);
    if (auto problem = tableProblem(stts, 8, count, 8, "sample table")) return Load<SampleTimes>::failure(*problem);
    SampleTimes times;
    for (uint64_t i = 0; i < count; ++i) {
        const auto at = static_cast<int64_t>(8 + 8 * i);
        times.add(be(stts, at, 4), be(stts, at + 4, 4));
    }
    return Load<SampleTimes>::success(times);
}

// An edit list summed up, in movie time.
struct Edits {
    uint64_t start = 0;  // the leading empty edit
    uint128 duration = 0;  // the sum of the non-empty edits
};

Load<Edits> editList(ByteView elst) {
    const auto bad = [] { return Load<Edits>::failure("the edit list cannot be read"); };
    if (!holds(elst, 0, 8) || elst[0] > 1) return bad();
    const bool wide = elst[0] == 1;
    const int64_t entrySize = wide ? 20 : 12;
    const uint64_t count = be(elst, 4, 4);
    if (auto problem = tableProblem(elst, 8, count, entrySize, "edit list")) return Load<Edits>::failure(*problem);
    Edits edits;
    for (uint64_t i = 0; i < count; ++i) {
        const auto at = static_cast<int64_t>(8 + static_cast<uint64_t>(entrySize) * i);
        const uint64_t segment = be(elst, at, wide ? 8 : 4);
        const uint64_t mediaTime = be(elst, at + (wide ? 8 : 4), wide ? 8 : 4);
        const bool empty = wide ? mediaTime == UINT64_MAX : mediaTime == allOnes32;
        if (empty && i == 0) edits.start = segment;
        else if (!empty) edits.duration += segment;
    }
    return Load<Edits>::success(edits);
}

// What the movie's fragments add to one track.
struct FragmentTimes {
    SampleTimes samples;
    uint128 end = 0;         // decode time after the last fragment
    bool anchored = false;   // end counts from a tfdt; otherwise from the sample table's end
};

uint64_t popcount(uint32_t bits) { return static_cast<uint64_t>(__builtin_popcount(bits)); }

// Adds one traf's samples; false when it cannot be read.
bool readTrackFragment(ByteView traf, const std::map<uint32_t, uint32_t>& trexDurations,
                       std::map<uint32_t, FragmentTimes>& tracks) {
    const auto tfhd = child(traf, "tfhd");
    if (!tfhd || !holds(*tfhd, 0, 8)) return false;
    const auto flags = static_cast<uint32_t>(be(*tfhd, 0, 4)) & 0xFFFFFF;
    const auto trackID = static_cast<uint32_t>(be(*tfhd, 4, 4));
    int64_t p = 8;
    if (flags & 0x1) p += 8;  // base_data_offset
    if (flags & 0x2) p += 4;  // sample_description_index
    std::optional<uint64_t> defaultDuration;
    if (flags & 0x8) {
        if (!holds(*tfhd, p, 4)) return false;
        defaultDuration = be(*tfhd, p, 4);
    }
    if (!defaultDuration) {
        auto trex = trexDurations.find(trackID);
        defaultDuration = trex != trexDurations.end() ? trex->second : 0;
    }

    SampleTimes samples;
    for (const Box& box : childrenOf(traf)) {
        if (box.type != "trun") continue;
        const ByteView trun = payloadOf(traf, box);
        if (!holds(trun, 0, 8)) return false;
        const auto runFlags = static_cast<uint32_t>(be(trun, 0, 4)) & 0xFFFFFF;
        const uint64_t count = be(trun, 4, 4);
        int64_t at = 8;
        if (runFlags & 0x1) at += 4;  // data_offset
        if (runFlags & 0x4) at += 4;  // first_sample_flags
        const auto perSample = static_cast<int64_t>(4 * popcount(runFlags & 0xF00));
        if (!holds(trun, 0, at)) return false;
        if (!(runFlags & 0x100)) {
            samples.add(count, *defaultDuration);
            continue;
        }
        if (tableProblem(trun, at, count, perSample, "run")) return false;
        for (uint64_t i = 0; i < count; ++i) samples.add(1, be(trun, at + static_cast<int64_t>(i) * perSample, 4));
    }

    FragmentTimes& track = tracks[trackID];
    track.samples.add(samples);
    if (auto tfdt = child(traf, "tfdt"); tfdt && holds(*tfdt, 0, 8)) {
        const bool wide = (*tfdt)[0] == 1;
        if (wide && !holds(*tfdt, 0, 12)) return false;
        track.end = be(*tfdt, 4, wide ? 8 : 4);
        track.anchored = true;
    }
    track.end += samples.total;
    return true;
}

// A media time from a count of ticks, when it fits.
std::optional<MediaTime> mediaTime(uint128 value, uint64_t timescale) {
    if (timescale == 0 || timescale > static_cast<uint64_t>(INT32_MAX) || value > static_cast<uint128>(INT64_MAX))
        return std::nullopt;
    return MediaTime::make(static_cast<int64_t>(value), static_cast<int32_t>(timescale));
}

const char* const cannotRead = "the file cannot be read";

}  // namespace

// ---------------------------------------------------------------------------
// The file behind an asset, read on the first load.

struct TrackBoxes {
    ByteView trak, tkhd, mdhd, stsd, stts, elst;  // empty when absent
    bool hasEdits = false;
    uint32_t handler = 0;
    int stsdVersion = 0;
};

struct AssetFile {
    std::optional<std::string> error;  // why the file cannot be loaded at all
    int64_t length = 0;
    std::vector<uint8_t> movie;  // the moov payload
    MovieHeader header;
    bool fragmented = false;
    std::optional<uint64_t> fragmentDuration;  // mehd, movie time scale
    std::map<uint32_t, uint32_t> trexDurations;
    std::vector<TrackBoxes> tracks;
    std::optional<Load<std::map<uint32_t, FragmentTimes>>> fragments;  // read on first use
};

namespace {

std::unique_ptr<AssetFile> readAssetFile(const std::string& path) {
    auto file = std::make_unique<AssetFile>();
    const auto failed = [&](std::string reason) {
        file->error = std::move(reason);
        return std::move(file);
    };
    // Non-blocking, so that opening a named pipe does not wait for a writer.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return failed(errno == EACCES ? "the file cannot be opened: permission denied" : "the file cannot be opened");
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failed(cannotRead);
    if (S_ISDIR(info.st_mode)) return failed("it is a directory, not a movie");
    if (!S_ISREG(info.st_mode)) return failed("it is not a movie file");
    file->length = info.st_size;
    if (file->length == 0) return failed("the file is empty");

    bool family = false, first = true;
    std::optional<FileBox> moov;
    TopLevel top(fd.get(), file->length);
    const bool read = top.walk([&](const FileBox& box) {
        if (first) family = isMovieFamilyType(box.type);
        first = false;
        if (box.type == "moov") moov = box;
        return family && !moov;
    });
    if (!read) return failed(cannotRead);
    if (first) {
        // Not even one whole box: the first header still tells the family.
        uint8_t header[8];
        if (file->length >= 8 && readAt(fd.get(), 0, header, 8)) family = isMovieFamilyType(decodeUTF8(ByteView(header + 4, 4)));
    }
    if (!family) return failed("it is not a QuickTime or MPEG-4 movie");
    if (!moov) return failed("the movie header is missing");
    const int64_t size = moov->to - moov->from;
    if (static_cast<uint64_t>(size) > assetMovieHeaderLimit) return failed("the movie header is too large");
    file->movie.resize(static_cast<size_t>(size));
    if (!readAt(fd.get(), moov->from, file->movie.data(), size)) return failed(cannotRead);

    const ByteView movie(file->movie);
    const auto mvhd = child(movie, "mvhd");
    const auto header = mvhd ? movieHeader(*mvhd) : std::nullopt;
    if (!header) return failed("the movie header cannot be read");
    file->header = *header;

    if (auto mvex = child(movie, "mvex")) {
        file->fragmented = true;
        if (auto mehd = child(*mvex, "mehd"); mehd && holds(*mehd, 0, 8)) {
            const bool wide = (*mehd)[0] == 1;
            if (!wide || holds(*mehd, 0, 12)) file->fragmentDuration = be(*mehd, 4, wide ? 8 : 4);
        }
        for (const Box& box : childrenOf(*mvex)) {
            const ByteView trex = payloadOf(*mvex, box);
            if (box.type == "trex" && holds(trex, 0, 16))
                file->trexDurations.try_emplace(static_cast<uint32_t>(be(trex, 4, 4)), static_cast<uint32_t>(be(trex, 12, 4)));
        }
    }

    for (const Box& box : childrenOf(movie)) {
        if (box.type != "trak") continue;
        TrackBoxes track;
        track.trak = payloadOf(movie, box);
        track.tkhd = child(track.trak, "tkhd").value_or(ByteView());
        if (auto elst = descend(track.trak, {"edts", "elst"})) {
            track.elst = *elst;
            track.hasEdits = true;
        }
        if (auto mdia = child(track.trak, "mdia")) {
            track.mdhd = child(*mdia, "mdhd").value_or(ByteView());
            if (auto hdlr = child(*mdia, "hdlr"); hdlr && holds(*hdlr, 0, 12)) track.handler = static_cast<uint32_t>(be(*hdlr, 8, 4));
            if (auto stbl = descend(*mdia, {"minf", "stbl"})) {
                track.stsd = child(*stbl, "stsd").value_or(ByteView());
                track.stts = child(*stbl, "stts").value_or(ByteView());
                if (!track.stsd.empty()) track.stsdVersion = track.stsd[0];
            }
        }
        file->tracks.push_back(track);
    }
    return file;
}

// The samples of every fragment of the file, by track ID.
Load<std::map<uint32_t, FragmentTimes>> readFragments(const std::string& path, const AssetFile& file) {
    using Result = Load<std::map<uint32_t, FragmentTimes>>;
    std::map<uint32_t, FragmentTimes> tracks;
    if (!file.fragmented) return Result::success(tracks);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return Result::failure("the file cannot be opened");
    std::vector<uint8_t> moof;
    std::optional<std::string> problem;
    TopLevel top(fd.get(), file.length);
    const bool read = top.walk([&](const FileBox& box) {
        if (box.type != "moof") return true;
        const int64_t size = box.to - box.from;
        if (static_cast<uint64_t>(size) > assetFragmentHeaderLimit) {
            problem = "a movie fragment header is too large";
            return false;
        }
        moof.resize(static_cast<size_t>(size));
        if (!readAt(fd.get(), box.from, moof.data(), size)) {
            problem = cannotRead;
            return false;
        }
        const ByteView fragment(moof);
        for (const Box& traf : childrenOf(fragment)) {
            if (traf.type == "traf" && !readTrackFragment(payloadOf(fragment, traf), file.trexDurations, tracks)) {
                problem = "a movie fragment cannot be read";
                return false;
            }
        }
        return true;
    });
    if (!read) return Result::failure(cannotRead);
    if (problem) return Result::failure(*problem);
    return Result::success(std::move(tracks));
}

}  // namespace

Asset::Asset(std::string path) : path_(std::move(path)) {}
Asset::~Asset() = default;

AssetFile& Asset::file() {
    if (!file_) file_ = readAssetFile(path_);
    return *file_;
}

namespace {

// The track's boxes, or the reason they cannot be had.
template <typename T>
const TrackBoxes* trackOf(const AssetFile& file, const Track& track, Load<T>& failure) {
    if (file.error) {
        failure = Load<T>::failure(*file.error);
        return nullptr;
    }
    if (track.index < 0 || static_cast<size_t>(track.index) >= file.tracks.size()) {
        failure = Load<T>::failure("the movie has no such track");
        return nullptr;
    }
    return &file.tracks[static_cast<size_t>(track.index)];
}

// The track's sample times: its sample table and its fragments.
Load<SampleTimes> sampleTimes(const std::string& path, AssetFile& file, const TrackBoxes& boxes) {
    SampleTimes times;  // a track without an stts has no samples of its own
    if (!boxes.stts.empty()) {
        auto table = decodingTimes(boxes.stts);
        if (!table) return table;
        times = *table.value;
    }
    if (file.fragmented) {
        if (!file.fragments) file.fragments = readFragments(path, file);
        if (!*file.fragments) return Load<SampleTimes>::failure(file.fragments->error);
        const auto header = trackHeader(boxes.tkhd);
        if (!header) return Load<SampleTimes>::failure("the track header cannot be read");
        const auto& byTrack = *file.fragments->value;
        if (auto found = byTrack.find(header->trackID); found != byTrack.end()) times.add(found->second.samples);
    }
    return Load<SampleTimes>::success(times);
}

Load<MediaHeader> mediaHeaderOf(const TrackBoxes& boxes) {
    const auto header = mediaHeader(boxes.mdhd);
    if (!header || header->timescale == 0) return Load<MediaHeader>::failure("the media header cannot be read");
    if (header->timescale > static_cast<uint32_t>(INT32_MAX)) return Load<MediaHeader>::failure("the media time scale is out of range");
    return Load<MediaHeader>::success(*header);
}

// The media header and the sample times of a track: what its rate, its shortest
// frame and, for a fragmented track, its length are worked out from.
struct MediaTimes {
    MediaHeader media;
    SampleTimes samples;
};

Load<MediaTimes> mediaTimesOf(const std::string& path, AssetFile& file, const TrackBoxes& boxes) {
    const auto media = mediaHeaderOf(boxes);
    if (!media) return Load<MediaTimes>::failure(media.error);
    const auto times = sampleTimes(path, file, boxes);
    if (!times) return Load<MediaTimes>::failure(times.error);
    return Load<MediaTimes>::success({*media.value, *times.value});
}

}  // namespace

Load<MediaTime> Asset::duration() {
    using Result = Load<MediaTime>;
    AssetFile& file = this->file();
    if (file.error) return Result::failure(*file.error);
    const MovieHeader& header = file.header;
    if (header.timescale == 0 || header.timescale > static_cast<uint32_t>(INT32_MAX))
        return Result::failure("the movie time scale is out of range");
    if (!file.fragmented || !header.durationUnknown) {
        if (auto time = mediaTime(header.duration, header.timescale)) return Result::success(*time);
        return Result::failure("the movie duration is out of range");
    }
    if (file.fragmentDuration && *file.fragmentDuration > 0) {
        if (auto time = mediaTime(*file.fragmentDuration, header.timescale)) return Result::success(*time);
        return Result::failure("the movie duration is out of range");
    }
    // The end of the last fragment of the longest track.
    if (!file.fragments) file.fragments = readFragments(path_, file);
    if (!*file.fragments) return Result::failure(file.fragments->error);
    uint128 bestEnd = 0;
    uint64_t bestScale = 1;
    long double bestSeconds = 0;
    for (const TrackBoxes& boxes : file.tracks) {
        const auto media = mediaHeader(boxes.mdhd);
        const auto track = trackHeader(boxes.tkhd);
        if (!media || media->timescale == 0 || !track) continue;
        uint128 end = 0;
        if (auto found = file.fragments->value->find(track->trackID); found != file.fragments->value->end()) {
            end = found->second.end;
            if (!found->second.anchored && !boxes.stts.empty()) {
                if (auto table = decodingTimes(boxes.stts)) end += table.value->total;
            }
        } else if (!boxes.stts.empty()) {
            if (auto table = decodingTimes(boxes.stts)) end = table.value->total;
        }
        const long double seconds = static_cast<long double>(end) / static_cast<long double>(media->timescale);
        if (seconds > bestSeconds) {
            bestSeconds = seconds;
            bestEnd = end;
            bestScale = media->timescale;
        }
    }
    if (bestEnd == 0) return Result::success(MediaTime::make(0, static_cast<int32_t>(header.timescale)));
    if (auto time = mediaTime(bestEnd, bestScale)) return Result::success(*time);
    return Result::failure("the movie duration is out of range");
}

Load<std::vector<Track>> Asset::tracks(MediaType type) {
    using Result = Load<std::vector<Track>>;
    AssetFile& file = this->file();
    if (file.error) return Result::failure(*file.error);
    const uint32_t handler = type == MediaType::video ? code("vide") : type == MediaType::audio ? code("soun") : 0;
    std::vector<Track> found;
    for (size_t i = 0; i < file.tracks.size(); ++i) {
        if (handler == 0 || file.tracks[i].handler != handler) continue;
        const auto header = trackHeader(file.tracks[i].tkhd);
        found.push_back({static_cast<int>(i), header ? header->trackID : 0, type});
    }
    return Result::success(std::move(found));
}

Load<std::vector<FormatDescription>> Asset::formatDescriptions(const Track& track) {
    using Result = Load<std::vector<FormatDescription>>;
    AssetFile& file = this->file();
    Result failure;
    const TrackBoxes* boxes = trackOf(file, track, failure);
    if (!boxes) return failure;
    const ByteView stsd = boxes->stsd;
    if (!holds(stsd, 0, 8)) return Result::failure("the sample descriptions cannot be read");
    const uint64_t count = be(stsd, 4, 4);
    const MediaType type = boxes->handler == code("vide") ? MediaType::video
                           : boxes->handler == code("soun") ? MediaType::audio
                                                            : MediaType::other;
    // Entries are boxes, so their number is bounded by the bytes the file holds.
    std::vector<FormatDescription> descriptions;
    int64_t entryStart = 8;
    for (const Box& box : childrenOf(stsd, 8)) {
        if (descriptions.size() >= count) break;
        const ByteView entry = payloadOf(stsd, box);
        const auto subtype = static_cast<uint32_t>(be(stsd, entryStart + 4, 4));
        entryStart = box.to;
        if (type == MediaType::video) descriptions.push_back(videoDescription(subtype, entry));
        else if (type == MediaType::audio) descriptions.push_back(soundDescription(subtype, entry, boxes->stsdVersion));
        else descriptions.push_back({type, subtype, {}});
    }
    return Result::success(std::move(descriptions));
}

Load<Size> Asset::naturalSize(const Track& track) {
    using Result = Load<Size>;
    AssetFile& file = this->file();
    Result failure;
    const TrackBoxes* boxes = trackOf(file, track, failure);
    if (!boxes) return failure;
    const auto header = trackHeader(boxes->tkhd);
    if (!header) return Result::failure("the track header cannot be read");
    if (header->width != 0 || header->height != 0)
        return Result::success({static_cast<double>(header->width) / 65536.0, static_cast<double>(header->height) / 65536.0});
    // No size in the track header: the first sample entry's.
    if (holds(boxes->stsd, 0, 8) && boxes->handler == code("vide")) {
        for (const Box& box : childrenOf(boxes->stsd, 8)) {
            const ByteView entry = payloadOf(boxes->stsd, box);
            if (holds(entry, visualWidthAt, 4))
                return Result::success({static_cast<double>(be(entry, visualWidthAt, 2)), static_cast<double>(be(entry, visualHeightAt, 2))});
            break;
        }
    }
    return Result::success({0, 0});
}

Load<AffineTransform> Asset::preferredTransform(const Track& track) {
    using Result = Load<AffineTransform>;
    AssetFile& file = this->file();
    Result failure;
    const TrackBoxes* boxes = trackOf(file, track, failure);
    if (!boxes) return failure;
    const auto header = trackHeader(boxes->tkhd);
    if (!header) return Result::failure("the track header cannot be read");
    // a, b, u, c, d, v, tx, ty, w: all but u, v and w are 16.16 fixed point.
    const auto fixed = [&](int i) { return static_cast<double>(header->matrix[i]) / 65536.0; };
    return Result::success({fixed(0), fixed(1), fixed(3), fixed(4), fixed(6), fixed(7)});
}

Load<float> Asset::nominalFrameRate(const Track& track) {
    using Result = Load<float>;
    AssetFile& file = this->file();
    Result failure;
    const TrackBoxes* boxes = trackOf(file, track, failure);
    if (!boxes) return failure;
    const auto times = mediaTimesOf(path_, file, *boxes);
    if (!times) return Result::failure(times.error);
    const auto& [media, samples] = *times.value;
    if (samples.total == 0) return Result::success(0.0f);
    // count / (total / timescale), in double precision, then rounded to a float.
    const double rate = static_cast<double>(samples.count) * static_cast<double>(media.timescale) /
                        static_cast<double>(samples.total);
    // A lying table can claim more; a float cannot hold it, and converting it would be
    // undefined: it reads as infinite.
    if (rate > static_cast<double>(std::numeric_limits<float>::max())) return Result::success(std::numeric_limits<float>::infinity());
    return Result::success(static_cast<float>(rate));
}

Load<int32_t> Asset::naturalTimeScale(const Track& track) {
    using Result = Load<int32_t>;
    AssetFile& file = this->file();
    Result failure;
    const TrackBoxes* boxes = trackOf(file, track, failure);
    if (!boxes) return failure;
    const auto media = mediaHeaderOf(*boxes);
    if (!media) return Result::failure(media.error);
    return Result::success(static_cast<int32_t>(media.value->timescale));
}

Load<MediaTime> Asset::minFrameDuration(const Track& track) {
    using Result = Load<MediaTime>;
    AssetFile& file = this->file();
    Result failure;
    const TrackBoxes* boxes = trackOf(file, track, failure);
    if (!boxes) return failure;
    const auto times = mediaTimesOf(path_, file, *boxes);
    if (!times) return Result::failure(times.error);
    const auto& [media, samples] = *times.value;
    if (samples.minNonZero == 0) return Result::success(MediaTime::invalid());
    if (auto time = mediaTime(samples.minNonZero, media.timescale)) return Result::success(*time);
    return Result::failure("the frame duration is out of range");
}

Load<TimeRange> Asset::timeRange(const Track& track) {
    using Result = Load<TimeRange>;
    AssetFile& file = this->file();
    Result failure;
    const TrackBoxes* boxes = trackOf(file, track, failure);
    if (!boxes) return failure;
    const uint64_t movieScale = file.header.timescale;
    if (movieScale == 0 || movieScale > static_cast<uint64_t>(INT32_MAX)) return Result::failure("the movie time scale is out of range");
    const auto header = trackHeader(boxes->tkhd);
    if (!header) return Result::failure("the track header cannot be read");
    const auto zero = *mediaTime(0, movieScale);
    const auto range = [&](uint128 start, uint128 duration, uint64_t scale) -> Result {
        const auto from = mediaTime(start, scale);
        const auto length = mediaTime(duration, scale);
        if (!from || !length) return Result::failure("the track's time range is out of range");
        return Result::success({*from, *length});
    };
    if (boxes->hasEdits) {
        const auto edits = editList(boxes->elst);
        if (!edits) return Result::failure(edits.error);
        if (edits.value->duration > 0) return range(edits.value->start, edits.value->duration, movieScale);
    }
    if (header->duration > 0) return range(0, header->duration, movieScale);
    if (!file.fragmented) return Result::success({zero, zero});
    // A fragmented track says its length only through its samples.
    const auto times = mediaTimesOf(path_, file, *boxes);
    if (!times) return Result::failure(times.error);
    return range(0, times.value->samples.total, times.value->media.timescale);
}

}  // namespace media
