#include "media/av/writer/alpha_layer_sets.h"

#include <bit>

#include "isobmff/bit_reader.h"
#include "isobmff/bit_writer.h"

namespace media::av {

namespace {

// The scalability mask: the spatial (2) and auxiliary (3) dimensions, as x265 4
// declares an alpha layer. The reference decoder asserts on a mask of the
// auxiliary dimension alone.
constexpr uint64_t scalabilityMask = (1u << (15 - 2)) | (1u << (15 - 3));
constexpr uint64_t auxIdAlpha = 1;
constexpr int scalableMainProfile = 7;

void nalHeader(BitWriter& w, int type, int layer) {
    w.bits(0, 1);  // forbidden_zero_bit
    w.bits(static_cast<uint64_t>(type), 6);
    w.bits(static_cast<uint64_t>(layer), 6);
    w.bits(1, 3);  // nuh_temporal_id_plus1
}

// profile_tier_level of layer 1: Scalable Main at the colour's level. Its
// constraint flags are those of the profile: at most 12, 10 and 8 bits, at most
// 4:2:2 and 4:2:0, lower bit rate.
void scalableMainProfileTierLevel(BitWriter& w, uint8_t levelIdc) {
    w.bits(0, 2);  // general_profile_space
    w.bits(0, 1);  // general_tier_flag
    w.bits(scalableMainProfile, 5);
    w.bits(uint64_t{1} << (31 - scalableMainProfile), 32);  // general_profile_compatibility_flag[j]
    w.flag(true);                                           // general_progressive_source_flag
    w.flag(false);                                          // general_interlaced_source_flag
    w.flag(false);                                          // general_non_packed_constraint_flag
    w.flag(true);                                           // general_frame_only_constraint_flag
    w.bits(0b11111, 5);  // max 12, 10, 8 bits, max 4:2:2, max 4:2:0
    w.bits(0b000, 3);    // monochrome, intra, one picture only
    w.flag(true);        // general_lower_bit_rate_constraint_flag
    w.bits(0, 34);       // reserved
    w.flag(false);       // general_inbld_flag
    w.bits(levelIdc, 8);
}

void repFormat(BitWriter& w, const hevc::SequenceParameterSet& sps) {
    w.bits(sps.width, 16);
    w.bits(sps.height, 16);
    w.flag(true);  // chroma_and_bit_depth_vps_present_flag
    w.bits(sps.chromaFormatIdc, 2);
    if (sps.chromaFormatIdc == 3) w.flag(sps.separateColourPlanes);
    w.bits(sps.bitDepthLumaMinus8, 4);
    w.bits(sps.bitDepthChromaMinus8, 4);
    w.flag(sps.conformanceWindow);
    if (sps.conformanceWindow)
        for (uint64_t offset : sps.conformanceOffsets) w.ue(offset);
}

}  // namespace

std::vector<uint8_t> twoLayerVps(const hevc::VideoParameterSet& colour, const hevc::SequenceParameterSet& colourSps) {
    BitWriter w;
    nalHeader(w, hevc::vpsType, 0);
    w.bits(0, 4);  // vps_video_parameter_set_id
    w.flag(true);  // vps_base_layer_internal_flag
    w.flag(true);  // vps_base_layer_available_flag
    w.bits(1, 6);  // vps_max_layers_minus1
    w.bits(0, 3);  // vps_max_sub_layers_minus1
    w.flag(colour.temporalIdNesting);
    w.bits(0xFFFF, 16);
    for (uint8_t byte : colour.profileTierLevel) w.bits(byte, 8);
    w.flag(colour.subLayerOrderingInfo);
    w.ue(colour.maxDecPicBufferingMinus1);
    w.ue(colour.maxNumReorderPics);
    w.ue(colour.maxLatencyIncreasePlus1);
    w.bits(1, 6);  // vps_max_layer_id
    w.ue(1);       // vps_num_layer_sets_minus1
    w.bits(0b11, 2);  // layer set 1 holds layers 0 and 1
    w.flag(false);    // vps_timing_info_present_flag
    w.flag(true);     // vps_extension_flag
    while (!w.aligned()) w.flag(true);

    // vps_extension()
    w.bits(colourSps.levelIdc, 8);  // layer 0's profile_tier_level, the level alone
    w.flag(false);                  // splitting_flag
    w.bits(scalabilityMask, 16);
    w.bits(0, 3);                   // dimension_id_len_minus1, spatial
    w.bits(0, 3);                   // dimension_id_len_minus1, auxiliary
    w.flag(true);                   // vps_nuh_layer_id_present_flag
    w.bits(1, 6);                   // layer_id_in_nuh[1]
    w.bits(1, 1);                   // dimension_id[1][0], spatial
    w.bits(auxIdAlpha, 1);          // dimension_id[1][1]: AuxId
    w.bits(0, 4);                   // view_id_len
    w.flag(false);                  // direct_dependency_flag[1][0]: the layers are independent
    w.ue(0);                        // num_add_layer_sets
    w.flag(false);                  // vps_sub_layers_max_minus1_present_flag
    w.flag(false);                  // max_tid_ref_present_flag
    w.flag(false);                  // default_ref_layers_active_flag
    w.ue(2);                        // vps_num_profile_tier_level_minus1
    w.flag(true);                   // vps_profile_present_flag[2]
    scalableMainProfileTierLevel(w, colourSps.levelIdc);
    w.ue(0);        // num_add_olss
    w.bits(0, 2);   // default_output_layer_idc: every layer of a set is output
    w.bits(1, 2);   // profile_tier_level_idx[1][0]
    w.bits(2, 2);   // profile_tier_level_idx[1][1]
    w.ue(0);        // vps_num_rep_formats_minus1
    repFormat(w, colourSps);
    w.flag(true);   // max_one_active_ref_layer_flag
    w.flag(false);  // vps_poc_lsb_aligned_flag
    // Layer 1's IDR slices carry no picture order count, as single-layer ones.
    w.flag(true);   // poc_lsb_not_present_flag[1]
    // dpb_size(): output layer set 1, both layers
    w.flag(false);  // sub_layer_flag_info_present_flag
    w.ue(colour.maxDecPicBufferingMinus1);
    w.ue(colour.maxDecPicBufferingMinus1);
    w.ue(colour.maxNumReorderPics);
    w.ue(colour.maxLatencyIncreasePlus1);
    w.ue(0);        // direct_dep_type_len_minus2
    w.flag(false);  // direct_dependency_all_layers_flag
    w.ue(0);        // vps_non_vui_extension_length
    w.flag(false);  // vps_vui_present_flag
    w.flag(false);  // vps_extension2_flag
    w.trailingBits();
    return withEmulationPrevention(w.bytes());
}

std::optional<std::vector<uint8_t>> onLayerOne(ByteView nal, size_t from, size_t to, const std::vector<uint64_t>& ids) {
    const std::vector<uint8_t> rbsp = withoutEmulationPrevention(nal);
    const auto header = hevc::nalHeader(rbsp);
    if (!header || rbsp.size() * 8 < to || from < 16 || to < from) return std::nullopt;
    BitWriter w;
    nalHeader(w, header->type, 1);
    w.copy(rbsp, 16, from);
    for (uint64_t id : ids) w.ue(id);
    if ((static_cast<int64_t>(w.position()) - static_cast<int64_t>(to)) % 8 != 0) return std::nullopt;
    w.copy(rbsp, to, rbsp.size() * 8);
    return withEmulationPrevention(w.bytes());
}

std::optional<std::vector<uint8_t>> layerOneSps(ByteView nal, const hevc::SequenceParameterSet& sps) {
    const std::vector<uint8_t> rbsp = withoutEmulationPrevention(nal);
    if (!sps.vuiTimingBits) return std::nullopt;
    const auto [timingFrom, timingTo] = *sps.vuiTimingBits;
    // The set ends at its stop bit, its last one.
    size_t stopBit = rbsp.size() * 8;
    for (size_t i = rbsp.size(); i > 0 && stopBit == rbsp.size() * 8; --i)
        if (rbsp[i - 1] != 0) stopBit = (i - 1) * 8 + 7 - static_cast<size_t>(std::countr_zero(rbsp[i - 1]));
    if (sps.idBitsFrom < 16 || sps.idBitsTo > timingFrom || timingFrom > timingTo || timingTo > stopBit)
        return std::nullopt;
    BitWriter w;
    nalHeader(w, hevc::spsType, 1);
    w.copy(rbsp, 16, sps.idBitsFrom);
    w.ue(alphaLayerSetId);
    w.copy(rbsp, sps.idBitsTo, timingFrom);
    if (timingTo > timingFrom) w.flag(false);  // vui_timing_info_present_flag
    w.copy(rbsp, timingTo, stopBit);
    w.trailingBits();
    return withEmulationPrevention(w.bytes());
}

std::vector<uint8_t> alphaChannelInfoSei() {
    constexpr int seiAlphaChannelInfo = 165;
    BitWriter payload;
    payload.flag(false);    // alpha_channel_cancel_flag
    payload.bits(0, 3);     // alpha_channel_use_idc
    payload.bits(0, 3);     // alpha_channel_bit_depth_minus8
    payload.bits(0, 9);     // alpha_transparent_value
    payload.bits(255, 9);   // alpha_opaque_value
    payload.flag(false);    // alpha_channel_incr_flag
    payload.flag(false);    // alpha_channel_clip_flag
    if (!payload.aligned()) payload.trailingBits();  // payload_bit_equal_to_one, then zeros

    BitWriter w;
    nalHeader(w, hevc::prefixSeiType, 0);
    w.bits(seiAlphaChannelInfo, 8);
    w.bits(payload.bytes().size(), 8);
    w.copy(payload.bytes(), 0, payload.bytes().size() * 8);
    w.trailingBits();
    return withEmulationPrevention(w.bytes());
}

}  // namespace media::av
