// pictureFacts over hand-made format descriptions: every rule and its order.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "isobmff/picture_facts.h"

namespace {

using media::Bytes;
using media::ExtensionValue;
using media::Extensions;

// The array reference of five chars accepts a literal of exactly four characters plus its closing
// NUL, so a code of another length does not compile. The first character lands in the top byte:
// "avc1" gives 0x61766331. Going through uint8_t first keeps a char above 0x7F from sign-extending
// over the bytes beside it.
uint32_t code(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint8_t>(text[3]);
}

// Nested boxes are held through a shared pointer to a const map, the shape the cases put under
// atomsKey. Bytes placed there directly are another shape, and the table expects them to count as
// no boxes.
ExtensionValue atoms(Extensions boxes) {
    return {std::make_shared<const Extensions>(std::move(boxes))};
}

// An HEVC decoder configuration record of the given length with byte 17 set.
Bytes hvcC(size_t length, uint8_t byte17) {
    Bytes record(length, 0);
    // The cases expect the depth as 8 plus the low three bits of this byte, whatever the upper
    // five hold: 0xF9 gives 9, and both 0xFA and 0x02 give 10. A length of 17 or less has no such
    // byte, so the guard prevents a write past the end.
    if (length > 17) record[17] = byte17;
    return record;
}

// Stops before the count of sequence parameter sets, so the profile in byte 1 is the one hint of a
// depth: the table expects 8 for profile 100 and 10 for 110, 122 and 244.
Bytes avcC(uint8_t profile) { return {1, profile, 0, 40, 0xFF}; }

// An avcC record with one sequence and one picture parameter set, then the
// extension of the high profiles: chroma format, luma and chroma bit depth minus 8
// behind their reserved bits (all ones when reserved is 0xFF), no extension sets.
Bytes avcC(uint8_t profile, uint8_t lumaMinus8, uint8_t reserved = 0xFF) {
    // The low two bits of chroma state format 3 (4:4:4) and the low three of luma the depth minus
    // 8; reserved fills the bits above. A depth of 10 with the default gives 0xFF and 0xFA, while
    // reserved 0x00 with depth 8 gives 3 and 0, which the table expects not to pass for an
    // extension.
    const uint8_t chroma = static_cast<uint8_t>((reserved & 0xFC) | 3), luma = static_cast<uint8_t>((reserved & 0xF8) | lumaMinus8);
    // 0xE1 is three reserved bits and a count of one set, followed by its 16-bit length. That set
    // ends right after its level byte (40), so it states no depth itself and the answer has to
    // come from the extension or the profile. The luma byte is used twice, giving chroma the same
    // depth.
    return {1, profile, 0, 40, 0xFF, 0xE1, 0, 4, 0x67, profile, 0, 40, 1, 0, 2, 0x68, 0xCE, chroma, luma, luma, 0};
}

// An avcC record whose sequence parameter set states its chroma format and luma
// bit depth (High profiles), up to its chroma bit depth; a picture parameter set;
// then the extension with extensionLumaMinus8, or no extension when it is negative.
Bytes avcCWithSequenceSet(uint8_t profile, unsigned lumaMinus8, int extensionLumaMinus8 = -1) {
    std::vector<bool> bits;
    // Unsigned Exp-Golomb code: value + 1 in binary, behind as many zeros as it has digits after
    // its first. 0 becomes 1, 3 becomes 00100 and 4 becomes 00101.
    const auto ue = [&](unsigned value) {
        const unsigned coded = value + 1;
        // Ends as the position of the highest set bit, 2 for a coded value of 5. Coded is at least
        // 1 for the values used here, so at least one bit is written.
        int width = 0;
        while (coded >> (width + 1)) ++width;
        bits.insert(bits.end(), static_cast<size_t>(width), false);
        for (int i = width; i >= 0; --i) bits.push_back((coded >> i) & 1);
    };
    // From here on the fields must follow in the order of the standard, since nothing in the bits
    // marks where one ends and the next begins.
    ue(0);           // seq_parameter_set_id
    ue(3);           // chroma_format_idc: 4:4:4
    // This bit exists only because the chroma format is 3. Without it a reader would take the
    // first bit of the luma depth for the flag and read both depths one bit off.
    bits.push_back(false);  // separate_colour_plane_flag
    ue(lumaMinus8);  // bit_depth_luma_minus8
    ue(lumaMinus8);  // bit_depth_chroma_minus8
    bits.push_back(true);   // a stop bit, as the set goes on
    // The NAL unit header of a sequence parameter set, then profile, constraint flags and level as
    // whole bytes; the bit-coded fields start right behind them.
    Bytes sps = {0x67, profile, 0, 40};
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t byte = 0;
        // Packs the first bit into the top of the byte and fills the last byte with zeros, the
        // bounds test coming before the access. A lumaMinus8 of 0 makes ten bits, 1001000111, and
        // so the bytes 0x91 0xC0; 4 makes eighteen bits and 0x90 0x52 0xC0.
        for (size_t k = 0; k < 8; ++k) byte = static_cast<uint8_t>(byte << 1 | (i + k < bits.size() && bits[i + k]));
        sps.push_back(byte);
    }
    // The high byte of the set's length is fixed at 0, so the set must stay below 256 bytes. The
    // cases make sets of six and seven bytes.
    Bytes record = {1, profile, 0, 40, 0xFF, 0xE1, 0, static_cast<uint8_t>(sps.size())};
    record.insert(record.end(), sps.begin(), sps.end());
    record.insert(record.end(), {1, 0, 2, 0x68, 0xCE});
    // A negative value ends the record right after the picture parameter set, so that the sequence
    // set is the one place stating a depth.
    if (extensionLumaMinus8 >= 0) {
        // The value must fit the low three bits, 0 to 7, or it would run into the reserved ones.
        // The table gives 2 here against 0 in the sequence set and expects depth 8, which shows
        // which of the two wins.
        const auto luma = static_cast<uint8_t>(0xF8 | extensionLumaMinus8);
        record.insert(record.end(), {0xFF, luma, luma, 0});
    }
    return record;
}

