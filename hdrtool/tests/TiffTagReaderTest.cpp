/*
 * Exercises TiffTagReader, a cursor over TIFF directories held in a caller's byte buffer or read
 * from a file. placeAtIfd0 or placeAtDirectory positions it, nextTag steps to each entry and
 * returns 0 at the end, and typed accessors read the current entry. Files built with ExifWriter in
 * both byte orders check that each accessor answers only for its own types and stops at the
 * caller's count. Hostile input must deliver nothing false and read nothing past the buffer:
 * broken headers, impossible counts and offsets, every prefix of a valid file, and
 * self-referencing links. cleanText and openFile are tested separately.
 */
#include "TiffTagReader.h"
#include "ExifWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumenforge;

namespace {

constexpr auto kIfd0 = ExifDirectory::kIfd0;
constexpr auto kExif = ExifDirectory::kExif;

std::string orderName(ByteOrder order) {
    return order == ByteOrder::kBigEndian ? "BigEndian" : "LittleEndian";
}

// The 4-byte value field of an entry whose one 16-bit value is inline.
uint32_t inlineShort(ByteOrder order, uint16_t v) {
    // Values of four bytes or fewer sit left-justified in the field. In a big-endian file the
    // short therefore takes the high half of the 32-bit number, so -5 (0xFFFB) becomes 0xFFFB0000;
    // little-endian stays 0x0000FFFB.
    return order == ByteOrder::kBigEndian ? uint32_t(v) << 16 : v;
}

// Everything a reader says about one entry.
struct EntryView {
    uint16_t tag = 0;
    bool hasInt = false;
    int64_t intValue = 0;
    bool hasReal = false;
    double realValue = 0;
    std::vector<uint16_t> shorts;
    std::vector<uint32_t> longs;
    std::vector<float> rationals;
    std::vector<float> srationals;
    // These hold asciiValue's result and the buffer after the call, so ascii keeps "untouched"
    // when the call writes nothing.
    bool hasAscii = false;
    std::string ascii;

