// markAlpha over hand-built files: which entries are patched, and that nothing
// but their two depth bytes ever changes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "isobmff/alpha_mark.h"
#include "movie_bytes.h"
#include "scratch_files.h"

namespace {

using namespace fixture;

// Builds movie files byte by byte, runs markAlpha on them in a scratch folder and compares the
// bytes on disk with the ones written. A table case names the entry types to be patched;
// depthFieldsOf turns them into offsets and differences lists the offsets that really changed, so
// an extra write fails as surely as a missing one. The separate tests take missing and
// write-protected files, the size limit and open descriptors. The moov helper puts an mvhd first
// and the children after it, so the last child ends where the movie box ends, which the cases
// about the payload end rely on.
Bytes moov(std::initializer_list<Bytes> children) { return box("moov", cat({mvhd(), cat(children)})); }

// Offsets of the bytes that differ between two files of the same length.
std::vector<size_t> differences(const Bytes& before, const Bytes& after) {
    std::vector<size_t> at;
    // Stops at the shorter length, so a file that grew or shrank would go unnoticed here; the
    // caller asserts equal lengths first.
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (before[i] != after[i]) at.push_back(i);
    return at;
}

// File offsets of the depth fields of every "ap4h"/"ap4x" entry in bytes, found
// by a plain search.
std::vector<size_t> depthFieldsOf(const Bytes& bytes, std::string_view type) {
    std::vector<size_t> at;
    // Here i is the place of the type, four bytes into the entry; starting at 4 keeps i - 4 from
    // wrapping below zero. The depth field lies 82 bytes after the entry's start, so a type found
    // at 104 gives 100 + 82 = 182. The search covers the whole file, not just the movie box.
    for (size_t i = 4; i + 4 <= bytes.size(); ++i)
        if (std::equal(type.begin(), type.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) at.push_back(i - 4 + 82);
    return at;
}

struct MarkCase {
    std::string name;
    Bytes file;
    // The answer tells whether the movie has a marked entry, not whether this call wrote anything:
    // an entry already at depth 32 gives true with no bytes patched.
    bool expected;
    // Name a type once, however many entries have it, because depthFieldsOf finds them all.
    // TwoTracksBothPatched lists "ap4h" once for two entries; listing it twice would expect each
    // offset twice and fail.
    std::vector<std::string> patchedTypes;  // entries whose depth must become 32, in file order
};

// Keeps a failing case readable: GoogleTest prints the name instead of dumping the structure with
// its file bytes.
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class AlphaMark : public testing::TestWithParam<MarkCase> {};

TEST_P(AlphaMark, PatchesOnlyDepthBytes) {
    const auto& c = GetParam();
    ScratchDir dir;
    const auto path = dir.file("movie.mov");
    writeFile(path, c.file);
    EXPECT_EQ(markAlpha(path), c.expected);
    const Bytes after = readFile(path);
    // Must come before the comparison, since differences looks only at the length both files
    // share.
    ASSERT_EQ(after.size(), c.file.size());
    std::vector<size_t> expectedChanges;
    // The depth is a 16-bit big-endian number, so going from 24 (0x0018) to 32 (0x0020) changes
    // only its second byte, hence the + 1.
    for (const auto& type : c.patchedTypes)
        for (size_t depthAt : depthFieldsOf(c.file, type)) expectedChanges.push_back(depthAt + 1);
    // The offsets were gathered type by type, while differences gives them in file order; with
    // several types the two lists could otherwise hold the same offsets in a different order.
    std::sort(expectedChanges.begin(), expectedChanges.end());
    EXPECT_EQ(differences(c.file, after), expectedChanges);
    for (size_t at : expectedChanges) EXPECT_EQ(after[at], 0x20) << at;
    // A second call finds depth 32 wherever it patched and writes nothing.
    EXPECT_EQ(markAlpha(path), c.expected);
    EXPECT_EQ(readFile(path), after);
}

const Bytes stblTail = fullBox("stts", u32(0));

// A depth of 24 is patched only if the entry claims at least 86 bytes and ends within the movie
// box, while a depth of 32 counts even when the claimed size runs past it, as with 1000.
// DepthAbove32 uses 0x0120, whose low byte alone would read as 32, so both bytes must be looked
// at. A top-level box of size 0 reaches the file's end and hides a movie box after it; a size too
// small for its own header stops the search there. A movie box claiming 5000 bytes is still
// scanned as far as the file goes.
INSTANTIATE_TEST_SUITE_P(
    Table, AlphaMark,
    testing::Values(
        MarkCase{"OneEntryDepth24", cat({ftyp(), box("mdat", zeros(20)), moov({videoTrak({videoEntry("ap4h", 24)})})}),
                 true, {"ap4h"}},
        MarkCase{"XqDepth32AlreadyMarked", cat({ftyp(), moov({videoTrak({videoEntry("ap4x", 32)})})}), true, {}},
        MarkCase{"XqDepth24", cat({ftyp(), moov({videoTrak({videoEntry("ap4x", 24)})})}), true, {"ap4x"}},
        MarkCase{"OnlyProRes422", cat({ftyp(), moov({videoTrak({videoEntry("apch", 24)})})}), false, {}},
        MarkCase{"OtherDepth", cat({ftyp(), moov({videoTrak({videoEntry("ap4h", 16)})})}), false, {}},
        MarkCase{"DepthAbove32", cat({ftyp(), moov({videoTrak({videoEntry("ap4h", 0x0120)})})}), false, {}},
        MarkCase{"TwoTracksBothPatched",
                 cat({ftyp(), moov({videoTrak({videoEntry("ap4h", 24)}), videoTrak({videoEntry("ap4h", 24)})})}), true,
                 {"ap4h"}},
        MarkCase{"TwoEntriesInOneDescription",
                 cat({ftyp(), moov({videoTrak({videoEntry("ap4h", 24), videoEntry("ap4x", 24)})})}), true,
                 {"ap4h", "ap4x"}},
        MarkCase{"EntryWithExtensionBoxes",
                 cat({ftyp(), moov({videoTrak({videoEntry("ap4h", 24, 0, 40)})})}), true, {"ap4h"}},
        MarkCase{"EntrySizeEighty-Five", cat({ftyp(), moov({videoTrak({videoEntry("ap4h", 24, 85)})})}), false, {}},
        MarkCase{"EntrySizeEightySix", cat({ftyp(), moov({videoTrak({videoEntry("ap4h", 24, 86, 0)})})}), true,
                 {"ap4h"}},
        // The entry's 95 bytes close the movie box: a size of 96 runs one byte past it.
        MarkCase{"EntryRunningPastThePayload", cat({ftyp(), moov({videoEntry("ap4h", 24, 96, 9)})}), false, {}},
        MarkCase{"EntryEndingAtThePayloadEnd", cat({ftyp(), moov({videoEntry("ap4h", 24, 95, 9)})}), true, {"ap4h"}},
        MarkCase{"EntryRunningPastThePayloadDepth32", cat({ftyp(), moov({videoEntry("ap4h", 32, 1000, 9)})}), true,
                 {}},
        MarkCase{"EntryPastTheEndButAnotherQualifies",
                 cat({ftyp(), moov({videoTrak({videoEntry("ap4x", 24)}), videoEntry("ap4h", 24, 1000, 9)})}), true,
                 {"ap4x"}},
        // i + 88 must not exceed the payload length: an 86-byte entry closing the
        // movie box is too near its end, two bytes more and it is examined.
        MarkCase{"TooNearThePayloadEnd", cat({ftyp(), moov({videoEntry("ap4h", 24)})}), false, {}},
        MarkCase{"JustFarEnoughFromThePayloadEnd", cat({ftyp(), moov({videoEntry("ap4h", 24), zeros(2)})}), true,
                 {"ap4h"}},
        MarkCase{"JustTooNearDepth32", cat({ftyp(), moov({videoEntry("ap4h", 32), zeros(1)})}), false, {}},
        // Byte by byte: an entry-like run anywhere in the movie box counts.
        MarkCase{"EntryOutsideAnySampleDescription", cat({ftyp(), moov({box("udta", videoEntry("ap4h", 24, 0, 4))})}),
                 true, {"ap4h"}},
        MarkCase{"MisalignedBoxesDoNotMatter",
                 cat({ftyp(), moov({rawBox(3, "junk"), videoEntry("ap4h", 24, 0, 4)})}), true, {"ap4h"}},
        MarkCase{"EntryInMediaDataIgnored", cat({ftyp(), box("mdat", videoEntry("ap4h", 24, 0, 4)), moov({})}), false,
                 {}},
        MarkCase{"MoovAfterLargeSizeMediaData",
                 cat({ftyp(), box64("mdat", zeros(100)), moov({videoTrak({videoEntry("ap4h", 24)})})}), true,
                 {"ap4h"}},
        MarkCase{"MoovWithLargeSize", cat({ftyp(), box64("moov", videoTrak({videoEntry("ap4h", 24)}))}), true,
                 {"ap4h"}},
        MarkCase{"MoovSizeZero", cat({ftyp(), rawBox(0, "moov", videoTrak({videoEntry("ap4h", 24)}))}), true,
                 {"ap4h"}},
        MarkCase{"MoovClaimingMoreThanTheFile", cat({ftyp(), rawBox(5000, "moov", videoTrak({videoEntry("ap4h", 24)}))}),
                 true, {"ap4h"}},
        MarkCase{"NoMoov", cat({ftyp(), box("free", videoEntry("ap4h", 24, 0, 4))}), false, {}},
        MarkCase{"SizeZeroBeforeMoov", cat({ftyp(), rawBox(0, "free"), moov({videoTrak({videoEntry("ap4h", 24)})})}),
                 false, {}},
        MarkCase{"MalformedTopLevelSize", cat({rawBox(4, "ftyp"), moov({videoTrak({videoEntry("ap4h", 24)})})}), false,
                 {}},
        MarkCase{"LargeSizeBelowSixteen",
                 cat({u32(1), text("mdat"), u64(8), moov({videoTrak({videoEntry("ap4h", 24)})})}), false, {}},
        MarkCase{"SevenBytes", zeros(7), false, {}},
        MarkCase{"EmptyMoov", cat({ftyp(), box("moov")}), false, {}}),
    [](const testing::TestParamInfo<MarkCase>& p) {
        std::string name = p.param.name;
        // GoogleTest allows only letters, digits and underscores in a parameter name, so
        // "EntrySizeEighty-Five" is registered as "EntrySizeEightyFive". The erase works on a copy
        // because the parameter is const.
        std::erase(name, '-');
        return name;
    });

TEST(AlphaMarkFiles, MissingFileIsNotCreated) {
    ScratchDir dir;
    const auto path = dir.file("missing.mov");
    EXPECT_FALSE(markAlpha(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    // A folder is a path that exists but holds no movie bytes; it gives false like a missing file.
    EXPECT_FALSE(markAlpha(dir.path()));
}

TEST(AlphaMarkFiles, FileThatCannotBeOpenedForWriting) {
    ScratchDir dir{ScratchDir::OnDisk{}};
    const auto path = dir.file("locked.mov");
    const Bytes file = cat({ftyp(), moov({videoTrak({videoEntry("ap4h", 24)})})});
    writeFile(path, file);
    // Read-only for everyone, the owner included, which is enough to stop an ordinary user from
    // opening the file for writing.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // The superuser writes through permissions; an immutable file stops it too.
    const bool immutable = ::geteuid() == 0 && runShell("chattr +i '" + path + "'").status == 0;
    // If the file can still be written and the immutable flag could not be set, the test has
    // nothing to check. Nothing needs undoing on this way out, because the flag is known to be
    // off.
    if (::access(path.c_str(), W_OK) == 0 && !immutable) GTEST_SKIP() << "no way to make a file unwritable here";
    EXPECT_FALSE(markAlpha(path));
    // An immutable file cannot be deleted, even by the superuser, so the flag has to come off
    // before the scratch folder can be removed. Keep assertions that return early out of the lines
    // between setting and clearing it.
    if (immutable) runShell("chattr -i '" + path + "'");
    EXPECT_EQ(readFile(path), file);
}

// The movie box is scanned whole up to 268,435,455 bytes: an entry at its very end
// is patched. One byte more and nothing is written. Sparse files keep this small.
TEST(AlphaMarkFiles, MovieBoxLimit) {
    ScratchDir dir;
    const int64_t limit = 0xFFFFFFF;
    // The entry is 86 bytes long; the two zeros make 88, the least distance from the payload end
    // at which an entry is examined.
    const Bytes entry = cat({videoEntry("ap4h", 24), zeros(2)});
    for (const int64_t size : {limit, limit + 1}) {
        const auto path = dir.file("limit.mov");
        // The movie box starts at 8, after an empty ftyp, and size counts its header, so the file
        // is 8 + size bytes long. For the limit that is 268,435,463, which puts the entry at
        // 268,435,375 and its last padding byte at the end of the file.
        const int64_t entryAt = 8 + size - static_cast<int64_t>(entry.size());
        writeSparseFile(path, 8 + size, {{0, box("ftyp")}, {8, cat({u32(static_cast<uint32_t>(size)), text("moov")})},
                                         {entryAt, entry}});
        EXPECT_EQ(markAlpha(path), size == limit) << size;
        // 0x20 is the patched depth of 32, 0x18 the untouched 24.
        const Bytes depth = size == limit ? Bytes{0x00, 0x20} : Bytes{0x00, 0x18};
        EXPECT_EQ(readAt(path, entryAt + 82, 2), depth) << size;
        EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(8 + size));
    }
}

TEST(AlphaMarkFiles, ClosesTheFileOnEveryPath) {
    ScratchDir dir;
    // One file for each way out: too short for a box header, a broken top-level size, a movie box
    // with nothing in it, a movie without a matching entry, and one that gets patched.
    const std::vector<Bytes> files = {zeros(3), cat({rawBox(3, "ftyp")}), cat({ftyp(), box("moov")}),
                                      moov({videoTrak({videoEntry("apcn", 24)})}),
                                      moov({videoTrak({videoEntry("ap4h", 24)})})};
    const size_t before = openDescriptorCount();
    for (size_t i = 0; i < files.size(); ++i) {
        const auto path = dir.file(std::to_string(i) + ".mov");
        writeFile(path, files[i]);
        // Repeating the call makes a leak of one descriptor per call stand out as fifty. For the
        // last file the first call patches and the other 49 find depth 32, so both ways are
        // covered.
        for (int k = 0; k < 50; ++k) markAlpha(path);
    }
    markAlpha(dir.file("missing"));
    EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
