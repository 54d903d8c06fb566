#pragma once
// What HEVC parameter sets and slice headers say, as far as telling a movie's
// alpha layer and joining two single-layer streams into one two-layer stream need:
// the video parameter set's layers, the sequence parameter set's picture format,
// the slice header fields that identify a picture. Each reader takes one NAL unit
// as it stands in a stream (its two header bytes first, emulation prevention in
// place) and answers nothing when the unit is not what it reads or is cut short.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "isobmff/box.h"

namespace hevc {

// NAL unit types.
inline constexpr int vpsType = 32, spsType = 33, ppsType = 34, prefixSeiType = 39;
inline constexpr bool isSlice(int type) { return type >= 0 && type < 32; }
inline constexpr bool isIrap(int type) { return type >= 16 && type <= 23; }
inline constexpr bool isIdr(int type) { return type == 19 || type == 20; }

struct NalHeader {
    int type = 0;
    int layer = 0;
    int temporalIdPlus1 = 1;
};
std::optional<NalHeader> nalHeader(ByteView nal);

// The NAL units of an Annex B stream (each after its start code, trailing zeros
// dropped).
std::vector<ByteView> annexBUnits(ByteView stream);

// The NAL units of one type in an hvcC record's arrays, in their order; a record cut
// short gives those before the cut.
std::vector<ByteView> hvcCUnits(ByteView hvcC, int type);

// A single-layer video parameter set, up to what a second layer's set copies.
struct VideoParameterSet {
    bool temporalIdNesting = true;
    std::vector<uint8_t> profileTierLevel;  // the general profile, tier and level: 12 bytes
    bool subLayerOrderingInfo = true;
    uint64_t maxDecPicBufferingMinus1 = 0, maxNumReorderPics = 0, maxLatencyIncreasePlus1 = 0;
};
// Only sets of one layer and one sub-layer are read.
std::optional<VideoParameterSet> singleLayerVps(ByteView nal);

// True when the video parameter set declares a second layer whose scalability
// dimensions include the auxiliary one with AuxId 1: an alpha layer.
bool declaresAlphaLayer(ByteView vpsNal);
// The same for the video parameter sets of an hvcC record's payload.
bool hvcCDeclaresAlphaLayer(ByteView hvcC);

struct SequenceParameterSet {
    uint64_t maxSubLayersMinus1 = 0;
    uint8_t levelIdc = 0;
    uint64_t id = 0;
    size_t idBitsFrom = 0, idBitsTo = 0;  // where its identifier lies in the RBSP
    uint64_t chromaFormatIdc = 1;
    bool separateColourPlanes = false;
    uint64_t width = 0, height = 0;
    bool conformanceWindow = false;
    uint64_t conformanceOffsets[4] = {};  // left, right, top, bottom, in chroma units
    uint64_t bitDepthLumaMinus8 = 0, bitDepthChromaMinus8 = 0;
    int pocLsbBits = 4;
    // Where the VUI begins in the RBSP, when the set has one and can be walked to it.
    std::optional<size_t> vuiBitsFrom;
    // Where the VUI's timing information lies in the RBSP, from its present flag
    // to the end of its hypothetical reference decoder flag; an empty range when
    // the set has no VUI; absent when the set cannot be walked that far (one with
    // HRD parameters).
    std::optional<std::pair<size_t, size_t>> vuiTimingBits;
};
// None when the set cannot be read as far as its order count's length; the
// fields' values are as the set gives them, unchecked.
std::optional<SequenceParameterSet> sequenceParameterSet(ByteView nal);

struct PictureParameterSet {
    uint64_t id = 0, spsId = 0;
    size_t idsBitsFrom = 0, idsBitsTo = 0;  // where both identifiers lie in the RBSP
    bool dependentSliceSegments = false;
    bool outputFlagPresent = false;
    int extraSliceHeaderBits = 0;
};
std::optional<PictureParameterSet> pictureParameterSet(ByteView nal);

// The fields of a slice segment header that tell which picture it belongs to.
struct SliceHeader {
    bool firstInPicture = false;
    uint64_t ppsId = 0;
    size_t ppsIdBitsFrom = 0, ppsIdBitsTo = 0;  // where the identifier lies in the RBSP
    // Of the first slice segment of a picture only:
    std::optional<uint64_t> sliceType;
    uint64_t pocLsb = 0;  // 0 for IDR pictures, which carry none
};
std::optional<SliceHeader> sliceHeader(ByteView nal, const SequenceParameterSet& sps, const PictureParameterSet& pps);

}  // namespace hevc