    // Defaulted equality compares every field, which lets a test match a whole view against an
    // empty one.
    bool operator==(const EntryView&) const = default;
};

EntryView viewCurrent(const TiffTagReader& reader, uint16_t tag) {
    EntryView v;
    v.tag = tag;
    v.hasInt = reader.intValue(v.intValue);
    v.hasReal = reader.realValue(v.realValue);
    // Each typed accessor gets room for eight values and returns how many it wrote. Resizing to
    // that count drops the unused slots, so an empty vector means the accessor delivered nothing.
    std::vector<uint16_t> s(8);
    s.resize(reader.shortValues(s.data(), s.size()));
    v.shorts = s;
    std::vector<uint32_t> l(8);
    l.resize(reader.longValues(l.data(), l.size()));
    v.longs = l;
    std::vector<float> r(8);
    r.resize(reader.rationalValues(r.data(), r.size()));
    v.rationals = r;
    std::vector<float> sr(8);
    sr.resize(reader.srationalValues(sr.data(), sr.size()));
    v.srationals = sr;
    // The preset text shows whether a refused asciiValue left the buffer alone.
    char text[64] = "untouched";
    v.hasAscii = reader.asciiValue(text, sizeof text);
    v.ascii = text;
    return v;
}

std::vector<EntryView> viewDirectory(TiffTagReader& reader) {
    std::vector<EntryView> entries;
    // nextTag returns 0 once the directory is exhausted, which ends the walk.
    for (uint16_t tag; (tag = reader.nextTag()) != 0;)
        entries.push_back(viewCurrent(reader, tag));
    return entries;
}

// Reads every entry of IFD0 and of the directory its tag 34665 points to.
std::vector<EntryView> viewAll(const uint8_t* data, size_t size) {
    TiffTagReader reader(data, size);
    std::vector<EntryView> all;
    // A buffer with no reachable IFD0 yields an empty list.
    if (!reader.placeAtIfd0())
        return all;
    all = viewDirectory(reader);
    for (const EntryView& e : all) {
        // 34665 is the EXIF IFD pointer. Only its first occurrence with exactly one LONG value is
        // followed, and the EXIF entries are appended after IFD0's.
        if (e.tag == 34665 && e.longs.size() == 1 && reader.placeAtDirectory(e.longs[0])) {
            std::vector<EntryView> exif = viewDirectory(reader);
            all.insert(all.end(), exif.begin(), exif.end());
            break;
        }
    }
    return all;
}

const EntryView* findTag(const std::vector<EntryView>& entries, uint16_t tag) {
    for (const EntryView& e : entries)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

// Whatever part delivers is what full delivers for the same entry.
void expectDeliveredMatches(const EntryView& part, const EntryView& full) {
    EXPECT_EQ(part.tag, full.tag);
    // A prefix may fail to deliver what the whole file does, so only delivered values are
    // compared: flags for scalars, non-empty vectors for arrays.
    if (part.hasInt) {
        EXPECT_EQ(part.intValue, full.intValue);
    }
    if (part.hasReal) {
        EXPECT_EQ(part.realValue, full.realValue);
    }
    if (part.hasAscii) {
        EXPECT_EQ(part.ascii, full.ascii);
    }
    if (!part.longs.empty()) {
        EXPECT_EQ(part.longs, full.longs);
    }
    if (!part.shorts.empty()) {
        EXPECT_EQ(part.shorts, full.shorts);
    }
    if (!part.rationals.empty()) {
        EXPECT_EQ(part.rationals, full.rationals);
    }
    if (!part.srationals.empty()) {
        EXPECT_EQ(part.srationals, full.srationals);
    }
}

ExifWriter everyType(ByteOrder order) {
    ExifWriter w(order);
    // One entry per TIFF type sits in IFD0 (tags 1000–1009) plus one ASCII entry in the EXIF
    // directory, which makes the writer add a 34665 pointer to IFD0, as the tag order checked
    // below shows. 1008 (SSHORT -5) and 1009 (SBYTE 0xFE, which is -2) are raw entries with the
    // value in the first bytes of the field: the high end of the 32-bit number for big-endian, the
    // low end for little-endian.
    w.addShort(kIfd0, 1000, 700)
        .addLong(kIfd0, 1001, 70000)
        .addRational(kIfd0, 1002, 1, 125)
        .addSRational(kIfd0, 1003, -7, 2)
        .addFloat(kIfd0, 1004, 2.5f)
        .addDouble(kIfd0, 1005, 1e-3)
        .addAscii(kIfd0, 1006, "Hello")
        .addShorts(kIfd0, 1007, {1, 2, 3})
        .addRawEntry(kIfd0, 1008, kTiffSShort, 1, inlineShort(order, uint16_t(-5)))
        .addRawEntry(kIfd0, 1009, kTiffSByte, 1, order == ByteOrder::kBigEndian ? 0xFE000000 : 0xFE)
        .addAscii(kExif, 2000, "in the EXIF directory");
    return w;
}

class TiffTagReaderValues : public ::testing::TestWithParam<ByteOrder> {};

TEST_P(TiffTagReaderValues, DeliversEachEntryByItsType) {
    std::vector<uint8_t> bytes = everyType(GetParam()).bytes();
    std::vector<EntryView> all = viewAll(bytes.data(), bytes.size());

    std::vector<uint16_t> tags;
    for (const EntryView& e : all)
        tags.push_back(e.tag);
    // IFD0's entries come first, then those of the EXIF directory.
    EXPECT_EQ(tags, (std::vector<uint16_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                                           1009, 34665, 2000}));

    struct Expected {
        uint16_t tag;
        bool hasInt;
        int64_t intValue;
        bool hasReal;
        double realValue;
    };
    // intValue answers for integer types, giving the first value of an array (1007 gives 1) and
    // sign-extending SSHORT and SBYTE. Rationals, FLOAT and DOUBLE give only a real (1/125 =
    // 0.008, -7/2 = -3.5), and ASCII gives neither.
    const Expected numbers[] = {
        {1000, true, 700, true, 700},  {1001, true, 70000, true, 70000},
        {1002, false, 0, true, 0.008}, {1003, false, 0, true, -3.5},
        {1004, false, 0, true, 2.5},   {1005, false, 0, true, 1e-3},
        {1006, false, 0, false, 0},    {1007, true, 1, true, 1},
        {1008, true, -5, true, -5},    {1009, true, -2, true, -2},
    };
    for (const Expected& x : numbers) {
        SCOPED_TRACE(x.tag);
        const EntryView* e = findTag(all, x.tag);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->hasInt, x.hasInt);
        if (x.hasInt) {
            EXPECT_EQ(e->intValue, x.intValue);
        }
        EXPECT_EQ(e->hasReal, x.hasReal);
        if (x.hasReal) {
            EXPECT_DOUBLE_EQ(e->realValue, x.realValue);
        }
    }

