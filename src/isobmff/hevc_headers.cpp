/*
 * Reads the fields of HEVC parameter sets and slice headers that lie near their start, and looks
 * for an alpha layer in a video parameter set. Units come out of an Annex B stream or an hvcC
 * record as views; a parser then checks the unit's type, strips emulation prevention and walks the
 * syntax with a BitReader. Reads past the end yield zeros and set a lasting failure flag, so
 * parsers read on and test it later. Bit positions kept in the results count from the first bit of
 * the NAL header, in the bytes without emulation prevention. A slice header can be read only with
 * its sequence and picture parameter sets at hand.
 */
#include "isobmff/hevc_headers.h"

#include <algorithm>
#include <array>
#include <bit>

#include "isobmff/bit_reader.h"
#include "isobmff/bit_writer.h"

namespace hevc {

namespace {

// Profile space, tier, profile number, compatibility flags and constraint flags take 88 bits
// together; the level follows as a byte of its own. A sub-layer's profile has the same length.
constexpr int generalProfileBits = 88, levelBits = 8;
// The scalability dimension of auxiliary pictures, and the AuxId of alpha.
constexpr int auxiliaryDimension = 3;
constexpr uint64_t auxIdAlpha = 1;

// profile_tier_level(profilePresent, maxSubLayersMinus1).
void skipProfileTierLevel(BitReader& r, bool profilePresent, uint64_t maxSubLayersMinus1) {
    if (profilePresent) r.skip(generalProfileBits);
    r.skip(levelBits);
    std::array<bool, 8> subProfile{}, subLevel{};
    // The presence flags of all sub-layers come before the first sub-layer's data, so they are
    // remembered here and used in a second pass.
    for (uint64_t i = 0; i < maxSubLayersMinus1; ++i) {
        subProfile[i] = r.flag();
        subLevel[i] = r.flag();
    }
    // The flag pairs are padded to eight: with maxSubLayersMinus1 at 2, two pairs were read and 12
    // bits are skipped, 16 in total. With no sub-layers there is no padding at all.
    if (maxSubLayersMinus1 > 0) r.skip(2 * static_cast<int64_t>(8 - maxSubLayersMinus1));
    for (uint64_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (subProfile[i]) r.skip(generalProfileBits);
        if (subLevel[i]) r.skip(levelBits);
    }
}

// The NAL unit's RBSP, header included, when its header says type.
std::optional<std::vector<uint8_t>> rbspOfType(ByteView nal, int type) {
    // The two header bytes can be read before unescaping, since a prevention byte needs two bytes
    // ahead of it.
    const auto header = nalHeader(nal);
    if (!header || header->type != type) return std::nullopt;
    return withoutEmulationPrevention(nal);
}

}  // namespace

// A set top bit, which the standard requires to be zero, rejects the unit. The layer id straddles
// the two bytes, and the last field is the coded temporal id plus one. Bytes 40 01 give type 32,
// layer 0 and 1.
std::optional<NalHeader> nalHeader(ByteView nal) {
    if (nal.size() < 2 || (nal[0] & 0x80) != 0) return std::nullopt;
    return NalHeader{(nal[0] >> 1) & 0x3F, ((nal[0] & 1) << 5) | (nal[1] >> 3), nal[1] & 7};
}

// Bytes ahead of the first start code belong to no unit and are dropped. The views point into
// stream, which must outlive them.
std::vector<ByteView> annexBUnits(ByteView stream) {
    std::vector<ByteView> units;
    size_t start = std::string_view::npos;
    size_t i = 0;
    // Trailing zeros are cut because a unit cannot end in one; this also removes the extra zero of
    // a four-byte start code that follows. In 00 00 00 01 40 01 00 00 01 the only unit is 40 01,
    // and the empty one at the end is left out.
    auto close = [&](size_t end) {
        if (start == std::string_view::npos) return;
        while (end > start && stream[end - 1] == 0) --end;
        if (end > start) units.push_back(stream.subspan(start, end - start));
    };
    while (i + 2 < stream.size()) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            close(i);
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    close(stream.size());
    return units;
}

// After 23 fixed bytes, the last of which counts the arrays, each array has a type byte, a 2-byte
// unit count and units with 2-byte lengths. Arrays of other types are still stepped through to
// find the next one. A record cut short gives the units found up to there.
std::vector<ByteView> hvcCUnits(ByteView hvcC, int type) {
    std::vector<ByteView> units;
    if (!holds(hvcC, 0, 23)) return units;
    const int arrays = hvcC[22];
    int64_t p = 23;
    for (int a = 0; a < arrays; ++a) {
        if (!holds(hvcC, p, 3)) return units;
        const int arrayType = hvcC[static_cast<size_t>(p)] & 0x3F;
        const auto count = static_cast<int>(be(hvcC, p + 1, 2));
        p += 3;
        for (int i = 0; i < count; ++i) {
            if (!holds(hvcC, p, 2)) return units;
            const auto length = static_cast<int64_t>(be(hvcC, p, 2));
            if (!holds(hvcC, p + 2, length)) return units;
            if (arrayType == type) units.push_back(hvcC.subspan(static_cast<size_t>(p + 2), static_cast<size_t>(length)));
            p += 2 + length;
        }
    }
    return units;
}

std::optional<VideoParameterSet> singleLayerVps(ByteView nal) {
    const auto bytes = rbspOfType(nal, vpsType);
    if (!bytes) return std::nullopt;
    BitReader r(*bytes);
    r.skip(16 + 4 + 2);
    const uint64_t maxLayersMinus1 = r.bits(6);
    const uint64_t maxSubLayersMinus1 = r.bits(3);
    VideoParameterSet vps;
    vps.temporalIdNesting = r.flag();
    r.skip(16);
    // With one layer and one sub-layer, the profile has no sub-layer part and the ordering info is
    // a single triple, which the reads below rely on.
    if (maxLayersMinus1 != 0 || maxSubLayersMinus1 != 0) return std::nullopt;
    for (int i = 0; i < (generalProfileBits + levelBits) / 8; ++i) vps.profileTierLevel.push_back(static_cast<uint8_t>(r.bits(8)));
    vps.subLayerOrderingInfo = r.flag();
    vps.maxDecPicBufferingMinus1 = r.ue();
    vps.maxNumReorderPics = r.ue();
    vps.maxLatencyIncreasePlus1 = r.ue();
    if (r.failed()) return std::nullopt;
    return vps;
}

namespace {

// The AuxId of each layer after the first that the extension declares, once the
// reader stands at the extension's start.
std::vector<uint64_t> auxIds(BitReader& r, bool baseInternal, uint64_t maxLayersMinus1, uint64_t maxSubLayersMinus1) {
    // The extension leaves out the base layer's profile and repeats only its levels, and does so
    // only when the base layer is in this stream.
    if (baseInternal) skipProfileTierLevel(r, false, maxSubLayersMinus1);
    const bool splitting = r.flag();
    std::array<bool, 16> mask{};
    int types = 0;
    for (auto& flag : mask) types += (flag = r.flag()) ? 1 : 0;
    std::array<int, 16> lengths{};
    int lengthSum = 0;
    // When splitting, the last dimension's length is not coded; it gets what the others leave of
    // the six bits.
    for (int j = 0; j < types - (splitting ? 1 : 0); ++j) lengthSum += lengths[j] = static_cast<int>(r.bits(3)) + 1;
    // Split from the layer id, the dimensions share its six bits.
    if (splitting && (types == 0 || lengthSum > 6)) return {};
    if (splitting) lengths[types - 1] = 6 - lengthSum;
    const bool nuhLayerIdPresent = r.flag();
    // Which of the declared dimensions is the auxiliary one, if any.
    int auxIndex = -1;
    // i is the dimension's number and j its place among those declared: with dimensions 1 and 3
    // set, auxIndex becomes 1. If it stays -1, the AuxId of each layer is 0.
    for (int i = 0, j = 0; i < 16; ++i)
        if (mask[i]) {
            if (i == auxiliaryDimension) auxIndex = j;
            ++j;
        }
    std::vector<uint64_t> ids;
    for (uint64_t i = 1; i <= maxLayersMinus1 && !r.failed(); ++i) {
        // Without explicit ids, a layer's id is its index.
        const uint64_t layerId = nuhLayerIdPresent ? r.bits(6) : i;
        uint64_t auxId = 0;
        // When splitting, offset is the sum of the lengths before j. With lengths 2 and 4, layer
        // id 5 (000101) gives 1 for the first dimension and 1 for the second.
        for (int j = 0, offset = 0; j < types; offset += lengths[j], ++j) {
            uint64_t value = 0;
            if (!splitting) value = r.bits(lengths[j]);
            else if (lengths[j] > 0) value = (layerId >> offset) & ((uint64_t{1} << lengths[j]) - 1);
            if (j == auxIndex) auxId = value;
        }
        ids.push_back(auxId);
    }
    return ids;
}

}  // namespace

// The alpha declaration sits in the extension at the end of the set, so everything before it has
// to be walked at its exact length. False also covers sets that cannot be walked that far.
bool declaresAlphaLayer(ByteView vpsNal) {
    const auto bytes = rbspOfType(vpsNal, vpsType);
    if (!bytes) return false;
    BitReader r(*bytes);
    r.skip(16 + 4);
    const bool baseInternal = r.flag();
    r.skip(1);
    const uint64_t maxLayersMinus1 = r.bits(6);
    const uint64_t maxSubLayersMinus1 = r.bits(3);
    r.skip(1 + 16);
    if (maxLayersMinus1 == 0 || maxSubLayersMinus1 > 6) return false;
    skipProfileTierLevel(r, true, maxSubLayersMinus1);
    const bool orderingForAll = r.flag();
    // One triple is coded per sub-layer when the flag is set, otherwise one for the highest alone:
    // with maxSubLayersMinus1 at 2, three or one.
    for (uint64_t i = orderingForAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        r.ue();
        r.ue();
        r.ue();
    }
    const uint64_t maxLayerId = r.bits(6);
    const uint64_t layerSetsMinus1 = r.ue();
    if (layerSetsMinus1 > 1023) return false;
    // The first layer set is implied; each further one has a flag for every layer id from 0 to
    // maxLayerId. The bound above keeps the product at 65472 or less.
    r.skip(static_cast<int64_t>(layerSetsMinus1 * (maxLayerId + 1)));
    if (r.flag()) {  // vps_timing_info_present_flag
        r.skip(64);
        if (r.flag()) r.ue();  // vps_num_ticks_poc_diff_one_minus1
        // Hypothetical reference decoder parameters are not walked: no alpha movie
        // known carries them here.
        if (r.ue() != 0) return false;
    }
    if (!r.flag() || r.failed()) return false;  // vps_extension_flag
    while (r.position() % 8 != 0) r.skip(1);    // vps_extension_alignment_bit_equal_to_one
    const std::vector<uint64_t> ids = auxIds(r, baseInternal, maxLayersMinus1, maxSubLayersMinus1);
    // Ids read after the data ran out are zeros or missing, so the list counts only if the reader
    // is still good.
    if (r.failed()) return false;
    for (uint64_t id : ids)
        if (id == auxIdAlpha) return true;
    return false;
}

bool hvcCDeclaresAlphaLayer(ByteView hvcC) {
    const std::vector<ByteView> sets = hvcCUnits(hvcC, vpsType);
    return std::any_of(sets.begin(), sets.end(), declaresAlphaLayer);
}

namespace {

void skipScalingListData(BitReader& r) {
    // The 32x32 size codes only matrices 0 and 3, hence the step of 3.
    for (int sizeId = 0; sizeId < 4; ++sizeId)
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            if (!r.flag()) {  // scaling_list_pred_mode_flag
                r.ue();
                continue;
            }
            // Gives 16 for sizeId 0 and 64 for the rest, as larger matrices are coded as an
            // upsampled 8x8 list. The two largest sizes also have a separate DC value ahead of the
            // list.
            const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
            if (sizeId > 1) r.se();
            for (int i = 0; i < coefficients && !r.failed(); ++i) r.se();
        }
}

// st_ref_pic_set() of a sequence parameter set; false when it cannot be read.
bool skipShortTermRefPicSets(BitReader& r) {
    const uint64_t sets = r.ue();
    if (sets > 64) return false;
    std::vector<uint64_t> deltaPocs(static_cast<size_t>(sets), 0);
    for (uint64_t i = 0; i < sets && !r.failed(); ++i) {
        // The first set has no predecessor, so the flag is not coded for it. In a sequence
        // parameter set the prediction is from the set just before, which is why the counts are
        // kept.
        if (i != 0 && r.flag()) {  // inter_ref_pic_set_prediction_flag
            r.skip(1);             // delta_rps_sign
            r.ue();                // abs_delta_rps_minus1
            uint64_t count = 0;
            for (uint64_t j = 0; j <= deltaPocs[i - 1] && !r.failed(); ++j) {
                const bool used = r.flag();
                // The second flag is coded only when the first is 0, so the short circuit must
                // stay. After a set of two pictures, three entries follow; bits 1, 01 and 00 give
                // a count of 2.
                if (used || r.flag()) ++count;
            }
            deltaPocs[i] = count;
            continue;
        }
        const uint64_t negative = r.ue(), positive = r.ue();
        if (negative > 16 || positive > 16) return false;
        for (uint64_t j = 0; j < negative + positive && !r.failed(); ++j) {
            r.ue();
            r.skip(1);
        }
        deltaPocs[i] = negative + positive;
    }
    return !r.failed();
}

// The rest of a sequence parameter set after log2_max_pic_order_cnt_lsb_minus4,
// walked to its VUI and through the VUI to its timing information.
void walkToVui(BitReader& r, SequenceParameterSet& sps) {
    const bool orderingForAll = r.flag();  // sps_sub_layer_ordering_info_present_flag
    for (uint64_t i = orderingForAll ? 0 : sps.maxSubLayersMinus1; i <= sps.maxSubLayersMinus1; ++i)
        for (int j = 0; j < 3; ++j) r.ue();
    for (int i = 0; i < 6; ++i) r.ue();  // block sizes and transform hierarchy depths
    // The second flag is present only when the first is set, so the order and short circuit follow
    // the syntax.
    if (r.flag() && r.flag()) skipScalingListData(r);
    r.skip(2);       // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (r.flag()) {  // pcm_enabled_flag
        r.skip(8);
        r.ue();
        r.ue();
        r.skip(1);
    }
    if (!skipShortTermRefPicSets(r)) return;
    if (r.flag()) {  // long_term_ref_pics_present_flag
        const uint64_t count = r.ue();
        if (count > 32) return;
        // Each entry is a picture order count of pocLsbBits and one flag, so pocLsbBits must be
        // set before this walk.
        for (uint64_t i = 0; i < count; ++i) r.skip(sps.pocLsbBits + 1);
    }
    r.skip(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
    const bool vui = r.flag();
    if (r.failed()) return;
    if (!vui) {
        // Without a VUI the range is empty and marks the position just after the VUI flag.
        sps.vuiTimingBits = std::pair{r.position(), r.position()};
        return;
    }
    sps.vuiBitsFrom = r.position();
    // The value 255 announces an explicit ratio of two 16-bit numbers.
    if (r.flag() && r.bits(8) == 255) r.skip(32);  // aspect ratio
    if (r.flag()) r.skip(1);                       // overscan
    if (r.flag()) {                                // video_signal_type_present_flag
        r.skip(4);
        if (r.flag()) r.skip(24);  // colour description
    }
    if (r.flag()) {  // chroma_loc_info_present_flag
        r.ue();
        r.ue();
    }
    r.skip(3);     // neutral_chroma_indication_flag, field_seq_flag, frame_field_info_present_flag
    if (r.flag())  // default_display_window_flag
        for (int i = 0; i < 4; ++i) r.ue();
    // The range starts at the timing flag itself: one bit when there is no timing, 67 when there
    // is timing with neither a tick count nor decoder parameters.
    const size_t from = r.position();
    if (r.flag()) {  // vui_timing_info_present_flag
        r.skip(64);
        if (r.flag()) r.ue();       // vui_num_ticks_poc_diff_one_minus1
        if (r.flag()) return;       // vui_hrd_parameters_present_flag
    }
    if (!r.failed()) sps.vuiTimingBits = std::pair{from, r.position()};
}

}  // namespace

