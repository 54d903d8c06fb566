// isoSound over hand-built files: the top-level walk, the size limit and the
// track rules.
#include <gtest/gtest.h>

#include <optional>

#include "isobmff/sound_edit.h"
#include "movie_bytes.h"
#include "scratch_files.h"

namespace {

using namespace fixture;

// Keeps three outcomes apart: none when isoSound gives no answer, otherwise its flag. Comparing
// with plain true or false therefore also checks that there was an answer.
std::optional<bool> answerOf(const std::string& path) {
    const auto answer = isoSound(path);
    return answer ? std::optional<bool>(answer->has) : std::nullopt;
}

// Puts an mvhd ahead of the given children, so even a movie without tracks has one box to step
// over.
Bytes moov(std::initializer_list<Bytes> children) { return box("moov", cat({mvhd(), cat(children)})); }

// With default options the track has an edit list and a media header, which makes the expected
// answer true. The rows switch off one part at a time.
const Bytes soundTrack = trak({});
const Bytes videoTrack = trak({.handler = "vide"});

struct SoundCase {
    std::string name;
    Bytes file;
    // None is expected where no sound track can be reached, false where the deciding one lacks a
    // needed box.
    std::optional<bool> expected;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class SoundEditList : public testing::TestWithParam<SoundCase> {};

// Each row gets its own folder, which the ScratchDir destructor removes even when the expectation
// fails.
TEST_P(SoundEditList, Answers) {
    ScratchDir dir;
    const auto path = dir.file("movie.mov");
    writeFile(path, GetParam().file);
    EXPECT_EQ(answerOf(path), GetParam().expected);
}

// A track whose mdia holds the given boxes, with edts first.
Bytes trakWith(const Bytes& beforeMdia, const Bytes& mdiaChildren, const Bytes& afterMdia = {}) {
    // The last argument comes after the mdia, which lets a row add a second mdia and show that the
    // first one decides.
    return box("trak", cat({tkhd(), beforeMdia, box("mdia", mdiaChildren), afterMdia}));
}

// Among siblings of one type the first counts, be it moov, sound track, edts, mdia or hdlr, even
// when a later one would change the answer. A size of 0 runs to the end of the file, so it hides a
// moov behind it but is valid for the moov itself. A size of 1 announces a 64-bit size that
// includes its 16 header bytes, so 15 is refused. A moov claiming 100000 bytes is still read with
// what the file holds.
INSTANTIATE_TEST_SUITE_P(
    Table, SoundEditList,
    testing::Values(
        SoundCase{"SevenBytes", zeros(7), std::nullopt},
        SoundCase{"FirstBoxSizeThree", cat({rawBox(3, "ftyp"), moov({soundTrack})}), std::nullopt},
        SoundCase{"SoundWithEditList", cat({ftyp(), moov({soundTrack}), box("mdat", zeros(10))}), true},
        SoundCase{"MoovFirstInFile", moov({soundTrack}), true},
        SoundCase{"NoEdts", cat({ftyp(), moov({trak({.withEdts = false})})}), false},
        SoundCase{"EdtsWithoutElst", cat({ftyp(), moov({trak({.withElst = false})})}), false},
        SoundCase{"NoMdhd", cat({ftyp(), moov({trak({.withMdhd = false})})}), false},
        SoundCase{"EmptyElstStillCounts", moov({trakWith(box("edts", box("elst")), cat({mdhd(), hdlr("soun")}))}),
                  true},
        SoundCase{"VideoOnly", cat({ftyp(), moov({videoTrack})}), std::nullopt},
        SoundCase{"NoTracks", cat({ftyp(), moov({})}), std::nullopt},
        SoundCase{"VideoThenSound", cat({ftyp(), moov({videoTrack, trak({.withEdts = false})})}), false},
        SoundCase{"VideoWithoutEditsThenSound", cat({ftyp(), moov({trak({.handler = "vide", .withEdts = false}),
                                                                    soundTrack})}),
                  true},
        SoundCase{"FirstSoundTrackDecides", cat({ftyp(), moov({trak({.withElst = false}), soundTrack})}), false},
        SoundCase{"FirstEdtsDecides",
                  moov({trakWith(cat({box("edts"), edts()}), cat({mdhd(), hdlr("soun")}))}), false},
        SoundCase{"FirstMdiaDecides",
                  moov({trakWith(edts(), cat({mdhd(), hdlr("vide")}), box("mdia", cat({mdhd(), hdlr("soun")})))}),
                  std::nullopt},
        SoundCase{"FirstHdlrDecides", moov({trakWith(edts(), cat({mdhd(), hdlr("vide"), hdlr("soun")}))}),
                  std::nullopt},
        SoundCase{"EdtsInsideMdiaDoesNotCount", moov({trakWith({}, cat({edts(), mdhd(), hdlr("soun")}))}), false},
        SoundCase{"MdhdOutsideMdiaDoesNotCount", moov({trakWith(cat({edts(), mdhd()}), hdlr("soun"))}), false},
        SoundCase{"TrackWithoutMdiaPassedOver",
                  moov({box("trak", cat({tkhd(), edts()})), trak({.withEdts = false})}), false},
        // The byte after the short handler box is an "n", so reading one byte too far
        // would see "soun".
        SoundCase{"HdlrPayloadElevenBytes",
                  moov({trakWith(edts(), cat({mdhd(), box("hdlr", cat({u32(0), u32(0), text("sou")})),
                                              rawBox(0x6E000000, "free")}))}),
                  std::nullopt},
        SoundCase{"HdlrPayloadTwelveBytes",
                  moov({trakWith(edts(), cat({mdhd(), box("hdlr", cat({u32(0), u32(0), text("soun")}))}))}), true},
        SoundCase{"TrackInsideAnotherBoxNotFound", moov({box("udta", soundTrack)}), std::nullopt},
        SoundCase{"BrokenTrackSizeEndsTheList", moov({rawBox(5, "trak"), soundTrack}), std::nullopt},
        SoundCase{"BrokenChildShortensTheTrack",
                  moov({trakWith(cat({rawBox(3, "free"), edts()}), cat({mdhd(), hdlr("soun")}))}), std::nullopt},
        SoundCase{"MdatWithLargeSizeSkipped", cat({ftyp(), box64("mdat", zeros(40)), moov({soundTrack})}), true},
        SoundCase{"MoovWithLargeSize", cat({ftyp(), box64("moov", cat({mvhd(), soundTrack}))}), true},
        SoundCase{"MoovSizeZeroRunsToTheEnd", cat({ftyp(), rawBox(0, "moov", cat({mvhd(), soundTrack}))}), true},
        SoundCase{"SizeZeroBeforeMoov", cat({ftyp(), rawBox(0, "free"), moov({soundTrack})}), std::nullopt},
        SoundCase{"LargeSizeBelowSixteen", cat({u32(1), text("mdat"), u64(15), zeros(8), moov({soundTrack})}),
                  std::nullopt},
        SoundCase{"LargeSizeCutOff", cat({ftyp(), u32(1), text("mdat"), zeros(4)}), std::nullopt},
        SoundCase{"LargeSizeBeyondSignedRange", cat({ftyp(), u32(1), text("mdat"), u64(~uint64_t{0}), moov({soundTrack})}),
                  std::nullopt},
        SoundCase{"SizeRunsPastTheFile", cat({rawBox(0xFFFFFFFF, "mdat"), moov({soundTrack})}), std::nullopt},
        SoundCase{"FewerThanEightBytesAfterABox", cat({ftyp(), zeros(7)}), std::nullopt},
        SoundCase{"NoMoov", cat({ftyp(), box("mdat", zeros(30))}), std::nullopt},
        SoundCase{"MoovSizeSeven", cat({ftyp(), rawBox(7, "moov", cat({mvhd(), soundTrack}))}), std::nullopt},
        SoundCase{"EmptyMoov", cat({ftyp(), box("moov")}), std::nullopt},
        SoundCase{"MoovClaimingMoreThanTheFileHolds",
                  cat({ftyp(), rawBox(100000, "moov", cat({mvhd(), soundTrack}))}), true},
        SoundCase{"OnlyTheFirstMoovCounts", cat({moov({videoTrack}), moov({soundTrack})}), std::nullopt},
        SoundCase{"InvalidTypeBytesAreNotMoov",
                  cat({u32(8 + static_cast<uint32_t>(mvhd().size() + soundTrack.size())), Bytes{'m', 'o', 'o', 0xF6},
                       mvhd(), soundTrack}),
                  std::nullopt}),
    [](const testing::TestParamInfo<SoundCase>& p) { return p.param.name; });

// The plain tests share the name of the parameterised class but not its fixture. GoogleTest keeps
// them apart because the table's cases register under Table/SoundEditList.
TEST(SoundEditList, MissingFileOrFolderGivesNoAnswer) {
    ScratchDir dir;
    EXPECT_EQ(answerOf(dir.file("missing.mov")), std::nullopt);
    // Linux lets a folder be opened for reading although it cannot be read as a file, and
    // /dev/null opens and then reads as empty. Both get past a check of the open call alone.
    EXPECT_EQ(answerOf(dir.path()), std::nullopt);
    EXPECT_EQ(answerOf("/dev/null"), std::nullopt);
}

// Nobody opens the other end, so an ordinary blocking open for reading would wait forever: a
// regression here shows as a hang, not as a failed expectation.
TEST(SoundEditList, FifoNeitherBlocksNorAnswers) {
    ScratchDir dir;
    const auto path = dir.file("fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(answerOf(path), std::nullopt);
}

// The movie box sits behind a media data box of 5 GiB, a hole in a sparse file:
// the walk steps over it by its 64-bit size and reads only headers.
TEST(SoundEditList, SkipsHugeMediaDataWithoutReadingIt) {
    ScratchDir dir;
    const auto path = dir.file("big.mov");
    const Bytes head = cat({ftyp(), u32(1), text("mdat"), u64(int64_t{5} << 30)});
    // The 64-bit size counts from the start of the mdat box and includes its header, so the moov
    // begins exactly 5 GiB after the ftyp ends.
    const int64_t moovAt = static_cast<int64_t>(ftyp().size()) + (int64_t{5} << 30);
    const Bytes movie = moov({videoTrack, soundTrack});
    writeSparseFile(path, moovAt + static_cast<int64_t>(movie.size()), {{0, head}, {moovAt, movie}});
    // The counter covers the whole process, so nothing else may read between the two samples;
    // reading the counter file adds a little itself.
    const int64_t before = bytesReadSoFar();
    EXPECT_EQ(answerOf(path), true);
    const int64_t read = bytesReadSoFar() - before;
    // The lower bound shows that the counter works and sees these reads. If it were unavailable,
    // both samples would be -1 and the difference 0.
    EXPECT_GT(read, static_cast<int64_t>(movie.size()) - 1);
    EXPECT_LT(read, 4096);
}

// A movie box of exactly 512 MiB is read whole (the sound track sits at its very
// end, behind a free box); one byte more and there is no answer. Sparse files
// keep this small on disk.
TEST(SoundEditList, MovieBoxLimitIs512MiB) {
    ScratchDir dir;
    const int64_t limit = int64_t{1} << 29;
    for (const int64_t size : {limit, limit + 1}) {
        const auto path = dir.file("limit.mov");
        const Bytes track = trak({});
        // The 8 bytes of the moov header, the free box and the track add up to size. The free
        // box's own header is part of freeSize.
        const int64_t freeSize = size - 8 - static_cast<int64_t>(track.size());
        const Bytes moovHead = cat({u32(static_cast<uint32_t>(size)), text("moov"),
                                    u32(static_cast<uint32_t>(freeSize)), text("free")});
        // An ftyp without payload takes 8 bytes, hence the moov at offset 8 and a file length of 8
        // + size. The track fills the last bytes, so a read that stops early misses it.
        writeSparseFile(path, 8 + size, {{0, box("ftyp")}, {8, moovHead}, {8 + size - static_cast<int64_t>(track.size()), track}});
        // Both rounds reuse one path, and the failure message names the size to tell them apart.
        EXPECT_EQ(answerOf(path), size == limit ? std::optional<bool>(true) : std::nullopt) << size;
    }
}

// A movie box that claims 512 MiB in a small file is read as far as the file goes.
TEST(SoundEditList, ShortMovieBoxAtTheLimitIsReadAsFarAsItGoes) {
    ScratchDir dir;
    const auto path = dir.file("short.mov");
    const Bytes body = cat({mvhd(), soundTrack});
    writeFile(path, cat({ftyp(), rawBox(uint32_t{1} << 29, "moov", body)}));
    EXPECT_EQ(answerOf(path), true);
    // The same small body is refused once the claim is one byte higher: the limit applies to the
    // stated size, not to the bytes available.
    writeFile(path, cat({ftyp(), rawBox((uint32_t{1} << 29) + 1, "moov", body)}));
    EXPECT_EQ(answerOf(path), std::nullopt);
}

TEST(SoundEditList, ClosesTheFileOnEveryPath) {
    ScratchDir dir;
    // The files end the walk at different points: too few bytes for a header, a bad size, an empty
    // moov, no sound track, a full answer, and a size of zero ahead of any moov.
    const std::vector<Bytes> files = {zeros(3), cat({rawBox(3, "ftyp")}), cat({ftyp(), box("moov")}),
                                      moov({videoTrack}), moov({soundTrack}), cat({ftyp(), rawBox(0, "free")})};
    // Listing the descriptors opens one for the listing itself, but it is in both counts and
    // cancels out.
    const size_t before = openDescriptorCount();
    for (size_t i = 0; i < files.size(); ++i) {
        const auto path = dir.file(std::to_string(i) + ".mov");
        writeFile(path, files[i]);
        // The answer is ignored here. Repetition turns a leak on one path into 50 extra
        // descriptors.
        for (int k = 0; k < 50; ++k) isoSound(path);
    }
    // Covers the path where the open itself fails.
    isoSound(dir.file("missing"));
    EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