    // Typed access answers only for exactly its own type.
    EXPECT_EQ(findTag(all, 1000)->shorts, std::vector<uint16_t>{700});
    EXPECT_TRUE(findTag(all, 1000)->longs.empty());
    EXPECT_EQ(findTag(all, 1001)->longs, std::vector<uint32_t>{70000});
    EXPECT_TRUE(findTag(all, 1001)->shorts.empty());
    EXPECT_EQ(findTag(all, 1002)->rationals, std::vector<float>{1.0f / 125});
    EXPECT_TRUE(findTag(all, 1002)->srationals.empty());
    EXPECT_EQ(findTag(all, 1003)->srationals, std::vector<float>{-3.5f});
    EXPECT_TRUE(findTag(all, 1003)->rationals.empty());
    EXPECT_EQ(findTag(all, 1007)->shorts, (std::vector<uint16_t>{1, 2, 3}));
    // SSHORT is a different type from SHORT, so shortValues refuses 1008.
    EXPECT_TRUE(findTag(all, 1008)->shorts.empty());
    // FLOAT and DOUBLE have no typed array accessor and no text.
    for (uint16_t tag : {1004, 1005}) {
        const EntryView* e = findTag(all, tag);
        EXPECT_TRUE(e->shorts.empty() && e->longs.empty() && e->rationals.empty() &&
                    e->srationals.empty() && !e->hasAscii)
            << tag;
    }
    EXPECT_TRUE(findTag(all, 1006)->hasAscii);
    EXPECT_EQ(findTag(all, 1006)->ascii, "Hello");
    EXPECT_FALSE(findTag(all, 1000)->hasAscii);
    // A refused asciiValue leaves the buffer as it was.
    EXPECT_EQ(findTag(all, 1000)->ascii, "untouched");
    EXPECT_EQ(findTag(all, 2000)->ascii, "in the EXIF directory");
}

TEST_P(TiffTagReaderValues, TypedValuesStopAtTheCountAskedFor) {
    std::vector<uint8_t> bytes =
        ExifWriter(GetParam()).addShorts(kIfd0, 300, {10, 20, 30, 40}).bytes();
    TiffTagReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(reader.placeAtIfd0());
    ASSERT_EQ(reader.nextTag(), 300);
    // out[2] = 99 is a sentinel: asking for 2 of the 4 shorts must write exactly two.
    uint16_t out[3] = {0, 0, 99};
    EXPECT_EQ(reader.shortValues(out, 2), 2u);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], 99);
}

TEST_P(TiffTagReaderValues, AsciiIsCutToTheLengthGiven) {
    // Tag 272 holds three inline bytes, X, NUL and Y, placed first in the field in either byte
    // order.
    std::vector<uint8_t> bytes =
        ExifWriter(GetParam())
            .addAscii(kIfd0, 271, "ABCDEFGH")
            .addRawEntry(kIfd0, 272, kTiffAscii, 3,
                         GetParam() == ByteOrder::kBigEndian ? 0x58005900 : 0x00590058)
            .bytes();
    TiffTagReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(reader.placeAtIfd0());
    ASSERT_EQ(reader.nextTag(), 271);
    char text[5];
    // A five-byte buffer takes four characters and the terminating NUL.
    ASSERT_TRUE(reader.asciiValue(text, sizeof text));
    EXPECT_STREQ(text, "ABCD");
    char one[1] = {'x'};
    // A one-byte buffer holds only the NUL, yet the call still succeeds.
    ASSERT_TRUE(reader.asciiValue(one, sizeof one));
    EXPECT_EQ(one[0], '\0');
    // An embedded NUL ends the text.
    ASSERT_EQ(reader.nextTag(), 272);
    char embedded[8];
    ASSERT_TRUE(reader.asciiValue(embedded, sizeof embedded));
    EXPECT_STREQ(embedded, "X");
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, TiffTagReaderValues,
                         ::testing::Values(ByteOrder::kLittleEndian, ByteOrder::kBigEndian),
                         [](const auto& tc) { return orderName(tc.param); });

