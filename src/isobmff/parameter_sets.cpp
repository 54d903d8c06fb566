#include "isobmff/parameter_sets.h"

#include <algorithm>
#include <vector>

#include "isobmff/bit_reader.h"
#include "isobmff/bit_writer.h"
#include "isobmff/hevc_headers.h"

namespace {

// The colour description at the end of a video signal type in a VUI: the transfer
// characteristics when present.
std::optional<int> vuiTransfer(BitReader& r) {
    if (r.flag()) {                 // aspect_ratio_info_present_flag
        // 255 announces an explicit ratio, a 16-bit width and a 16-bit height.
        if (r.bits(8) == 255) r.skip(32);  // extended sample aspect ratio
    }
    if (r.flag()) r.skip(1);        // overscan_info_present_flag, overscan_appropriate_flag
    if (!r.flag()) return std::nullopt;  // video_signal_type_present_flag
    r.skip(4);                      // video_format, video_full_range_flag
    if (!r.flag()) return std::nullopt;  // colour_description_present_flag
    r.skip(8);                      // colour_primaries
    const auto transfer = static_cast<int>(r.bits(8));
    // One check covers all the reads above, which relies on failed() staying set once a read has
    // run out.
    if (r.failed()) return std::nullopt;
    return transfer;
}

// The head of an H.264 sequence parameter set, read up to its bit depths. Only
// the high profiles state a chroma format and bit depths; the others are 4:2:0 at
// 8 bits.
struct AvcSequenceHead {
    bool high = false;
    uint64_t chromaFormat = 1;
    uint64_t lumaBitDepth = 8;
};

AvcSequenceHead avcSequenceHead(BitReader& r) {
    AvcSequenceHead head;
    r.skip(8);  // NAL header
    const auto profile = r.bits(8);
    r.skip(16);  // constraint flags, level
    r.ue();      // seq_parameter_set_id
    static constexpr uint64_t highProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    head.high = std::find(std::begin(highProfiles), std::end(highProfiles), profile) != std::end(highProfiles);
    if (!head.high) return head;
    head.chromaFormat = r.ue();
    if (head.chromaFormat == 3) r.skip(1);  // separate_colour_plane_flag
    head.lumaBitDepth = r.ue() + 8;         // bit_depth_luma_minus8
    r.ue();                                 // bit_depth_chroma_minus8
    return head;
}

std::optional<int> avcTransfer(ByteView nal) {
    const std::vector<uint8_t> bytes = withoutEmulationPrevention(nal);
    BitReader r(bytes);
    const AvcSequenceHead head = avcSequenceHead(r);
    if (head.high) {
        r.skip(1);  // qpprime_y_zero_transform_bypass_flag
        if (r.flag()) {  // seq_scaling_matrix_present_flag
            const int lists = head.chromaFormat != 3 ? 8 : 12;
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

}  // namespace

namespace {

// The first sequence parameter set among an avcC record's sets.
std::optional<ByteView> firstSequenceSet(ByteView avcC) {
    if (!holds(avcC, 0, 6)) return std::nullopt;
    const int count = avcC[5] & 0x1F;
    int64_t p = 6;
    for (int i = 0; i < count; ++i) {
        if (!holds(avcC, p, 2)) return std::nullopt;
        const auto length = static_cast<int64_t>(be(avcC, p, 2));
        if (!holds(avcC, p + 2, length)) return std::nullopt;
        const ByteView nal = avcC.subspan(static_cast<size_t>(p + 2), static_cast<size_t>(length));
        if (!nal.empty() && (nal[0] & 0x1F) == 7) return nal;
        p += 2 + length;
    }
    return std::nullopt;
}

// The luma bit depth the first sequence parameter set states; absent when there is
// none or it ends before its bit depths.
std::optional<int> sequenceSetLumaBitDepth(ByteView avcC) {
    const auto nal = firstSequenceSet(avcC);
    if (!nal) return std::nullopt;
    const std::vector<uint8_t> bytes = withoutEmulationPrevention(*nal);
    BitReader r(bytes);
    const AvcSequenceHead head = avcSequenceHead(r);
    // H.264 codes at most 14 bits.
    if (r.failed() || head.lumaBitDepth > 14) return std::nullopt;
    return static_cast<int>(head.lumaBitDepth);
}

// Where a list of parameter sets that starts at p (a count byte, its low bits
// masked, then a 16-bit length before each set) ends; absent when it runs past the
// record.
std::optional<int64_t> afterParameterSets(ByteView avcC, int64_t p, uint8_t countMask) {
    if (!holds(avcC, p, 1)) return std::nullopt;
    const int count = avcC[static_cast<size_t>(p)] & countMask;
    p += 1;
    for (int i = 0; i < count; ++i) {
        if (!holds(avcC, p, 2)) return std::nullopt;
        const auto length = static_cast<int64_t>(be(avcC, p, 2));
        if (!holds(avcC, p + 2, length)) return std::nullopt;
        p += 2 + length;
    }
    return p;
}

}  // namespace

std::optional<int> avcCTransfer(ByteView avcC) {
    const auto nal = firstSequenceSet(avcC);
    return nal ? avcTransfer(*nal) : std::nullopt;
}

std::optional<int> avcCLumaBitDepth(ByteView avcC) {
    // The stream's own word first; the record's extension repeats it, but is
    // optional and often left out.
    if (const auto stated = sequenceSetLumaBitDepth(avcC)) return stated;
    if (!holds(avcC, 0, 6)) return std::nullopt;
    const uint8_t profile = avcC[1];
    if (profile != 100 && profile != 110 && profile != 122 && profile != 144 && profile != 244) return std::nullopt;
    const auto pictureSets = afterParameterSets(avcC, 5, 0x1F);
    const auto extension = pictureSets ? afterParameterSets(avcC, *pictureSets, 0xFF) : std::nullopt;
    // chroma_format and bit_depth_luma_minus8, each behind reserved bits that are all
    // ones: a record that ends at its sets, or holds something else there, has none.
    if (!extension || !holds(avcC, *extension, 2)) return std::nullopt;
    const uint8_t chroma = avcC[static_cast<size_t>(*extension)];
    const uint8_t luma = avcC[static_cast<size_t>(*extension + 1)];
    if ((chroma & 0xFC) != 0xFC || (luma & 0xF8) != 0xF8) return std::nullopt;
    return (luma & 7) + 8;
}

namespace {

std::optional<int> hevcTransfer(ByteView nal) {
    const auto sps = hevc::sequenceParameterSet(nal);
    if (!sps || !sps->vuiBitsFrom) return std::nullopt;
    const std::vector<uint8_t> bytes = withoutEmulationPrevention(nal);
    BitReader r(bytes);
    r.skip(static_cast<int64_t>(*sps->vuiBitsFrom));
    return vuiTransfer(r);
}

}  // namespace

std::optional<int> hvcCTransfer(ByteView hvcC) {
    const std::vector<ByteView> sets = hevc::hvcCUnits(hvcC, hevc::spsType);
    return sets.empty() ? std::nullopt : hevcTransfer(sets.front());
}
