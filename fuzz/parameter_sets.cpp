// Feeds the codec configuration readers: the bytes as an avcC, hvcC, av1C and vpcC
// payload in turn (sequence parameter sets, the AV1 sequence header, VP fields),
// then as HEVC NAL units: the video parameter set's layers, the sequence and
// picture parameter sets and a slice header, and as an Annex B stream.
#include <cstddef>
#include <cstdint>

#include "isobmff/av1_config.h"
#include "isobmff/hevc_headers.h"
#include "isobmff/parameter_sets.h"
#include "isobmff/vp_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView payload(data, size);
    (void)avcCTransfer(payload);
    (void)hvcCTransfer(payload);
    (void)av1CTransfer(payload);
    (void)av1CBitDepth(payload);
    (void)vpConfig(payload);
    (void)hevc::hvcCDeclaresAlphaLayer(payload);
    (void)hevc::declaresAlphaLayer(payload);
    (void)hevc::singleLayerVps(payload);
    const auto sps = hevc::sequenceParameterSet(payload).value_or(hevc::SequenceParameterSet{});
    const auto pps = hevc::pictureParameterSet(payload).value_or(hevc::PictureParameterSet{});
    (void)hevc::sliceHeader(payload, sps, pps);
    for (ByteView unit : hevc::annexBUnits(payload))
        if (unit.empty() || unit.data() < data || unit.data() + unit.size() > data + size) __builtin_trap();
    return 0;
}