const std::string atomsKey{media::extensionSampleDescriptionExtensionAtoms};
const std::string bitsKey{media::extensionBitsPerComponent};
const std::string depthKey{media::extensionDepth};
const std::string transferKey{media::extensionTransferFunction};
// Two keys can announce alpha, and a true under either is enough: a false or a non-bool under the
// literal key does not overrule a true under the platform one.
const std::string literalAlphaKey{media::extensionContainsAlphaChannelLiteral};
const std::string platformAlphaKey{media::extensionContainsAlphaChannel};
const std::string pq{media::transferFunctionPQ};
const std::string hlg{media::transferFunctionHLG};
// U+FFFD, the replacement character, in UTF-8; it stands in the expected text where bytes of a
// code are not valid UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

struct FactsCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    std::string name;
    // Kept as a number, because some cases use codes that are not printable text, such as
    // 0x80808080.
    uint32_t subtype;
    Extensions extensions;
    // The fourcc keeps its blanks while an unknown code's codec name loses them at both ends: "raw
    // " gives the name "raw", and four blanks give an empty one. Tabs, no-break and ideographic
    // spaces are trimmed too, but NUL and line feed stay.
    PictureFacts expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FactsCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FactsCase& c, std::ostream* os) { *os << c.name; }

class Facts : public testing::TestWithParam<FactsCase> {};

// Comparing field by field makes a failure name the fact that differs, and the EXPECT form lets
// the remaining fields be checked as well.
TEST_P(Facts, FollowTheRules) {
    const auto& c = GetParam();
    const PictureFacts got = pictureFacts({media::MediaType::video, c.subtype, c.extensions});
    EXPECT_EQ(got.fourcc, c.expected.fourcc);
    EXPECT_EQ(got.codec, c.expected.codec);
    EXPECT_EQ(got.bitDepth, c.expected.bitDepth);
    EXPECT_EQ(got.transfer, c.expected.transfer);
    EXPECT_EQ(got.dolbyVision, c.expected.dolbyVision);
    EXPECT_EQ(got.alpha, c.expected.alpha);
}

