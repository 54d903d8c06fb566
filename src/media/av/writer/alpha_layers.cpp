/*
 * Splits Annex B input into NAL units, checks that the two streams match, and rebuilds them as one
 * two-layer stream. The static factory reads both sets of headers once, writes the joined headers
 * and keeps the parsed parameter sets of each stream. Joining access units then relies on those
 * sets to read slice headers, so it needs an object the factory returned. It changes no state
 * between calls, so pairing the right colour and alpha units is up to the caller.
 */
#include "media/av/writer/alpha_layers.h"

#include "media/av/writer/alpha_layer_sets.h"

namespace media::av {

namespace {

constexpr uint8_t startCode[] = {0, 0, 0, 1};

void append(std::vector<uint8_t>& stream, ByteView unit) {
    stream.insert(stream.end(), std::begin(startCode), std::end(startCode));
    stream.insert(stream.end(), unit.begin(), unit.end());
}

// The one unit of type among units, or none when there is not exactly one.
std::optional<ByteView> onlyUnit(const std::vector<ByteView>& units, int type) {
    std::optional<ByteView> found;
    for (ByteView unit : units) {
        const auto header = hevc::nalHeader(unit);
        if (!header || header->type != type) continue;
        // A second unit of the type, or one outside layer 0, fails the whole lookup, so a stream
        // that already has layers is turned down here.
        if (found || header->layer != 0) return std::nullopt;
        found = unit;
    }
    return found;
}

// The type is -1 when the header cannot be read, which no real 6-bit type can equal.
int typeOf(ByteView unit) {
    const auto header = hevc::nalHeader(unit);
    return header ? header->type : -1;
}

}  // namespace

std::optional<AlphaLayers> AlphaLayers::fromHeaders(ByteView colourHeaders, ByteView alphaHeaders, std::string& error) {
    // Set first so that every early return carries it; success clears it at the end.
    error = "the alpha layer cannot be joined to the colour";
    const auto colourUnits = hevc::annexBUnits(colourHeaders);
    const auto alphaUnits = hevc::annexBUnits(alphaHeaders);
    // Only the colour's VPS is needed: the joined stream has a single one, built from it.
    const auto colourVpsUnit = onlyUnit(colourUnits, hevc::vpsType);
    const auto colourSpsUnit = onlyUnit(colourUnits, hevc::spsType), alphaSpsUnit = onlyUnit(alphaUnits, hevc::spsType);
    const auto colourPpsUnit = onlyUnit(colourUnits, hevc::ppsType), alphaPpsUnit = onlyUnit(alphaUnits, hevc::ppsType);
    if (!colourVpsUnit || !colourSpsUnit || !alphaSpsUnit || !colourPpsUnit || !alphaPpsUnit) return std::nullopt;
    const auto vps = hevc::singleLayerVps(*colourVpsUnit);
    const auto colourSps = hevc::sequenceParameterSet(*colourSpsUnit);
    const auto alphaSps = hevc::sequenceParameterSet(*alphaSpsUnit);
    const auto colourPps = hevc::pictureParameterSet(*colourPpsUnit);
    const auto alphaPps = hevc::pictureParameterSet(*alphaPpsUnit);
    if (!vps || !colourSps || !alphaSps || !colourPps || !alphaPps) return std::nullopt;
    // The VPS takes the format in fields of 16 and 4 bits, for sets of one sub-layer.
    const bool fits = colourSps->maxSubLayersMinus1 == 0 && alphaSps->maxSubLayersMinus1 == 0 &&
                      colourSps->width <= 0xFFFF && colourSps->height <= 0xFFFF && colourSps->chromaFormatIdc <= 3 &&
                      colourSps->bitDepthLumaMinus8 <= 15 && colourSps->bitDepthChromaMinus8 <= 15;
    // The new VPS writes one picture format for both layers, hence the equal sizes. A colour set
    // already using identifier 15 would clash with layer 1's.
    if (!fits || colourSps->width != alphaSps->width || colourSps->height != alphaSps->height ||
        colourSps->id == alphaLayerSetId || colourPps->id == alphaLayerSetId)
        return std::nullopt;

    const auto alphaLayerSps = layerOneSps(*alphaSpsUnit, *alphaSps);
    // The two identifiers are the PPS's own and that of the SPS it refers to. When both were 0, 2
    // bits become 18, a growth of two whole bytes; when both were 1, 6 bits become 18 and
    // onLayerOne returns none.
    const auto layerOnePps =
        onLayerOne(*alphaPpsUnit, alphaPps->idsBitsFrom, alphaPps->idsBitsTo, {alphaLayerSetId, alphaLayerSetId});
    if (!alphaLayerSps || !layerOnePps) return std::nullopt;

    AlphaLayers layers;
    layers.colour = Coding{*colourSps, *colourPps};
    // The alpha's sets are kept as they arrived, not as rewritten, because join parses its slices
    // before they are moved.
    layers.alpha = Coding{*alphaSps, *alphaPps};
    std::vector<uint8_t>& out = layers.joinedHeaders;
    // Each parameter set comes after the one it refers to: VPS, then SPS, then PPS.
    append(out, twoLayerVps(*vps, *colourSps));
    append(out, *colourSpsUnit);
    append(out, *alphaLayerSps);
    append(out, *colourPpsUnit);
    append(out, *layerOnePps);
    for (ByteView unit : colourUnits)
        if (typeOf(unit) == hevc::prefixSeiType) append(out, unit);
    append(out, alphaChannelInfoSei());
    error.clear();
    return layers;
}

std::optional<AlphaLayers::Picture> AlphaLayers::pictureOf(const std::vector<ByteView>& units, const Coding& coding) {
    for (ByteView unit : units) {
        const int type = typeOf(unit);
        if (type < 0 || !hevc::isSlice(type)) continue;
        const auto slice = hevc::sliceHeader(unit, coding.sps, coding.pps);
        // The first slice found decides for the whole picture; later slices are not compared.
        if (!slice || !slice->firstInPicture || !slice->sliceType) return std::nullopt;
        return Picture{type, *slice->sliceType, slice->pocLsb};
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> AlphaLayers::join(ByteView colourUnit, ByteView alphaUnit, std::string& error) const {
    const auto colourUnits = hevc::annexBUnits(colourUnit);
    const auto alphaUnits = hevc::annexBUnits(alphaUnit);
    const auto colourPicture = pictureOf(colourUnits, colour);
    const auto alphaPicture = pictureOf(alphaUnits, alpha);
    if (!colourPicture || !alphaPicture || !(*colourPicture == *alphaPicture)) {
        error = "is not coded as the colour's";
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    out.reserve(colourUnit.size() + alphaUnit.size() + 16);
    for (ByteView unit : colourUnits) append(out, unit);
    // Layer 1 takes the alpha's slices alone: its parameter sets are in the headers,
    // and its SEIs describe a stream that no longer stands alone.
    for (ByteView unit : alphaUnits) {
        if (!hevc::isSlice(typeOf(unit))) continue;
        const auto slice = hevc::sliceHeader(unit, alpha.sps, alpha.pps);
        // Slices must name the PPS written into the headers as 15. An identifier of 0 grows from 1
        // bit to 9, so the slice data shifts by one whole byte.
        const auto moved = slice ? onLayerOne(unit, slice->ppsIdBitsFrom, slice->ppsIdBitsTo, {alphaLayerSetId})
                                 : std::nullopt;
        if (!moved) {
            error = "cannot be moved to layer 1";
            return std::nullopt;
        }
        append(out, *moved);
    }
    return out;
}

}  // namespace media::av