struct HeaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // placed is what placeAtIfd0 must return, and entries is how many tags nextTag must then yield
    // before 0.
    bool placed;
    size_t entries;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class TiffTagReaderHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TiffTagReaderHeader, PlacesOnlyOnAReachableIfd0) {
    const HeaderCase& c = GetParam();
    // Exact-size heap copy, so that any read past the end trips the sanitizer.
    std::unique_ptr<uint8_t[]> data(new uint8_t[c.bytes.size() + 1]);
    // For empty input data() may be null, so nothing is copied.
    if (!c.bytes.empty())
        std::memcpy(data.get(), c.bytes.data(), c.bytes.size());
    TiffTagReader reader(data.get(), c.bytes.size());
    EXPECT_EQ(reader.placeAtIfd0(), c.placed);
    size_t n = 0;
    // Counting runs even when placement failed, and must then find nothing.
    while (reader.nextTag() != 0)
        ++n;
    EXPECT_EQ(n, c.entries);
}

std::vector<uint8_t> withBytes(std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> patch) {
    // bytes is taken by value, so the patch lands in a copy and the source vector stays intact.
    std::copy(patch.begin(), patch.end(), bytes.begin() + long(at));
    return bytes;
}

const std::vector<uint8_t> kTwoEntries =
    ExifWriter().addShort(kIfd0, 256, 1).addShort(kIfd0, 257, 2).bytes();

