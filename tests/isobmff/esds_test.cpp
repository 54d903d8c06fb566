// The esds descriptor chain: the object type and the DecoderSpecificInfo, with short
// and four-byte lengths, the ES descriptor's optional fields, and broken chains.
#include <gtest/gtest.h>

#include "asset/movie_bytes.h"
#include "isobmff/esds.h"

namespace {

using namespace movie_bytes;

// An esds payload (version and flags first) from an ES descriptor's payload.
Bytes esdsPayload(const Bytes& es) { return cat({u32(0), descriptor(0x03, es)}); }

// The fixed fields add up to 1 + 1 + 3 + 4 + 4 = 13 bytes, the 13 that shortLengths writes out by
// hand; child descriptors follow them directly.
Bytes config(uint8_t objectType, const Bytes& children) {
    return descriptor(0x04, cat({u8(objectType), u8(0x15), zeros(3), u32(0), u32(0), children}));
}

struct EsdsCase {
    const char* name;
    Bytes payload;
    std::optional<uint8_t> objectType;  // none: no decoder configuration
    // None when a configuration was found but holds no such descriptor, a different result from no
    // configuration at all.
    std::optional<Bytes> specificInfo;
};

void PrintTo(const EsdsCase& c, std::ostream* os) { *os << c.name; }

class EsdsTest : public testing::TestWithParam<EsdsCase> {};

TEST_P(EsdsTest, GivesTheObjectTypeAndTheSpecificInfo) {
    const auto& c = GetParam();
    const auto found = decoderConfig(c.payload);
    // Has to stop the test on a mismatch: the lines below read both optionals.
    ASSERT_EQ(found.has_value(), c.objectType.has_value());
    if (!found) return;
    EXPECT_EQ(found->objectType, *c.objectType);
    ASSERT_EQ(found->specificInfo.has_value(), c.specificInfo.has_value());
    if (c.specificInfo) {
        EXPECT_EQ(Bytes(found->specificInfo->begin(), found->specificInfo->end()), *c.specificInfo);
    }
}

const Bytes asc = {0x12, 0x10};

// In shortLengths the outer length is 3 bytes of ES fields, 2 of the configuration's header, 13 of
// its fields and 4 of its child, 22 in all. The flags 0xE0 announce three optional fields of 2, 1
// + 3 and 2 bytes, and the configuration is found only if all 8 are skipped. A specific info
// claiming 40 bytes with 2 present yields those 2, whereas a length spread over five bytes, or a
// tag with no length after it, gives no configuration.
INSTANTIATE_TEST_SUITE_P(Chains, EsdsTest, testing::Values(
    EsdsCase{"fourByteLengths", esdsPayload(cat({u16(1), u8(0), config(0x40, descriptor(0x05, asc))})), 0x40, asc},
    EsdsCase{"shortLengths",
             cat({u32(0), u8(0x03), u8(3 + 2 + 13 + 4), u16(1), u8(0), u8(0x04), u8(13 + 4), u8(0x40), u8(0x15), zeros(11),
                  u8(0x05), u8(2), asc}),
             0x40, asc},
    EsdsCase{"dependsOnUrlAndOcrFields",
             esdsPayload(cat({u16(1), u8(0xE0), u16(7), u8(3), text("abc"), u16(9), config(0x6B, {})})), 0x6B, std::nullopt},
    EsdsCase{"otherDescriptorBeforeTheSpecificInfo",
             esdsPayload(cat({u16(1), u8(0), config(0x40, cat({descriptor(0x14, zeros(3)), descriptor(0x05, asc)}))})), 0x40, asc},
    EsdsCase{"noSpecificInfo", esdsPayload(cat({u16(1), u8(0), config(0x40, {})})), 0x40, std::nullopt},
    EsdsCase{"specificInfoLengthBeyondTheBytes",
             esdsPayload(cat({u16(1), u8(0), config(0x40, cat({u8(0x05), u8(40), asc}))})), 0x40, asc},
    EsdsCase{"notAnESDescriptor", cat({u32(0), descriptor(0x04, zeros(13))}), std::nullopt, std::nullopt},
    EsdsCase{"noDecoderConfiguration", esdsPayload(cat({u16(1), u8(0), descriptor(0x06, u8(2))})), std::nullopt, std::nullopt},
    EsdsCase{"lengthOfFiveGroups", cat({u32(0), u8(0x03), u8(0x80), u8(0x80), u8(0x80), u8(0x80), u8(0x05)}), std::nullopt,
             std::nullopt},
    EsdsCase{"cutInTheHeader", Bytes{0, 0, 0, 0, 0x03}, std::nullopt, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