std::optional<SequenceParameterSet> sequenceParameterSet(ByteView nal) {
    const auto bytes = rbspOfType(nal, spsType);
    if (!bytes) return std::nullopt;
    BitReader r(*bytes);
    r.skip(16 + 4);
    SequenceParameterSet sps;
    sps.maxSubLayersMinus1 = r.bits(3);
    r.skip(1);
    // With a layer id above 0, 7 here would say the set takes its format from the
    // parameter set of the video: a kind of set not read here.
    if (sps.maxSubLayersMinus1 > 6) return std::nullopt;
    const size_t profileTierLevel = r.position();
    skipProfileTierLevel(r, true, sps.maxSubLayersMinus1);
    // The level lies inside the part just skipped, so a second reader fetches it: the structure
    // starts at bit 24 and the level at bit 112.
    BitReader level(*bytes);
    level.skip(static_cast<int64_t>(profileTierLevel) + generalProfileBits);
    sps.levelIdc = static_cast<uint8_t>(level.bits(8));
    sps.idBitsFrom = r.position();
    sps.id = r.ue();
    sps.idBitsTo = r.position();
    sps.chromaFormatIdc = r.ue();
    if (sps.chromaFormatIdc == 3) sps.separateColourPlanes = r.flag();
    sps.width = r.ue();
    sps.height = r.ue();
    sps.conformanceWindow = r.flag();
    if (sps.conformanceWindow)
        for (auto& offset : sps.conformanceOffsets) offset = r.ue();
    sps.bitDepthLumaMinus8 = r.ue();
    sps.bitDepthChromaMinus8 = r.ue();
    const uint64_t pocLsbBitsMinus4 = r.ue();
    // The coded value is at most 12, giving 4 to 16 bits. Failure up to here rejects the set;
    // failure in the walk below only leaves the later fields unassigned.
    if (r.failed() || pocLsbBitsMinus4 > 12) return std::nullopt;
    sps.pocLsbBits = static_cast<int>(pocLsbBitsMinus4) + 4;
    walkToVui(r, sps);
    return sps;
}

