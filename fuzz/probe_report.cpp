// Feeds the asset loads behind probe: the bytes as a movie file, loaded in probe's
// order and turned into the JSON report line, as `probe` does.
#include <cstddef>
#include <cstdint>

#include "input_file.h"
#include "media/asset.h"
#include "probe/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static InputFile file;
    media::Asset asset(file.write(data, size));
    const ProbeReport report = probeAsset(asset);
    if (report.report) (void)reportLine(*report.report);
    else if (report.error.empty()) __builtin_trap();
    return 0;
}