// The cases pin the order in which a depth is sought. An hvcC record of 19 bytes or more wins over
// avcC, and a usable avcC wins even over a ProRes code: ap4h with profile 100 gives 8, not 12.
// ProRes then has its fixed depth and ignores the bits key; other codecs take that key if it is an
// integer, so 10.0 is passed over and 8 remains. An 18-byte hvcC holding 0xFA is too short, so a
// bits value of 12 decides.
INSTANTIATE_TEST_SUITE_P(
    Table, Facts,
    testing::Values(
        FactsCase{"ProRes4444Bare", code("ap4h"), {}, {"ap4h", "prores-4444", 12, "sdr", false, false}},
        FactsCase{"ProRes4444XQ", code("ap4x"), {}, {"ap4x", "prores-4444-xq", 12, "sdr", false, false}},
        FactsCase{"ProRes422IgnoresBits", code("apcn"), {{bitsKey, {int64_t{8}}}},
                  {"apcn", "prores-422", 10, "sdr", false, false}},
        FactsCase{"ProResProxy", code("apco"), {}, {"apco", "prores-422-proxy", 10, "sdr", false, false}},
        FactsCase{"HevcDepth9", code("hvc1"), {{atomsKey, atoms({{"hvcC", {hvcC(23, 0xF9)}}})}},
                  {"hvc1", "hevc", 9, "sdr", false, false}},
        FactsCase{"HevcDepth8", code("hvc1"), {{atomsKey, atoms({{"hvcC", {hvcC(23, 0xF8)}}})}},
                  {"hvc1", "hevc", 8, "sdr", false, false}},
        FactsCase{"HevcDepth10", code("hev1"), {{atomsKey, atoms({{"hvcC", {hvcC(23, 0xFA)}}})}},
                  {"hev1", "hevc", 10, "sdr", false, false}},
        FactsCase{"HevcShortest", code("hvc1"), {{atomsKey, atoms({{"hvcC", {hvcC(19, 0x02)}}})}},
                  {"hvc1", "hevc", 10, "sdr", false, false}},
        FactsCase{"HevcRecordTooShortUsesBits", code("hvc1"),
                  {{atomsKey, atoms({{"hvcC", {hvcC(18, 0xFA)}}})}, {bitsKey, {int64_t{12}}}},
                  {"hvc1", "hevc", 12, "sdr", false, false}},
        FactsCase{"HevcRecordTooShortNoBits", code("hvc1"), {{atomsKey, atoms({{"hvcC", {hvcC(18, 0xFA)}}})}},
                  {"hvc1", "hevc", 8, "sdr", false, false}},
        FactsCase{"HevcRecordNotBytesFallsToAvc", code("hvc1"),
                  {{atomsKey, atoms({{"hvcC", {std::string(30, 'x')}}, {"avcC", {avcC(110)}}})}},
                  {"hvc1", "hevc", 10, "sdr", false, false}},
        FactsCase{"HevcBeforeAvc", code("hvc1"),
                  {{atomsKey, atoms({{"hvcC", {hvcC(23, 0xF8)}}, {"avcC", {avcC(110)}}})}},
                  {"hvc1", "hevc", 8, "sdr", false, false}},
        FactsCase{"AvcHigh", code("avc1"), {{atomsKey, atoms({{"avcC", {avcC(100)}}})}},
                  {"avc1", "h264", 8, "sdr", false, false}},
        FactsCase{"AvcHigh10", code("avc1"), {{atomsKey, atoms({{"avcC", {avcC(110)}}})}},
                  {"avc1", "h264", 10, "sdr", false, false}},
        FactsCase{"AvcHigh422", code("avc3"), {{atomsKey, atoms({{"avcC", {avcC(122)}}})}},
                  {"avc3", "h264", 10, "sdr", false, false}},
        FactsCase{"AvcHigh444", code("avc1"), {{atomsKey, atoms({{"avcC", {avcC(244)}}})}},
                  {"avc1", "h264", 10, "sdr", false, false}},
        // The record's own bit depth, where it has the extension, over the profile's.
        FactsCase{"AvcHigh444PredictiveEightBitByItsRecord", code("avc1"), {{atomsKey, atoms({{"avcC", {avcC(244, 0)}}})}},
                  {"avc1", "h264", 8, "sdr", false, false}},
        FactsCase{"AvcHigh10ByItsRecord", code("avc1"), {{atomsKey, atoms({{"avcC", {avcC(110, 2)}}})}},
                  {"avc1", "h264", 10, "sdr", false, false}},
        FactsCase{"AvcHighTenBitByItsRecord", code("avc1"), {{atomsKey, atoms({{"avcC", {avcC(100, 2)}}})}},
                  {"avc1", "h264", 10, "sdr", false, false}},
        FactsCase{"AvcHigh444TwelveBitByItsRecord", code("avc1"), {{atomsKey, atoms({{"avcC", {avcC(244, 4)}}})}},
                  {"avc1", "h264", 12, "sdr", false, false}},
        // The sequence parameter set decides; the extension is optional, and the
        // profile only a guess.
        FactsCase{"AvcHigh444PredictiveEightBitBySequenceSet", code("avc1"),
                  {{atomsKey, atoms({{"avcC", {avcCWithSequenceSet(244, 0)}}})}}, {"avc1", "h264", 8, "sdr", false, false}},
        FactsCase{"AvcHigh444TwelveBitBySequenceSet", code("avc1"),
                  {{atomsKey, atoms({{"avcC", {avcCWithSequenceSet(244, 4)}}})}}, {"avc1", "h264", 12, "sdr", false, false}},
        FactsCase{"AvcSequenceSetBeforeTheExtension", code("avc1"),
                  {{atomsKey, atoms({{"avcC", {avcCWithSequenceSet(244, 0, 2)}}})}}, {"avc1", "h264", 8, "sdr", false, false}},
        FactsCase{"AvcExtensionWithoutReservedBitsIsNone", code("avc1"),
                  {{atomsKey, atoms({{"avcC", {avcC(244, 0, 0x00)}}})}}, {"avc1", "h264", 10, "sdr", false, false}},
        FactsCase{"AvcMainHasNoExtension", code("avc1"), {{atomsKey, atoms({{"avcC", {avcC(77, 2)}}})}},
                  {"avc1", "h264", 8, "sdr", false, false}},
        FactsCase{"AvcRecordTooShortBeforeProRes", code("apch"),
                  {{atomsKey, atoms({{"avcC", {Bytes{1, 110, 0}}}})}},
                  {"apch", "prores-422-hq", 10, "sdr", false, false}},
        FactsCase{"AvcRecordBeatsProRes", code("ap4h"), {{atomsKey, atoms({{"avcC", {avcC(100)}}})}},
                  {"ap4h", "prores-4444", 8, "sdr", false, false}},
        FactsCase{"BitsOfAnotherTypeIgnored", code("vp09"), {{bitsKey, {10.0}}},
                  {"vp09", "vp9", 8, "sdr", false, false}},
        FactsCase{"Av1Bits", code("av01"), {{bitsKey, {int64_t{10}}}}, {"av01", "av1", 10, "sdr", false, false}},
        FactsCase{"DolbyVisionByName", code("dvh1"), {}, {"dvh1", "dolby-vision", 8, "sdr", true, false}},
        FactsCase{"DolbyVisionDvhe", code("dvhe"), {}, {"dvhe", "dolby-vision", 8, "sdr", true, false}},
        FactsCase{"DolbyVisionDvvC", code("hvc1"),
                  {{atomsKey, atoms({{"dvvC", {Bytes{1, 0}}}, {"hvcC", {hvcC(23, 0xFA)}}})}},
                  {"hvc1", "hevc", 10, "sdr", true, false}},
        FactsCase{"DolbyVisionDvcCAnyValue", code("hvc1"), {{atomsKey, atoms({{"dvcC", {false}}})}},
                  {"hvc1", "hevc", 8, "sdr", true, false}},
        FactsCase{"DolbyVisionDvwC", code("hvc1"), {{atomsKey, atoms({{"dvwC", {Bytes{}}}})}},
                  {"hvc1", "hevc", 8, "sdr", true, false}},
        FactsCase{"AtomsOfAnotherShapeAreEmpty", code("hvc1"), {{atomsKey, {hvcC(23, 0xFA)}}},
                  {"hvc1", "hevc", 8, "sdr", false, false}},
        FactsCase{"Pq", code("hvc1"), {{transferKey, {pq}}}, {"hvc1", "hevc", 8, "pq", false, false}},
        FactsCase{"Hlg", code("hvc1"), {{transferKey, {hlg}}}, {"hvc1", "hevc", 8, "hlg", false, false}},
        FactsCase{"OtherTransferText", code("hvc1"), {{transferKey, {std::string(media::transferFunction709)}}},
                  {"hvc1", "hevc", 8, "sdr", false, false}},
        FactsCase{"TransferNumber", code("hvc1"), {{transferKey, {int64_t{16}}}},
                  {"hvc1", "hevc", 8, "sdr", false, false}},
        FactsCase{"PqInsideAtomsOnlyIsSdr", code("hvc1"), {{atomsKey, atoms({{transferKey, {pq}}})}},
                  {"hvc1", "hevc", 8, "sdr", false, false}},
        FactsCase{"UnknownCodeTrimmed", code("raw "), {}, {"raw ", "raw", 8, "sdr", false, false}},
        FactsCase{"FourBlanks", code("    "), {}, {"    ", "", 8, "sdr", false, false}},
        FactsCase{"TabAndNoBreakSpaceTrimmed", 0x09C2A061, {}, {"\t\xC2\xA0" "a", "a", 8, "sdr", false, false}},
        FactsCase{"IdeographicSpaceTrimmed", 0x61E38080, {}, {"a\xE3\x80\x80", "a", 8, "sdr", false, false}},
        FactsCase{"NulAndLineFeedKept", 0x0A610000, {}, {std::string("\na\0\0", 4), std::string("\na\0\0", 4), 8,
                                                         "sdr", false, false}},
        FactsCase{"InvalidBytes", 0x80808080, {}, {fffd + fffd + fffd + fffd, fffd + fffd + fffd + fffd, 8, "sdr",
                                                   false, false}},
        FactsCase{"AnimationDepth32", code("rle "), {{depthKey, {int64_t{32}}}},
                  {"rle ", "quicktime-animation", 8, "sdr", false, true}},
        FactsCase{"AnimationDepth24", code("rle "), {{depthKey, {int64_t{24}}}},
                  {"rle ", "quicktime-animation", 8, "sdr", false, false}},
        FactsCase{"AnimationDepth24LiteralAlpha", code("rle "),
                  {{depthKey, {int64_t{24}}}, {literalAlphaKey, {true}}},
                  {"rle ", "quicktime-animation", 8, "sdr", false, true}},
        FactsCase{"DepthAsDoubleIgnored", code("rle "), {{depthKey, {32.0}}},
                  {"rle ", "quicktime-animation", 8, "sdr", false, false}},
        FactsCase{"LiteralFalsePlatformTrue", code("ap4h"), {{literalAlphaKey, {false}}, {platformAlphaKey, {true}}},
                  {"ap4h", "prores-4444", 12, "sdr", false, true}},
        FactsCase{"LiteralNotBoolPlatformTrue", code("ap4h"),
                  {{literalAlphaKey, {int64_t{1}}}, {platformAlphaKey, {true}}},
                  {"ap4h", "prores-4444", 12, "sdr", false, true}},
        FactsCase{"AlphaKeysFalse", code("ap4h"), {{literalAlphaKey, {false}}, {platformAlphaKey, {false}}},
                  {"ap4h", "prores-4444", 12, "sdr", false, false}},
        FactsCase{"AlphaAsTextIgnored", code("ap4h"), {{platformAlphaKey, {std::string("true")}}},
                  {"ap4h", "prores-4444", 12, "sdr", false, false}}),
    [](const testing::TestParamInfo<FactsCase>& p) { return p.param.name; });

