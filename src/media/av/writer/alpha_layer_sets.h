#pragma once
// The parameter sets and slice headers of HEVC with an alpha layer, made from two
// single-layer streams of the same pictures: one of the colour, which stays
// layer 0, and one of the alpha as luma, which becomes layer 1 (an auxiliary
// picture layer, AuxId 1). The layout follows what x265 4 writes itself and the
// multi-layer decoders read: one video parameter set whose extension declares
// layer 1 with no dependency on layer 0, and layer 1's own parameter-set
// identifiers, since identifiers are shared across layers.
#include <cstdint>
#include <optional>
#include <vector>

#include "isobmff/box.h"
#include "isobmff/hevc_headers.h"

namespace media::av {

// Identifier of layer 1's sequence and picture parameter sets. Coded as a
// 9-bit exp-Golomb code in place of the 1-bit code of 0, it grows a header by
// exactly one byte, so what follows keeps its byte alignment.
inline constexpr uint64_t alphaLayerSetId = 15;

// The video parameter set of both layers, from the colour stream's set and its
// sequence parameter set (the size, chroma format, bit depth and conformance
// window the layers share).
std::vector<uint8_t> twoLayerVps(const hevc::VideoParameterSet& colour, const hevc::SequenceParameterSet& colourSps);

// The alpha stream's sequence parameter set sps (its unit nal) as layer 1's: its
// identifier alphaLayerSetId, and no VUI timing information, which the reference
// decoder refuses outside layer 0. None when its VUI cannot be walked.
std::optional<std::vector<uint8_t>> layerOneSps(ByteView nal, const hevc::SequenceParameterSet& sps);

// A NAL unit of the alpha stream moved to layer 1, the exp-Golomb fields that lie
// at RBSP bits [from, to) replaced by ids (those fields must be all there is in
// the range). None when the unit would not keep its byte alignment.
std::optional<std::vector<uint8_t>> onLayerOne(ByteView nal, size_t from, size_t to, const std::vector<uint64_t>& ids);

// A prefix SEI of layer 0 whose alpha_channel_info says that layer 1 is straight
// 8-bit alpha, 0 transparent and 255 opaque.
std::vector<uint8_t> alphaChannelInfoSei();

}  // namespace media::av