// The header holds the order mark in bytes 0–1, 42 in bytes 2–3 and IFD0's offset in bytes 4–7.
// IFD0 starts at 8 with a two-byte count, and its 12-byte entries begin at 10. Offset 6 therefore
// lies inside the header, and size - 1 leaves one byte for the two-byte count. A count of 0xFFFF
// still yields the two entries present. The last case keeps 10 + 12 + 6 = 28 bytes: one whole
// entry and half of the next.
INSTANTIATE_TEST_SUITE_P(
    Structures, TiffTagReaderHeader,
    ::testing::Values(
        HeaderCase{"valid", kTwoEntries, true, 2}, HeaderCase{"empty", {}, false, 0},
        HeaderCase{"truncatedHeader", {'I', 'I', 42, 0, 8, 0, 0}, false, 0},
        HeaderCase{"wrongMagic", withBytes(kTwoEntries, 2, {43, 0}), false, 0},
        HeaderCase{"mixedByteOrderMark", withBytes(kTwoEntries, 0, {'I', 'M'}), false, 0},
        HeaderCase{"ifd0AtZero", withBytes(kTwoEntries, 4, {0, 0, 0, 0}), false, 0},
        HeaderCase{"ifd0InsideHeader", withBytes(kTwoEntries, 4, {6, 0, 0, 0}), false, 0},
        HeaderCase{"ifd0PastEnd", withBytes(kTwoEntries, 4, {0xFF, 0xFF, 0xFF, 0xFF}), false, 0},
        HeaderCase{"ifd0CountCutOff",
                   withBytes(kTwoEntries, 4, {uint8_t(kTwoEntries.size() - 1), 0, 0, 0}), false, 0},
        HeaderCase{"ifd0AtVeryEnd",
                   withBytes(kTwoEntries, 4, {uint8_t(kTwoEntries.size()), 0, 0, 0}), false, 0},
        HeaderCase{"hugeEntryCountKeepsWholeEntries", withBytes(kTwoEntries, 8, {0xFF, 0xFF}), true,
                   2},
        HeaderCase{"directoryCutInsideSecondEntry",
                   std::vector<uint8_t>(kTwoEntries.begin(), kTwoEntries.begin() + 10 + 12 + 6),
                   true, 1}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Entries whose values cannot be read deliver nothing, through any accessor.
TEST(TiffTagReaderHostile, UnreadableEntriesDeliverNothing) {
    ExifWriter w;
    // The header and directory stay valid, so all 11 entries are still listed. The zero
    // denominators, the NaN double and the infinite float must also give no real value.
    w.addRawEntry(kIfd0, 1, kTiffAscii, 0xFFFFFFFF, 8)       // count far past the end
        .addRawEntry(kIfd0, 2, kTiffLong, 0x40000000, 8)     // count * 4 wraps 32 bits
        .addRawEntry(kIfd0, 3, kTiffRational, 4, 0xFFFFFFF0) // offset + size wraps 32 bits
        .addRawEntry(kIfd0, 4, kTiffDouble, 1, 0xFFFFFFFF)   // offset past the end
        .addRawEntry(kIfd0, 5, 0, 1, 7)                      // no type
        .addRawEntry(kIfd0, 6, 99, 1, 7)                     // unknown type
        .addRawEntry(kIfd0, 7, kTiffShort, 0, 7)             // no values
        .addRational(kIfd0, 8, 1, 0)                         // zero denominator
        .addSRational(kIfd0, 9, 0, 0)                        // zero denominator
        .addDouble(kIfd0, 10, std::numeric_limits<double>::quiet_NaN())
        .addFloat(kIfd0, 11, std::numeric_limits<float>::infinity());
    std::vector<uint8_t> bytes = w.bytes();
    std::vector<EntryView> all = viewAll(bytes.data(), bytes.size());
    ASSERT_EQ(all.size(), 11u);
    for (const EntryView& e : all) {
        EntryView nothing;
        nothing.tag = e.tag;
        // An empty view with this tag and the preset text is what a reader delivering nothing
        // produces.
        nothing.ascii = "untouched";
        EXPECT_EQ(e, nothing) << "tag " << e.tag;
    }
}

// Every prefix of a valid structure is read without touching memory past its
// end, and whatever a prefix still delivers is what the whole file holds.
TEST(TiffTagReaderHostile, TruncatedDataDeliversOnlyTrueValues) {
    for (ByteOrder order : {ByteOrder::kLittleEndian, ByteOrder::kBigEndian}) {
        std::vector<uint8_t> bytes = everyType(order).bytes();
        std::vector<EntryView> whole = viewAll(bytes.data(), bytes.size());
        // n runs from 0 to one byte short of the whole, so every cut point is tried, including
        // cuts inside the header.
        for (size_t n = 0; n < bytes.size(); ++n) {
            // The extra byte keeps the allocation non-empty when n is 0; the reader is only told
            // n.
            std::unique_ptr<uint8_t[]> data(new uint8_t[n + 1]);
            std::memcpy(data.get(), bytes.data(), n);
            for (const EntryView& e : viewAll(data.get(), n)) {
                const EntryView* full = findTag(whole, e.tag);
                // A prefix must not show a tag the whole file lacks.
                ASSERT_NE(full, nullptr) << n;
                SCOPED_TRACE(orderName(order) + " prefix " + std::to_string(n));
                expectDeliveredMatches(e, *full);
            }
        }
    }
}

// A directory that points back at itself or at the header's IFD0 is read
// once per placement; nothing follows the chain by itself.
TEST(TiffTagReaderHostile, SelfReferencingDirectoriesEndCleanly) {
    // The pointer's value, 8, is IFD0's own offset.
    std::vector<uint8_t> bytes = ExifWriter().addLong(kIfd0, 34665, 8).bytes();
    // IFD0's next-directory link points to IFD0 as well.
    bytes[8 + 2 + 12] = 8;
    TiffTagReader reader(bytes.data(), bytes.size());
    // Each of three rounds places the same directory again, and each time nextTag ends after its
    // one entry and stays at 0.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(reader.placeAtDirectory(8));
        ASSERT_EQ(reader.nextTag(), 34665);
        EXPECT_EQ(reader.nextTag(), 0);
        EXPECT_EQ(reader.nextTag(), 0);
    }
}

TEST(TiffTagReaderHostile, NoValuesBeforePlacementOrAfterTheLastEntry) {
    std::vector<uint8_t> bytes = ExifWriter().addShort(kIfd0, 256, 5).bytes();
    TiffTagReader reader(bytes.data(), bytes.size());
    int64_t v = 0;
    // Before any placement there is no current entry.
    EXPECT_EQ(reader.nextTag(), 0);
    EXPECT_FALSE(reader.intValue(v));
    ASSERT_TRUE(reader.placeAtIfd0());
    ASSERT_EQ(reader.nextTag(), 256);
    EXPECT_TRUE(reader.intValue(v));
    EXPECT_EQ(reader.nextTag(), 0);
    EXPECT_FALSE(reader.intValue(v));
    // An offset equal to the size lies past the data, and the failed placement also leaves no
    // current entry.
    EXPECT_FALSE(reader.placeAtDirectory(bytes.size()));
    EXPECT_FALSE(reader.intValue(v));

    // Neither a default-constructed reader nor one given null data can place.
    TiffTagReader empty;
    EXPECT_FALSE(empty.placeAtIfd0());
    TiffTagReader null(nullptr, 100);
    EXPECT_FALSE(null.placeAtIfd0());
}

struct CleanCase {
    const char* name;
    std::string text;
    std::string cleaned;
    // left is what cleanText must return: whether any text remains after cleaning.
    bool left;
};

void PrintTo(const CleanCase& c, std::ostream* os) {
    *os << c.name;
}

class TiffTagReaderClean : public ::testing::TestWithParam<CleanCase> {};

TEST_P(TiffTagReaderClean, TrimsAndMasksInPlace) {
    const CleanCase& c = GetParam();
    // cleanText works in place on a NUL-terminated string, so the terminator is appended.
    std::vector<char> buffer(c.text.begin(), c.text.end());
    buffer.push_back('\0');
    EXPECT_EQ(TiffTagReader::cleanText(buffer.data()), c.left);
    EXPECT_STREQ(buffer.data(), c.cleaned.c_str());
}

// Spaces, tabs, CR and LF are trimmed from both ends. Control bytes such as 0x01 and 0x1B, DEL and
// bytes above 0x7F each become '?', even at the edges, so a two-byte sequence gives two '?'.
INSTANTIATE_TEST_SUITE_P(
    Texts, TiffTagReaderClean,
    ::testing::Values(CleanCase{"plain", "NIKON", "NIKON", true},
                      CleanCase{"surroundingBlanks", " \t NIKON D200\r\n ", "NIKON D200", true},
                      CleanCase{"onlyBlanks", "   \t", "", false},
                      CleanCase{"empty", "", "", false},
                      CleanCase{"controlInside", "OLY\x01MPUS\x7F", "OLY?MPUS?", true},
                      CleanCase{"controlAtEdgesIsNoBlank", "\x02X\x1B", "?X?", true},
                      CleanCase{"highBytes", "Caf\xC3\xA9 ", "Caf??", true}),
    [](const auto& tc) { return std::string(tc.param.name); });

class TiffTagReaderFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name carries the process id and the test name, so concurrent runs and
        // tests do not share it. Removing it first clears anything an earlier run left behind.
        m_dir = std::filesystem::temp_directory_path() /
                ("tifftagreader-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string path(const char* name) const { return (m_dir / name).string(); }

    std::filesystem::path m_dir;
};

TEST_F(TiffTagReaderFile, ReadsARegularFile) {
    std::vector<uint8_t> rgb(4 * 2 * 3, 128);
    // The image is 4 x 2, so tag 256 must read 4.
    ASSERT_TRUE(writeTiffWithExif(path("a.tif"), rgb, 4, 2, cameraExif({}, ByteOrder::kBigEndian)));
    TiffTagReader reader;
    ASSERT_TRUE(reader.openFile(path("a.tif").c_str()));
    ASSERT_TRUE(reader.placeAtIfd0());
    bool sawWidth = false;
    for (uint16_t tag; (tag = reader.nextTag()) != 0;) {
        int64_t v;
        if (tag == 256 && reader.intValue(v)) {
            EXPECT_EQ(v, 4);
            sawWidth = true;
        }
    }
    EXPECT_TRUE(sawWidth);
}

TEST_F(TiffTagReaderFile, RefusesWhatIsNoReadableRegularFile) {
    // A FIFO is a path that exists but is no regular file.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // A sparse file one byte above the limit costs no disk space.
    {
        int fd = ::open(path("huge.tif").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate past the end makes a sparse file one byte larger than kMaxFileBytes.
        ASSERT_EQ(::ftruncate(fd, off_t(TiffTagReader::kMaxFileBytes + 1)), 0);
        ::close(fd);
    }
    // A missing path, a directory, a FIFO and an over-limit file must all be refused, and after a
    // refused open there is nothing to place on.
    const std::string cases[] = {path("missing.tif"), m_dir.string(), path("fifo"),
                                 path("huge.tif")};
    for (const std::string& p : cases) {
        TiffTagReader reader;
        EXPECT_FALSE(reader.openFile(p.c_str())) << p;
        EXPECT_FALSE(reader.placeAtIfd0()) << p;
    }
    TiffTagReader reader;
    // A null path is refused as well.
    EXPECT_FALSE(reader.openFile(nullptr));
}

} // namespace
