// The joining of two single-layer HEVC streams into one with an alpha layer, on
// parameter sets and slice headers made here bit by bit: what moves to layer 1
// and how, what the two-layer VPS declares, and the pairs that are refused.
#include <gtest/gtest.h>

#include <random>

#include "isobmff/bit_reader.h"
#include "isobmff/bit_writer.h"
#include "isobmff/hevc_headers.h"
#include "media/av/writer/alpha_layer_sets.h"
#include "media/av/writer/alpha_layers.h"

namespace {

using media::av::AlphaLayers;

void nalHeader(BitWriter& w, int type, int layer = 0) {
    w.bits(0, 1);
    w.bits(static_cast<uint64_t>(type), 6);
    w.bits(static_cast<uint64_t>(layer), 6);
    w.bits(1, 3);
}

std::vector<uint8_t> finished(BitWriter& w) {
    w.trailingBits();
    return withEmulationPrevention(w.bytes());
}

// Main profile, level 3.1, 4:2:0 8-bit, as x265 writes one.
void mainProfileTierLevel(BitWriter& w) {
    w.bits(0, 3);
    w.bits(1, 5);
    w.bits(0x60000000, 32);
    w.bits(0b1001, 4);
    w.bits(0, 44);
    w.bits(93, 8);
}

std::vector<uint8_t> vps() {
    BitWriter w;
    nalHeader(w, hevc::vpsType);
    w.bits(0, 4);
    w.bits(0b11, 2);
    w.bits(0, 6);  // one layer
    w.bits(0, 3);
    w.flag(true);
    w.bits(0xFFFF, 16);
    mainProfileTierLevel(w);
    w.flag(true);
    w.ue(4);
    w.ue(2);
    w.ue(5);
    w.bits(0, 6);
    w.ue(0);
    w.flag(false);
    w.flag(false);
    return finished(w);
}

std::vector<uint8_t> sps(uint64_t width, uint64_t height) {
    BitWriter w;
    nalHeader(w, hevc::spsType);
    w.bits(0, 4);
    w.bits(0, 3);
    w.flag(true);
    mainProfileTierLevel(w);
    w.ue(0);  // sps_seq_parameter_set_id
    w.ue(1);  // 4:2:0
    w.ue(width);
    w.ue(height);
    w.flag(true);  // conformance window
    for (uint64_t offset : {0, 3, 0, 3}) w.ue(offset);
    w.ue(0);
    w.ue(0);
    w.ue(4);  // 8 bits of picture order count
    w.flag(true);
    for (uint64_t value : {4, 2, 5}) w.ue(value);           // picture buffering
    for (uint64_t value : {0, 3, 0, 3, 4, 4}) w.ue(value);  // block sizes
    w.bits(0b01, 2);  // no scaling lists; amp off
    w.bits(0b10, 2);  // sample adaptive offset on, no PCM
    w.ue(0);          // no short-term reference picture sets
    w.bits(0b011, 3);  // no long-term ones; temporal MVP, strong intra smoothing
    w.flag(true);      // VUI
    w.bits(0b001, 3);  // no aspect ratio or overscan; a video signal type
    w.bits(0b1010, 4);     // unspecified format, video range
    w.flag(true);          // colour description:
    w.bits(0x010D01, 24);  // BT.709, sRGB, BT.709
    w.bits(0b00000, 5);    // no chroma location, field flags or display window
    w.flag(true);          // vui_timing_info_present_flag
    w.bits(1, 32);
    w.bits(25, 32);
    w.bits(0b00, 2);   // no order count proportional to timing, no HRD
    w.bits(0b00, 2);   // no bitstream restriction, no extension
    return finished(w);
}

std::vector<uint8_t> pps() {
    BitWriter w;
    nalHeader(w, hevc::ppsType);
    w.ue(0);
    w.ue(0);
    w.flag(false);  // dependent slice segments
    w.flag(false);  // output flag
    w.bits(0, 3);   // extra slice header bits
    w.bits(0xC3, 8);
    return finished(w);
}

// The first slice segment of a picture: an IDR's (type 19) or a trailing
// picture's (type 1) with its order count; then slice data.
std::vector<uint8_t> slice(int type, uint64_t sliceType, uint64_t pocLsb, uint8_t dataByte = 0x00) {
    BitWriter w;
    nalHeader(w, type);
    w.flag(true);
    if (hevc::isIrap(type)) w.flag(false);
    w.ue(0);
    w.ue(sliceType);
    if (!hevc::isIdr(type)) w.bits(pocLsb, 8);
    w.bits(0b1011, 4);
    while (!w.aligned()) w.flag(true);
    // Zeros in the data, which the units must escape, before and after the move.
    for (int i = 0; i < 40; ++i) w.bits(i % 3 == 0 ? dataByte : 0x00, 8);
    w.bits(0x80, 8);
    return withEmulationPrevention(w.bytes());
}

std::vector<uint8_t> annexB(std::initializer_list<std::vector<uint8_t>> units) {
    std::vector<uint8_t> stream;
    for (const auto& unit : units) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    return stream;
}

AlphaLayers layers() {
    std::string error;
    const auto colour = annexB({vps(), sps(104, 72), pps()});
    const auto alpha = annexB({vps(), sps(104, 72), pps()});
    auto joined = AlphaLayers::fromHeaders(colour, alpha, error);
    EXPECT_TRUE(joined) << error;
    return *joined;
}

TEST(BitWriter, ExpGolombCodesReadBackAsWritten) {
    struct Code {
        uint64_t value;
        std::vector<uint8_t> bits;  // the code's bits, padded with zeros
    };
    for (const Code& c : {Code{0, {0x80}}, Code{1, {0x40}}, Code{2, {0x60}}, Code{15, {0x08, 0x00}},
                          Code{255, {0x00, 0x80, 0x00}}}) {
        BitWriter w;
        w.ue(c.value);
        EXPECT_EQ(w.bytes(), c.bits) << c.value;
    }
    std::mt19937_64 random(42);
    BitWriter w;
    std::vector<std::pair<uint64_t, int64_t>> written;
    for (int i = 0; i < 500; ++i) {
        const uint64_t u = random() >> (33 + random() % 31);  // up to 31 bits
        const int64_t s = static_cast<int64_t>(random() >> 40) - (int64_t{1} << 23);
        w.ue(u);
        w.se(s);
        w.bits(random() & 7, 3);
        written.emplace_back(u, s);
    }
    BitReader r(w.bytes());
    for (const auto& [u, s] : written) {
        EXPECT_EQ(r.ue(), u);
        EXPECT_EQ(r.se(), s);
        r.skip(3);
    }
    EXPECT_FALSE(r.failed());
}

TEST(EmulationPrevention, EscapesWhatAStartCodeCouldBeAndNothingElse) {
    struct Case {
        std::vector<uint8_t> rbsp, nal;
    };
    // An RBSP ends in a byte with its stop bit, or in cabac_zero_words (00 00),
    // after which the unit takes a 03.
    for (const Case& c : {Case{{0, 0, 0, 0x80}, {0, 0, 3, 0, 0x80}}, Case{{0, 0, 1, 7}, {0, 0, 3, 1, 7}},
                          Case{{0, 0, 3, 0x80}, {0, 0, 3, 3, 0x80}}, Case{{0, 0, 4}, {0, 0, 4}},
                          Case{{0, 0, 0, 0, 0, 0x80}, {0, 0, 3, 0, 0, 3, 0, 0x80}}, Case{{0x80, 0, 0}, {0x80, 0, 0, 3}},
                          Case{{0, 1, 0, 2}, {0, 1, 0, 2}}}) {
        EXPECT_EQ(withEmulationPrevention(c.rbsp), c.nal);
        EXPECT_EQ(withoutEmulationPrevention(c.nal), c.rbsp);
    }
}

TEST(AlphaLayerSets, LayerOnesSetsAndSlicesKeepEverythingButTheirLayerAndIds) {
    const AlphaLayers joined = layers();
    const auto units = hevc::annexBUnits(joined.headers());
    ASSERT_EQ(units.size(), 6u);
    std::vector<std::pair<int, int>> kinds;
    for (ByteView unit : units) kinds.emplace_back(hevc::nalHeader(unit)->type, hevc::nalHeader(unit)->layer);
    EXPECT_EQ(kinds, (std::vector<std::pair<int, int>>{{32, 0}, {33, 0}, {33, 1}, {34, 0}, {34, 1}, {39, 0}}));

    const auto layerOneSps = hevc::sequenceParameterSet(units[2]);
    ASSERT_TRUE(layerOneSps);
    EXPECT_EQ(layerOneSps->id, 15u);
    EXPECT_EQ(layerOneSps->width, 104u);
    EXPECT_EQ(layerOneSps->pocLsbBits, 8);
    // What follows the identifier stays, bit for bit, but for the VUI's timing,
    // which is gone: its flag alone is left, saying none.
    const auto colourSps = hevc::sequenceParameterSet(units[1]);
    ASSERT_TRUE(colourSps && colourSps->vuiTimingBits && layerOneSps->vuiTimingBits);
    const auto [colourFrom, colourTo] = *colourSps->vuiTimingBits;
    const auto [alphaFrom, alphaTo] = *layerOneSps->vuiTimingBits;
    EXPECT_EQ(colourTo - colourFrom, 67u);
    EXPECT_EQ(alphaTo - alphaFrom, 1u);
    EXPECT_EQ(alphaFrom, colourFrom + 8);
    const auto before = withoutEmulationPrevention(units[1]), after = withoutEmulationPrevention(units[2]);
    auto bitsOf = [](const std::vector<uint8_t>& rbsp, size_t from, size_t to) {
        std::string text;
        for (size_t i = from; i < to; ++i) text += (rbsp[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        return text;
    };
    EXPECT_EQ(bitsOf(after, layerOneSps->idBitsTo, alphaFrom), bitsOf(before, colourSps->idBitsTo, colourFrom));
    EXPECT_EQ(bitsOf(after, alphaFrom, alphaTo), "0");
    // The rest, to the stop bit; the zeros that align the end differ in number.
    auto toStopBit = [](std::string bits) { return bits.substr(0, bits.find_last_of('1') + 1); };
    EXPECT_EQ(toStopBit(bitsOf(after, alphaTo, after.size() * 8)), toStopBit(bitsOf(before, colourTo, before.size() * 8)));
    const auto layerOnePps = hevc::pictureParameterSet(units[4]);
    ASSERT_TRUE(layerOnePps);
    EXPECT_EQ(layerOnePps->id, 15u);
    EXPECT_EQ(layerOnePps->spsId, 15u);

    EXPECT_TRUE(hevc::declaresAlphaLayer(units[0]));
    EXPECT_FALSE(hevc::declaresAlphaLayer(vps()));

    std::string error;
    const auto unit = joined.join(annexB({slice(1, 0, 7, 0x11)}), annexB({slice(1, 0, 7, 0x22)}), error);
    ASSERT_TRUE(unit) << error;
    const auto slices = hevc::annexBUnits(*unit);
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(hevc::nalHeader(slices[0])->layer, 0);
    EXPECT_TRUE(std::equal(slices[0].begin(), slices[0].end(), slice(1, 0, 7, 0x11).begin()));
    EXPECT_EQ(hevc::nalHeader(slices[1])->layer, 1);
    const auto header = hevc::sliceHeader(slices[1], *layerOneSps, *layerOnePps);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->ppsId, 15u);
    EXPECT_EQ(header->pocLsb, 7u);
    // The slice data, byte-aligned, is the alpha's own.
    const auto moved = withoutEmulationPrevention(slices[1]), alone = withoutEmulationPrevention(slice(1, 0, 7, 0x22));
    ASSERT_EQ(moved.size(), alone.size() + 1);
    EXPECT_TRUE(std::equal(moved.end() - 41, moved.end(), alone.end() - 41));
}

TEST(AlphaLayers, PairsThatDoNotCodeTheSamePictureAreRefused) {
    const AlphaLayers joined = layers();
    struct Pair {
        const char* what;
        std::vector<uint8_t> colour, alpha;
        bool joins;
    };
    for (const Pair& p : {Pair{"alike", slice(1, 1, 9), slice(1, 1, 9), true},
                          Pair{"an IDR beside a trailing picture", slice(19, 2, 0), slice(1, 2, 0), false},
                          Pair{"a B slice beside a P slice", slice(1, 0, 9), slice(1, 1, 9), false},
                          Pair{"another order count", slice(1, 1, 9), slice(1, 1, 10), false},
                          Pair{"no slice in the alpha's", slice(1, 1, 9), pps(), false}}) {
        std::string error;
        const auto unit = joined.join(annexB({p.colour}), annexB({p.alpha}), error);
        EXPECT_EQ(unit.has_value(), p.joins) << p.what;
        if (!p.joins) {
            EXPECT_EQ(error, "is not coded as the colour's") << p.what;
        }
    }
}

TEST(AlphaLayers, HeadersOfAnotherSizeOrWithoutTheirSetsAreRefused) {
    std::string error;
    EXPECT_FALSE(AlphaLayers::fromHeaders(annexB({vps(), sps(104, 72), pps()}), annexB({vps(), sps(96, 64), pps()}),
                                          error));
    EXPECT_FALSE(AlphaLayers::fromHeaders(annexB({vps(), sps(104, 72), pps()}), annexB({vps(), sps(104, 72)}), error));
    EXPECT_FALSE(AlphaLayers::fromHeaders(annexB({sps(104, 72), pps()}), annexB({vps(), sps(104, 72), pps()}), error));
    EXPECT_EQ(error, "the alpha layer cannot be joined to the colour");
}

}  // namespace