TEST(Fourcc, WritesMostSignificantByteFirst) {
    EXPECT_EQ(fourcc(0x61766331), "avc1");
    EXPECT_EQ(fourcc(0x726C6520), "rle ");
    // 0xA9 can only continue a sequence, so standing first it becomes one replacement and the
    // three letters after it survive.
    EXPECT_EQ(fourcc(0xA96E616D), fffd + "nam");
    // A two-byte sequence is one character; a cut-off one is one replacement.
    EXPECT_EQ(fourcc(0xC3A96162), "\xC3\xA9" "ab");
    EXPECT_EQ(fourcc(0x61E282AC), "a\xE2\x82\xAC");
    // 0xE2 0x82 starts a valid three-byte sequence that the code cuts off, so the two bytes
    // together give one replacement, not two.
    EXPECT_EQ(fourcc(0x6162E282), "ab" + fffd);
    // Overlong forms and surrogates are not valid UTF-8.
    EXPECT_EQ(fourcc(0xC0AF6161), fffd + fffd + "aa");
    // After 0xED a second byte above 0x9F would form a surrogate, so 0xA0 does not join it; 0xED,
    // 0xA0 and 0x80 are replaced one by one.
    EXPECT_EQ(fourcc(0xEDA08061), fffd + fffd + fffd + "a");
    EXPECT_EQ(fourcc(0), std::string(4, '\0'));
}

