// Feeds pictureFacts: the bytes as a visual 'stsd' payload, each description read
// from it (with its extension atoms, colour box and codec configuration) judged.
#include <cstddef>
#include <cstdint>

#include "isobmff/picture_facts.h"
#include "isobmff/sample_descriptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView stsd(data, size);
    if (const auto descriptions = sampleDescriptions(stsd, media::MediaType::video)) {
        for (const auto& description : *descriptions) {
            const PictureFacts facts = pictureFacts(description);
            if (facts.transfer != "sdr" && facts.transfer != "pq" && facts.transfer != "hlg") __builtin_trap();
        }
    }
    (void)firstVisualEntrySize(stsd);
    return 0;
}