std::optional<PictureParameterSet> pictureParameterSet(ByteView nal) {
    const auto bytes = rbspOfType(nal, ppsType);
    if (!bytes) return std::nullopt;
    BitReader r(*bytes);
    r.skip(16);
    PictureParameterSet pps;
    pps.idsBitsFrom = r.position();
    pps.id = r.ue();
    pps.spsId = r.ue();
    pps.idsBitsTo = r.position();
    pps.dependentSliceSegments = r.flag();
    pps.outputFlagPresent = r.flag();
    pps.extraSliceHeaderBits = static_cast<int>(r.bits(3));
    // The standard's largest ids are 63 for picture and 15 for sequence parameter sets.
    if (r.failed() || pps.id > 63 || pps.spsId > 15) return std::nullopt;
    return pps;
}

// pps must be the set that the slice's own id names and sps the one that pps names, since their
// fields decide which bits are present. The ids are not compared here.
std::optional<SliceHeader> sliceHeader(ByteView nal, const SequenceParameterSet& sps, const PictureParameterSet& pps) {
    const auto header = nalHeader(nal);
    if (!header || !isSlice(header->type)) return std::nullopt;
    // Only the first bytes are needed: the header's fields come before its end.
    const auto bytes = withoutEmulationPrevention(nal.first(std::min<size_t>(nal.size(), 64)));
    BitReader r(bytes);
    r.skip(16);
    SliceHeader slice;
    slice.firstInPicture = r.flag();
    if (isIrap(header->type)) r.skip(1);  // no_output_of_prior_pics_flag
    slice.ppsIdBitsFrom = r.position();
    slice.ppsId = r.ue();
    slice.ppsIdBitsTo = r.position();
    // A later slice has its address next, whose length depends on the picture size; reading stops,
    // so its type and order count keep their defaults.
    if (slice.firstInPicture) {
        r.skip(pps.extraSliceHeaderBits);
        slice.sliceType = r.ue();
        if (pps.outputFlagPresent) r.skip(1);
        if (sps.separateColourPlanes) r.skip(2);
        // An IDR picture codes no order count, so pocLsb keeps its default there.
        if (!isIdr(header->type)) slice.pocLsb = r.bits(sps.pocLsbBits);
    }
    if (r.failed()) return std::nullopt;
    return slice;
}

}  // namespace hevc
