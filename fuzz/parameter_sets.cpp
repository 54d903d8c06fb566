// Feeds the codec configuration readers: the bytes as an avcC, hvcC, av1C and vpcC
// payload in turn (sequence parameter sets, the AV1 sequence header, VP fields).
#include <cstddef>
#include <cstdint>

#include "isobmff/av1_config.h"
#include "isobmff/parameter_sets.h"
#include "isobmff/vp_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView payload(data, size);
    (void)avcCTransfer(payload);
    (void)hvcCTransfer(payload);
    (void)av1CTransfer(payload);
    (void)av1CBitDepth(payload);
    (void)vpConfig(payload);
    return 0;
}
