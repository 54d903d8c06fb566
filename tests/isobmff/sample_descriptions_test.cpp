// The sample descriptions of an stsd, from byte fixtures: the transfer function from
// colr boxes and codec configurations, the sound subtype, and the sound layout.
#include <gtest/gtest.h>

#include <algorithm>

#include "asset/movie_bytes.h"
#include "isobmff/sample_descriptions.h"

namespace {

using namespace movie_bytes;
using media::ExtensionValue;
using media::MediaType;

// The array reference takes a literal of exactly four characters plus its terminator, so a tag of
// another length does not compile. Each char passes through uint8_t first, since a negative char
// would otherwise sign-extend over the higher bytes. "lpcm" gives 0x6C70636D.
constexpr uint32_t fourCC(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

// The descriptions of an stsd of the given version holding the entries.
std::optional<std::vector<media::FormatDescription>> describe(MediaType type, const std::vector<Bytes>& entries, int version = 0) {
    // The count field is taken from the number of entries, so it agrees with the bytes that follow
    // it.
    const Bytes stsd = fullBox("stsd", version, 0, cat({u32(entries.size()), cat(entries)}));
    // Dropping 8 bytes removes the box's size and type, so the parser starts at the version byte.
    // The view borrows from the local stsd, which is gone after the return: the descriptions must
    // not point into it.
    return sampleDescriptions(ByteView(stsd).subspan(8), type);
}

// One row holds the child boxes of a picture entry and the two extensions expected from them. An
// empty optional demands that the key be missing, not that its value be ignored.
struct TransferCase {
    const char* name;
    Bytes children;
    std::optional<ExtensionValue> transfer;  // none: no TransferFunction extension
    std::optional<int64_t> bits;             // none: no BitsPerComponent extension
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. A failing case then shows its name in place of a dump of the struct.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

Bytes colr(std::string_view kind, uint16_t transfer) {
    // Primaries and matrix are both 9, a value no row uses as its transfer code, so reading a
    // neighbouring field cannot pass by chance.
    Bytes payload = cat({text(kind), u16(9), u16(transfer), u16(9)});
    // Only nclx ends with a byte for the full range flag: its payload is 11 bytes, that of nclc
    // 10.
    if (kind == "nclx") payload.push_back(0);
    return box("colr", payload);
}
Bytes vpcC(uint8_t version, uint8_t bits, uint8_t transfer) {
    // The bit depth fills the upper four bits of the third byte, so 10 bits gives 0xA2 and 8 bits
    // 0x82. The closing u16 says that no initialisation data follows.
    return fullBox("vpcC", version, 0, cat({u8(2), u8(10), u8(static_cast<uint64_t>(bits << 4) | 2), u8(9), u8(transfer), u8(9), u16(0)}));
}
// In the third byte 0x40 marks high bit depth and 0x20 twelve bits: 0x40 means 10 and 0x60 means
// 12, while 0x0C sets just the chroma subsampling bits and leaves 8. The box ends there, without a
// sequence header that could state a transfer function.
Bytes av1C(uint8_t flags) { return box("av1C", {u8(0x81), u8(0), u8(flags), u8(0)}); }

ExtensionValue textValue(std::string_view s) { return ExtensionValue{std::string(s)}; }

class TransferTest : public testing::TestWithParam<TransferCase> {};

// The entry type is vp09 in all rows, those with av1C included, so the expected values depend on
// the child boxes alone.
TEST_P(TransferTest, ComesFromColrElseFromTheCodecConfiguration) {
    const auto& c = GetParam();
    const auto ds = describe(MediaType::video, {visualEntry("vp09", 640, 480, 24, c.children)});
    // Stops the test before front() could be called on a missing or empty list.
    ASSERT_TRUE(ds && ds->size() == 1);
    const auto& ext = ds->front().extensions;
    const auto transfer = ext.find(std::string(media::extensionTransferFunction));
    if (!c.transfer) {
        EXPECT_EQ(transfer, ext.end());
    } else {
        // An assertion, not an expectation, because the next line dereferences the iterator.
        ASSERT_NE(transfer, ext.end());
        EXPECT_EQ(transfer->second.value, c.transfer->value);
    }
    const auto bits = ext.find(std::string(media::extensionBitsPerComponent));
    if (!c.bits) {
        EXPECT_EQ(bits, ext.end());
    } else {
        ASSERT_NE(bits, ext.end());
        EXPECT_EQ(*bits->second.as<int64_t>(), *c.bits);
    }
}

// Codes 16, 18 and 1 become named texts, 14 stays a number and 2 (unspecified) yields nothing. In
// colrBeforeVpcC the colr box comes second in the bytes and still wins the transfer, while the
// depth is taken from vpcC. A version 0 vpcC gives its depth but no transfer, and a colr cut after
// its kind gives nothing.
INSTANTIATE_TEST_SUITE_P(Boxes, TransferTest, testing::Values(
    TransferCase{"nclxPQ", colr("nclx", 16), textValue(media::transferFunctionPQ), std::nullopt},
    TransferCase{"nclcHLG", colr("nclc", 18), textValue(media::transferFunctionHLG), std::nullopt},
    TransferCase{"nclx709", colr("nclx", 1), textValue(media::transferFunction709), std::nullopt},
    TransferCase{"nclxOtherCode", colr("nclx", 14), ExtensionValue{int64_t{14}}, std::nullopt},
    TransferCase{"nclxUnspecified", colr("nclx", 2), std::nullopt, std::nullopt},
    TransferCase{"iccProfileOnly", box("colr", {text("prof"), zeros(16)}), std::nullopt, std::nullopt},
    TransferCase{"vpcC", vpcC(1, 10, 16), textValue(media::transferFunctionPQ), 10},
    TransferCase{"colrBeforeVpcC", cat({vpcC(1, 10, 16), colr("nclx", 18)}), textValue(media::transferFunctionHLG), 10},
    TransferCase{"vpcCVersion0HasNoTransfer", vpcC(0, 8, 16), std::nullopt, 8},
    TransferCase{"av1C10Bit", av1C(0x40), std::nullopt, 10},
    TransferCase{"av1C12Bit", av1C(0x60), std::nullopt, 12},
    TransferCase{"av1C8Bit", av1C(0x0C), std::nullopt, 8},
    TransferCase{"shortColr", box("colr", text("nclx")), std::nullopt, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });


// Bits written most significant first, with exp-Golomb codes, for parameter sets
// that no encoder at hand writes (x264 puts its scaling matrices in the PPS).
struct BitWriter {
    // One element per bit; index 0 becomes the top bit of the first byte.
    std::vector<bool> bits;
    // Appends the low count bits of the value and drops higher ones: put(5, 3) adds 1, 0, 1. The
    // count must not exceed 64, the width of the shifted value.
    void put(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
    }
    // Codes value + 1 in binary, preceded by one zero for each bit after its leading 1. For 3, v
    // is 4 (100) and length is 2, which gives 00100.
    void ue(uint64_t value) {
        const uint64_t v = value + 1;
        int length = 0;
        while ((v >> length) > 1) ++length;
        put(0, length);
        put(v, length + 1);
    }
    // Positive numbers take the odd codes and the others the even ones: 0, 1, -1, 2, -2 become 0,
    // 1, 2, 3, 4. A first scaling delta of 8 is therefore written as ue(15).
    void se(int64_t value) { ue(value > 0 ? static_cast<uint64_t>(2 * value - 1) : static_cast<uint64_t>(-2 * value)); }
    // The bytes with rbsp trailing bits and emulation prevention.
    Bytes nal() {
        // The stop bit goes in before the zero padding, so the last byte is never zero, and bits
        // that already fill whole bytes gain an extra 0x80.
        put(1, 1);
        while (bits.size() % 8) bits.push_back(false);
        Bytes raw, out;
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t k = 0; k < 8; ++k) byte = static_cast<uint8_t>((byte << 1) | bits[i + k]);
            raw.push_back(byte);
        }
        int zeros = 0;
        for (uint8_t byte : raw) {
            // Two zero bytes followed by a byte of 0 to 3 would read as a start code or an escape,
            // so a 3 goes between them. Four zero bytes come out as 00 00 03 00 00.
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                // The inserted 3 ends the run, so counting restarts with the byte about to be
                // written.
                zeros = 0;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            out.push_back(byte);
        }
        return out;
    }
};

// The transfer code sits behind nearly every optional part of the parameter set. A single field
// read with the wrong length shifts all the bits after it.
TEST(SampleDescriptions, AVCTransferIsFoundPastScalingMatricesAndCycles) {
    BitWriter w;
    w.put(0x67, 8);  // NAL header: SPS
    // This profile is what makes the chroma format, bit depth and scaling matrix fields below
    // present at all.
    w.put(100, 8);   // High profile
    w.put(0, 8);
    w.put(40, 8);
    w.ue(0);      // seq_parameter_set_id
    w.ue(1);      // chroma_format_idc
    w.ue(0);      // bit depths
    w.ue(0);
    w.put(0, 1);  // qpprime_y_zero_transform_bypass_flag
    w.put(1, 1);  // seq_scaling_matrix_present_flag
    // Eight lists belong to this chroma format; 4:4:4 would have twelve.
    for (int list = 0; list < 8; ++list) {
        // One 4x4 list of 16 coefficients and one 8x8 list of 64 are coded, so both sizes have to
        // be skipped correctly. An absent list takes a single bit.
        const bool present = list == 0 || list == 6;
        w.put(present, 1);
        if (!present) continue;
        // Zero deltas keep the scale at 8 throughout: every coefficient is coded.
        for (int j = 0; j < (list < 6 ? 16 : 64); ++j) w.se(j == 0 ? 8 : 0);
    }
    w.ue(0);       // log2_max_frame_num_minus4
    // Type 1 brings in the flag, the two signed offsets and the counted cycle that follow.
    w.ue(1);       // pic_order_cnt_type 1
    w.put(0, 1);
    w.se(-2);
    w.se(3);
    // The count must equal the number of se() calls after it, here two.
    w.ue(2);       // num_ref_frames_in_pic_order_cnt_cycle
    w.se(1);
    w.se(-1);
    w.ue(4);       // max_num_ref_frames
    w.put(0, 1);
    // Stored minus one: 3 stands for four macroblocks, or 64 pixels of width.
    w.ue(3);       // width and height in macroblocks
    w.ue(2);
    // The zero is what makes the next flag present.
    w.put(0, 1);   // frame_mbs_only_flag 0
    w.put(1, 1);   // mb_adaptive_frame_field_flag
    w.put(1, 1);   // direct_8x8_inference_flag
    w.put(1, 1);   // frame_cropping_flag
    // The offsets 0 to 3 have codes of 1, 3, 3 and 5 bits, so a parser cannot skip them by a fixed
    // width.
    for (int i = 0; i < 4; ++i) w.ue(static_cast<uint64_t>(i));
    w.put(1, 1);   // vui_parameters_present_flag
    w.put(1, 1);   // aspect_ratio_info_present_flag
    // The value 255 announces an explicit 16-bit width and height, the 32 bits written next.
    w.put(255, 8); // extended SAR
    // Wherever they start, 32 zero bits cover at least three whole bytes, which guarantees an
    // escape ahead of the transfer code.
    w.put(0, 32);  // (zero bytes here need emulation prevention)
    w.put(1, 1);   // overscan_info_present_flag
    w.put(0, 1);
    w.put(1, 1);   // video_signal_type_present_flag
    w.put(5, 3);
    w.put(0, 1);
    w.put(1, 1);   // colour_description_present_flag
    w.put(9, 8);
    w.put(16, 8);  // transfer: PQ
    w.put(9, 8);
    const Bytes sps = w.nal();
    const Bytes prevention = {0, 0, 3};
    ASSERT_NE(std::search(sps.begin(), sps.end(), prevention.begin(), prevention.end()), sps.end())
        << "the fixture should exercise emulation prevention";
    // The low bits of 0xFF give NAL lengths of four bytes, and those of 0xE1 a count of one SPS.
    // Its length is taken after escaping, as the inserted bytes are part of the stored unit. A PPS
    // of two bytes closes the record.
    const Bytes avcC = cat({u8(1), u8(100), u8(0), u8(40), u8(0xFF), u8(0xE1), u16(sps.size()), sps, u8(1), u16(2), u16(0x68CE)});
    const auto ds = describe(MediaType::video, {visualEntry("avc1", 64, 48, 24, box("avcC", avcC))});
    ASSERT_TRUE(ds && ds->size() == 1);
    const auto& ext = ds->front().extensions;
    ASSERT_TRUE(ext.contains(std::string(media::extensionTransferFunction)));
    EXPECT_EQ(*ext.at(std::string(media::extensionTransferFunction)).as<std::string>(), media::transferFunctionPQ);
}


struct SoundCase {
    const char* name;
    Bytes entry;
    uint32_t subtype;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class SoundSubtypeTest : public testing::TestWithParam<SoundCase> {};

TEST_P(SoundSubtypeTest, IsNormalisedTheWayTheFrameworkNamesIt) {
    const auto ds = describe(MediaType::audio, {GetParam().entry});
    ASSERT_TRUE(ds);
    ASSERT_EQ(ds->size(), 1u);
    EXPECT_EQ(ds->front().mediaType, MediaType::audio);
    EXPECT_EQ(ds->front().subtype, GetParam().subtype);
}

// The PCM spellings all become lpcm. For mp4a the object type in the esds decides: 0x40 and 0x67
// are AAC, 0x6B is MP3, and 0xA5 or no esds leaves mp4a. Opus and fLaC change to lower case.
INSTANTIATE_TEST_SUITE_P(Entries, SoundSubtypeTest, testing::Values(
    SoundCase{"lpcm", soundEntry("lpcm", 2), fourCC("lpcm")},
    SoundCase{"sowt", soundEntry("sowt"), fourCC("lpcm")},
    SoundCase{"twos", soundEntry("twos"), fourCC("lpcm")},
    SoundCase{"in24", soundEntry("in24", 1), fourCC("lpcm")},
    SoundCase{"in32", soundEntry("in32"), fourCC("lpcm")},
    SoundCase{"fl32", soundEntry("fl32"), fourCC("lpcm")},
    SoundCase{"fl64", soundEntry("fl64"), fourCC("lpcm")},
    SoundCase{"raw", soundEntry("raw "), fourCC("lpcm")},
    SoundCase{"ipcm", soundEntry("ipcm"), fourCC("lpcm")},
    SoundCase{"fpcm", soundEntry("fpcm"), fourCC("lpcm")},
    SoundCase{"NONE", soundEntry("NONE"), fourCC("lpcm")},
    SoundCase{"aac", soundEntry("mp4a", 0, esds(0x40)), fourCC("aac ")},
    SoundCase{"mpeg2aac", soundEntry("mp4a", 0, esds(0x67)), fourCC("aac ")},
    SoundCase{"mp3", soundEntry("mp4a", 0, esds(0x6B)), fourCC(".mp3")},
    SoundCase{"aacInQuickTimeWave", soundEntry("mp4a", 1, box("wave", {box("frma", text("mp4a")), esds(0x40)})), fourCC("aac ")},
    SoundCase{"aacInVersion2Entry", soundEntry("mp4a", 2, esds(0x40)), fourCC("aac ")},
    SoundCase{"mp4aOtherObject", soundEntry("mp4a", 0, esds(0xA5)), fourCC("mp4a")},
    SoundCase{"mp4aWithoutEsds", soundEntry("mp4a"), fourCC("mp4a")},
    SoundCase{"opus", soundEntry("Opus"), fourCC("opus")},
    SoundCase{"flac", soundEntry("fLaC"), fourCC("flac")},
    SoundCase{"alac", soundEntry("alac"), fourCC("alac")},
    SoundCase{"ac3", soundEntry("ac-3"), fourCC("ac-3")}),
    [](const auto& param) { return std::string(param.param.name); });

// The sound layout a decoder or a passthrough writer needs: the codec's own
// configuration, the rate and the channel count, each absent where the entry says nothing.
struct SoundLayoutCase {
    const char* name;
    Bytes entry;
    // None means no cookie extension, while empty Bytes means one that is present and holds
    // nothing; the emptySpecificInfo row relies on the difference.
    std::optional<Bytes> cookie;
    std::optional<double> rate;
    std::optional<int64_t> channels;
};

void PrintTo(const SoundLayoutCase& c, std::ostream* os) { *os << c.name; }

class SoundLayoutTest : public testing::TestWithParam<SoundLayoutCase> {};

TEST_P(SoundLayoutTest, ComesFromTheEntryAndItsEsds) {
    const auto& c = GetParam();
    const auto ds = describe(MediaType::audio, {c.entry});
    ASSERT_TRUE(ds && ds->size() == 1);
    const auto& ext = ds->front().extensions;
    const auto cookie = ext.find(media::extensionMagicCookie);
    const auto rate = ext.find(media::extensionSampleRate);
    const auto channels = ext.find(media::extensionChannelCount);
    // Presence is compared in both directions, so an unexpected extension fails as well, and the
    // dereference below is reached only when both sides have a value.
    ASSERT_EQ(cookie != ext.end(), c.cookie.has_value());
    if (c.cookie) { EXPECT_EQ(*cookie->second.as<Bytes>(), *c.cookie); }
    ASSERT_EQ(rate != ext.end(), c.rate.has_value());
    // Exact comparison works because a 16.16 number fits a double without rounding.
    if (c.rate) { EXPECT_EQ(*rate->second.as<double>(), *c.rate); }
    ASSERT_EQ(channels != ext.end(), c.channels.has_value());
    if (c.channels) { EXPECT_EQ(*channels->second.as<int64_t>(), *c.channels); }
}

// The first two bytes hold the basic configuration; the cookie must still return all five.
const Bytes aacConfig = {0x11, 0x90, 0x56, 0xE5, 0x00};  // AAC LC, 48 kHz, stereo, with an extension

// The rate is 16.16 fixed point: 48000u << 16 fits 32 unsigned bits, but 96000 would not, so the
// version 2 row carries it as a double. That row also puts 3 and 1.0 in the old fields, and
// expects 6 and 96000 from the wide ones. Zero counts as unstated. The cut entry ends after 20
// payload bytes, past the channel count but before the rate.
INSTANTIATE_TEST_SUITE_P(Entries, SoundLayoutTest, testing::Values(
    SoundLayoutCase{"isoEntryWithEsds", soundEntryWith("mp4a", 0, 2, 48000u << 16, 0, 0, esdsWith(0x40, aacConfig)),
                    aacConfig, 48000.0, 2},
    SoundLayoutCase{"quickTimeVersion1EsdsInWave",
                    soundEntryWith("mp4a", 1, 1, 44100u << 16, 0, 0, box("wave", {box("frma", text("mp4a")), esdsWith(0x40, {0x12, 0x08})})),
                    Bytes{0x12, 0x08}, 44100.0, 1},
    SoundLayoutCase{"quickTimeVersion2FloatRateAndWideCount",
                    soundEntryWith("mp4a", 2, 3, 0x10000, 96000.0, 6, esdsWith(0x40, {0x13, 0x30})),
                    Bytes{0x13, 0x30}, 96000.0, 6},
    SoundLayoutCase{"fractionalRate", soundEntryWith("sowt", 0, 2, 0x5622BA2F, 0, 0), std::nullopt, 0x5622BA2F / 65536.0, 2},
    SoundLayoutCase{"esdsWithoutSpecificInfo", soundEntryWith("mp4a", 0, 2, 32000u << 16, 0, 0, esds(0x40)), std::nullopt, 32000.0, 2},
    SoundLayoutCase{"emptySpecificInfo", soundEntryWith("mp4a", 0, 2, 32000u << 16, 0, 0, esdsWith(0x40, {})), Bytes{}, 32000.0, 2},
    SoundLayoutCase{"zeroRateAndCountSayNothing", soundEntryWith("sowt", 0, 0, 0, 0, 0), std::nullopt, std::nullopt, std::nullopt},
    SoundLayoutCase{"entryCutBeforeTheRate", box("sowt", {zeros(6), u16(1), u16(0), zeros(6), u16(2), u16(16)}),
                    std::nullopt, std::nullopt, 2}),
    [](const auto& param) { return std::string(param.param.name); });


// In a version 1 stsd, an ISO audio entry of version 1 has no QuickTime fields after
// its rate: its children, the esds among them, start right after the 28 bytes.
TEST(SampleDescriptions, IsoVersionOneSoundEntryInVersionOneStsdIsReadAsAAC) {
    const Bytes entry = box("mp4a", {zeros(6), u16(1), u16(1), zeros(6), u16(2), u16(16), u16(0), u16(0), u32(48000u << 16),
                                     esdsWith(0x40, {0x11, 0x90})});
    const auto ds = describe(MediaType::audio, {entry}, 1);
    ASSERT_TRUE(ds);
    ASSERT_EQ(ds->size(), 1u);
    EXPECT_EQ(ds->front().subtype, fourCC("aac "));
    EXPECT_EQ(*ds->front().extensions.at(std::string(media::extensionMagicCookie)).as<Bytes>(), (Bytes{0x11, 0x90}));
}

}  // namespace
