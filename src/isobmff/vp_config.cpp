#include "isobmff/vp_config.h"

std::optional<VpConfig> vpConfig(ByteView vpcC) {
    // Version and flags, profile, level, then bit depth (4 bits), chroma subsampling
    // and range; then colour primaries and transfer characteristics.
    if (!holds(vpcC, 0, 7)) return std::nullopt;
    VpConfig config;
    config.bitDepth = vpcC[6] >> 4;
    // Version 0 of the record packed its colour fields differently.
    if (vpcC[0] >= 1 && holds(vpcC, 0, 9)) config.transfer = vpcC[8];
    return config;
}