// The keys are the full four characters with their blanks, so "rle " is found and "rle" is not.
// Adding or removing a code means changing the count here too.
TEST(FourccNames, HoldTheEighteenCodes) {
    const auto& names = fourccNames();
    EXPECT_EQ(names.size(), 18u);
    EXPECT_EQ(names.at("rle "), "quicktime-animation");
    EXPECT_EQ(names.at("mjpg"), "motion-jpeg");
    EXPECT_EQ(names.at("mp4v"), "mpeg-4-visual");
    EXPECT_EQ(names.at("apcs"), "prores-422-lt");
    EXPECT_EQ(names.count("rle"), 0u);
}

// Compares addresses, not contents: four threads that may make the first call at the same time
// must all get the one table, not a copy of their own.
TEST(FourccNames, AreBuiltOnceForEveryThread) {
    const std::map<std::string, std::string>* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes only its own element of seen, so the writes need no lock.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &fourccNames(); });
    // Joining before the comparison makes the threads' writes visible here, and a thread destroyed
    // while still joinable would end the program.
    for (auto& t : threads) t.join();
    for (auto* table : seen) EXPECT_EQ(table, &fourccNames());
}

TEST(PictureFactsRecord, DefaultsAndFieldOrder) {
    // These defaults are what the table expects where a description says nothing: depth 8 and
    // "sdr". The parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ(PictureFacts{}, (PictureFacts{"", "", 8, "sdr", false, false}));
    // Filled by position, as the table's expected values are, so reordering the fields of
    // PictureFacts would shift the meaning of those rows.
    const PictureFacts facts{"ap4h", "prores-4444", 12, "pq", true, true};
    EXPECT_EQ(facts.transfer, "pq");
    EXPECT_TRUE(facts.dolbyVision && facts.alpha);
}

}  // namespace
