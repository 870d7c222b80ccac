// The EXIF Orientation reader on byte-built files: both byte orders, every
// value, where the entry lies in IFD0, the bounds of IFD0 inside the segment,
// the malformed shapes and the files that end too early.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../exif/orientation.h"
#include "jpeg_builder.h"

namespace {

const int32_t NOT_CHECKED = -1;

struct ReaderCase {
    std::string name;
    Bytes bytes;
    int result;
    int32_t valueOffset;  // file offset of the value's byte, or NOT_CHECKED
};

const char* OrderName(bool bigEndian)
{
    return bigEndian ? "MM" : "II";
}

// IFD0 holding one Orientation entry with `value`, laid out as cameras do.
ExifLayout WithOrientation(bool bigEndian, uint16_t value = 6)
{
    ExifLayout layout;
    layout.bigEndian = bigEndian;
    layout.ifd0 = {ShortEntry(bigEndian, TAG_ORIENTATION, value)};
    return layout;
}

IfdEntry Make(bool bigEndian)
{
    return ShortEntry(bigEndian, TAG_MAKE, 0x4321);
}

IfdEntry Model(bool bigEndian)
{
    return ShortEntry(bigEndian, TAG_MODEL, 0x1234);
}

// Writes each case to the same file name, reads it and checks the result
// and, where given, OrientationValueOffset. The offset is reset to a value no
// file gives, so that a stale one from the case before does not pass.
void ExpectReads(const std::vector<ReaderCase>& cases)
{
    ScopedTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Join("case.jpg");
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(path, c.bytes));
        OrientationValueOffset = -12345;
        EXPECT_EQ(ReadOrientation(path.c_str()), c.result);
        if (c.valueOffset != NOT_CHECKED) {
            EXPECT_EQ(OrientationValueOffset, c.valueOffset);
            // The rotated copy is patched at this offset: it must hold the value.
            ASSERT_LT(static_cast<size_t>(c.valueOffset), c.bytes.size());
            EXPECT_EQ(c.bytes[static_cast<size_t>(c.valueOffset)], c.result);
        }
    }
}

TEST(ReadOrientation, ValueByByteOrderAndPlaceInIfd0)
{
    struct Place {
        const char* name;
        size_t ifd0Gap;         // zero bytes between the TIFF header and IFD0
        size_t index;           // the Orientation entry's place among IFD0's entries
        int32_t littleEndianOffset;
        int32_t bigEndianOffset;
    };
    const Place places[] = {
        {"first entry, IFD0 at 8", 0, 0, 30, 31},
        {"third entry, IFD0 at 8", 0, 2, 54, 55},
        {"first entry, IFD0 at 28", 20, 0, 50, 51},
    };
    const uint16_t values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255};

    std::vector<ReaderCase> cases;
    for (bool big : {false, true}) {
        for (const Place& place : places) {
            for (uint16_t value : values) {
                ExifLayout layout;
                layout.bigEndian = big;
                layout.ifd0Gap = place.ifd0Gap;
                layout.ifd0 = {Make(big), Model(big)};
                layout.ifd0.insert(layout.ifd0.begin() + static_cast<std::ptrdiff_t>(place.index),
                                   ShortEntry(big, TAG_ORIENTATION, value));
                const int result = value <= 8 ? static_cast<int>(value) : static_cast<int>(ORIENTATION_OUT_OF_RANGE);
                // The offset matters only to the values that are rotated.
                const int32_t offset = value < 2 || value > 8 ? NOT_CHECKED
                                       : big                  ? place.bigEndianOffset
                                                              : place.littleEndianOffset;
                cases.push_back({std::string(OrderName(big)) + ", " + place.name + ", value " + std::to_string(value),
                                 BuildJpeg(layout), result, offset});
            }
        }
    }
    ExpectReads(cases);
}

TEST(ReadOrientation, TiffHeaderAndIfd0Fields)
{
    std::vector<ReaderCase> cases;
    for (bool big : {false, true}) {
        const std::string order = OrderName(big);
        const int32_t firstOffset = big ? 31 : 30;

        ExifLayout k0 = WithOrientation(big);
        k0.entryCount = 0;
        cases.push_back({order + ": entry count 0 before an Orientation entry", BuildJpeg(k0), ORIENTATION_NOT_FOUND,
                         NOT_CHECKED});

        ExifLayout k2 = WithOrientation(big);
        k2.ifd0 = {Make(big), Model(big), ShortEntry(big, TAG_ORIENTATION, 6)};
        k2.entryCount = 2;
        cases.push_back({order + ": entry count 2 with Orientation third", BuildJpeg(k2), ORIENTATION_NOT_FOUND,
                         NOT_CHECKED});

        ExifLayout absent = WithOrientation(big);
        absent.ifd0 = {Make(big), Model(big)};
        cases.push_back({order + ": no Orientation tag", BuildJpeg(absent), ORIENTATION_NOT_FOUND, NOT_CHECKED});

        ExifLayout inIfd1 = WithOrientation(big);
        inIfd1.ifd0 = {Make(big)};
        inIfd1.ifd1 = {ShortEntry(big, TAG_ORIENTATION, 6)};
        cases.push_back({order + ": Orientation in IFD1 only", BuildJpeg(inIfd1), ORIENTATION_NOT_FOUND, NOT_CHECKED});

        ExifLayout countTooLarge = WithOrientation(big);
        countTooLarge.ifd0 = {Make(big)};
        countTooLarge.entryCount = 5;
        cases.push_back({order + ": entry count beyond the data", BuildJpeg(countTooLarge), ORIENTATION_NOT_FOUND,
                         NOT_CHECKED});

        ExifLayout twice = WithOrientation(big);
        twice.ifd0 = {ShortEntry(big, TAG_ORIENTATION, 3), ShortEntry(big, TAG_ORIENTATION, 6)};
        cases.push_back({order + ": two Orientation entries, the first decides", BuildJpeg(twice), 3, firstOffset});

        // A high-order byte that is not 0 gives up, whatever the low byte:
        // 0x0106 is not 6, and 0x0100 is no stored 0 nor out of range.
        const uint16_t highSet[] = {0x0106, 0x0100, 0xFF06};
        for (uint16_t stored : highSet) {
            ExifLayout high = WithOrientation(big, stored);
            cases.push_back({order + ": value with high-order byte set, " + std::to_string(stored), BuildJpeg(high),
                             ORIENTATION_NOT_FOUND, NOT_CHECKED});
        }

        ExifLayout highFirst = WithOrientation(big);
        highFirst.ifd0 = {ShortEntry(big, TAG_ORIENTATION, 0x0106), ShortEntry(big, TAG_ORIENTATION, 6)};
        cases.push_back({order + ": first of two Orientation entries has its high-order byte set",
                         BuildJpeg(highFirst), ORIENTATION_NOT_FOUND, NOT_CHECKED});

        // The offset's upper 16 bits must be 0: each of the two bytes alone.
        for (int64_t offset : {int64_t{0x00010008}, int64_t{0x01000008}}) {
            ExifLayout upper = WithOrientation(big);
            upper.ifd0Offset = offset;
            cases.push_back({order + ": IFD0 offset with upper bits set, " + std::to_string(offset),
                             BuildJpeg(upper), ORIENTATION_NOT_FOUND, NOT_CHECKED});
        }

        // Type and count are not looked at: an ASCII entry of count 7 still
        // gives the first two bytes of its value field in the file's order.
        ExifLayout typeCount = WithOrientation(big);
        typeCount.ifd0[0].type = TYPE_ASCII;
        typeCount.ifd0[0].count = 7;
        cases.push_back({order + ": type and count not examined", BuildJpeg(typeCount), 6, firstOffset});
    }

    // The value comes from the value field's first two bytes in the file's
    // order: a LONG 6 written big-endian is 00 00 | 00 06, so it reads 0.
    ExifLayout longBig = WithOrientation(true);
    longBig.ifd0 = {RawEntry(TAG_ORIENTATION, 0x00, 0x00, 0x00, 0x06)};
    longBig.ifd0[0].type = TYPE_LONG;
    cases.push_back({"MM: value field 00 00 00 06 gives 0", BuildJpeg(longBig), 0, NOT_CHECKED});

    ExifLayout longLittle = WithOrientation(false);
    longLittle.ifd0 = {RawEntry(TAG_ORIENTATION, 0x06, 0x00, 0x00, 0x00)};
    longLittle.ifd0[0].type = TYPE_LONG;
    cases.push_back({"II: value field 06 00 00 00 gives 6", BuildJpeg(longLittle), 6, 30});

    // Byte order and 42 must agree, in both bytes of the mark.
    struct Header {
        const char* name;
        bool big;
        Bytes mark;
        Bytes magic;
    };
    const Header headers[] = {
        {"\"II\" then 00 2A", false, {'I', 'I'}, {0x00, 0x2A}},
        {"\"MM\" then 2A 00", true, {'M', 'M'}, {0x2A, 0x00}},
        {"\"IM\"", false, {'I', 'M'}, {}},
        {"\"MI\"", true, {'M', 'I'}, {}},
        {"\"ii\"", false, {'i', 'i'}, {}},
        {"\"II\" then 2B 00", false, {}, {0x2B, 0x00}},
        {"\"MM\" then 00 2B", true, {}, {0x00, 0x2B}},
        {"\"II\" then 2A 01", false, {}, {0x2A, 0x01}},
        {"\"MM\" then 01 2A", true, {}, {0x01, 0x2A}},
    };
    for (const Header& header : headers) {
        ExifLayout layout = WithOrientation(header.big);
        layout.byteOrderMark = header.mark;
        layout.magic = header.magic;
        cases.push_back({std::string("TIFF header ") + header.name, BuildJpeg(layout), ORIENTATION_NOT_FOUND,
                         NOT_CHECKED});
    }

    // IFD0 may point into the TIFF header itself: at 4 the count is the
    // offset's own low byte (4), the entry at 6 has tag 0, and the entry at 18
    // is an Orientation whose value field (26 to 29) holds 06 00.
    Bytes intoHeader = {'I', 'I', 0x2A, 0x00, 0x04, 0x00, 0x00, 0x00};
    intoHeader.resize(18, 0);
    const Bytes entryAt18 = {0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00};
    intoHeader = Concat(intoHeader, entryAt18);
    cases.push_back({"IFD0 offset 4, inside the TIFF header", WrapTiff(intoHeader), 6, 38});

    // The largest segment: N = 65527, IFD0 at N - 14 = 65513, its single
    // entry at N - 12; the value's byte is the last byte of the segment.
    for (bool big : {false, true}) {
        ExifLayout largest = WithOrientation(big);
        largest.ifd0Gap = 65513 - TIFF_HEADER_LENGTH;
        largest.nextIfdOffset = false;
        cases.push_back({std::string(OrderName(big)) + ": largest segment, value at its last bytes",
                         BuildJpeg(largest), 6, big ? 65536 : 65535});
    }

    ExpectReads(cases);
}

TEST(ReadOrientation, MarkersAndExifHeader)
{
    const Bytes valid = BuildJpeg(WithOrientation(false));
    const Bytes app1 = Bytes(valid.begin() + 2, valid.end());  // from the APP1 marker on
    const Bytes soi = {0xFF, 0xD8};
    const Bytes jfif = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01,
                        0x00, 0x00};
    const Bytes app2 = {0xFF, 0xE2, 0x00, 0x04, 0x00, 0x00};

    Bytes lowerExif = valid;
    lowerExif[6] = 'e';
    Bytes nonZeroPad = valid;
    nonZeroPad[11] = 0x01;

    const std::vector<ReaderCase> cases = {
        {"valid file (the shapes below start from it)", valid, 6, 30},
        {"JFIF segment before APP1", Concat(Concat(soi, jfif), app1), ORIENTATION_NOT_FOUND, NOT_CHECKED},
        {"APP2 segment before APP1", Concat(Concat(soi, app2), app1), ORIENTATION_NOT_FOUND, NOT_CHECKED},
        {"APP1 without SOI", app1, ORIENTATION_NOT_FOUND, NOT_CHECKED},
        {"SOI then EOI", {0xFF, 0xD8, 0xFF, 0xD9}, ORIENTATION_NOT_FOUND, NOT_CHECKED},
        // The four bytes are compared before the length is read.
        {"JFIF marker and nothing more", {0xFF, 0xD8, 0xFF, 0xE0}, ORIENTATION_NOT_FOUND, NOT_CHECKED},
        {"\"exif\" in small letters", lowerExif, ORIENTATION_NOT_FOUND, NOT_CHECKED},
        {"Exif header ending 00 01", nonZeroPad, ORIENTATION_NOT_FOUND, NOT_CHECKED},
        // The header is compared before the TIFF data is read.
        {"wrong Exif header, file ends after it",
         {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x20, 'E', 'x', 'i', 'f', 0x00, 0x01}, ORIENTATION_NOT_FOUND, NOT_CHECKED},
        // L < 8 gives up before anything more is read, so the missing header
        // does not count as a cut.
        {"L = 7, six bytes", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x07}, ORIENTATION_NOT_FOUND, NOT_CHECKED},
        {"L = 0, six bytes", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00}, ORIENTATION_NOT_FOUND, NOT_CHECKED},
        {"L = 8, Exif header and no TIFF data", WrapTiff(Bytes()), ORIENTATION_NOT_FOUND, NOT_CHECKED},
        // L = 19 leaves 11 bytes of TIFF data: too few, whatever follows.
        {"L = 19 over a whole TIFF structure", WrapTiff(BuildTiff(WithOrientation(false)), 19), ORIENTATION_NOT_FOUND,
         NOT_CHECKED},
    };
    ExpectReads(cases);
}

// A table of IFD0 bounds. Each case is read right after its uncut twin, so
// that ExifSegment still holds the twin's Orientation entry beyond the cut
// file's TIFF data: a reader that looks past N would find 6 there.
TEST(ReadOrientation, Ifd0MustLieInsideTheTiffData)
{
    struct Bound {
        const char* name;
        size_t ifd0Gap;     // IFD0 at 8 + gap
        size_t tiffLength;  // N, the TIFF data kept; L = N + 8
        int result;
        int32_t littleEndianOffset;  // the big-endian one is one more
    };
    const Bound bounds[] = {
        {"O = N - 1 fails the offset test", 8, 17, ORIENTATION_NOT_FOUND, NOT_CHECKED},
        {"O = N - 2: count read, no room for an entry", 8, 18, ORIENTATION_NOT_FOUND, NOT_CHECKED},
        {"entry at N - 11 is not examined", 8, 29, ORIENTATION_NOT_FOUND, NOT_CHECKED},
        {"entry at N - 12 is examined (O = N - 14)", 8, 30, 6, 38},
        {"L = 20: count at 8 read, entry at 10 does not fit", 0, 12, ORIENTATION_NOT_FOUND, NOT_CHECKED},
        {"L = 19: fewer than 12 bytes of TIFF data", 0, 11, ORIENTATION_NOT_FOUND, NOT_CHECKED},
    };

    ScopedTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string twinPath = dir.Join("twin.jpg");
    const std::string cutPath = dir.Join("cut.jpg");
    for (bool big : {false, true}) {
        for (const Bound& bound : bounds) {
            SCOPED_TRACE(std::string(OrderName(big)) + ": " + bound.name);
            ExifLayout layout = WithOrientation(big);
            layout.ifd0Gap = bound.ifd0Gap;
            const Bytes tiff = BuildTiff(layout);
            ASSERT_TRUE(WriteBytes(twinPath, WrapTiff(tiff)));
            ASSERT_TRUE(WriteBytes(cutPath, WrapTiff(Prefix(tiff, bound.tiffLength))));

            ASSERT_EQ(ReadOrientation(twinPath.c_str()), 6);
            EXPECT_EQ(ReadOrientation(cutPath.c_str()), bound.result);
            if (bound.littleEndianOffset != NOT_CHECKED) {
                EXPECT_EQ(OrientationValueOffset, bound.littleEndianOffset + (big ? 1 : 0));
            }
        }
    }
}

// Nothing after the APP1 segment is read: what follows it changes nothing,
// not even an entry that IFD0's count calls for.
TEST(ReadOrientation, NothingAfterTheSegmentIsRead)
{
    std::vector<ReaderCase> cases;
    for (bool big : {false, true}) {
        const std::string order = OrderName(big);

        ExifLayout imageData = WithOrientation(big);
        imageData.afterSegment = {0xFF, 0xDB, 0x00, 0x43, 0x00, 0x10, 0x0B, 0xFF, 0xD9};
        cases.push_back({order + ": image data after the segment", BuildJpeg(imageData), 6, big ? 31 : 30});

        ExifLayout spilled = WithOrientation(big);
        spilled.ifd0 = {Make(big)};
        spilled.entryCount = 2;
        spilled.nextIfdOffset = false;
        ExifLayout second = WithOrientation(big);
        second.nextIfdOffset = false;
        const Bytes secondTiff = BuildTiff(second);
        // The Orientation entry itself, right after the segment's last byte.
        spilled.afterSegment = Bytes(secondTiff.begin() + 10, secondTiff.end());
        cases.push_back({order + ": Orientation entry right after the segment", BuildJpeg(spilled),
                         ORIENTATION_NOT_FOUND, NOT_CHECKED});
    }
    ExpectReads(cases);
}

TEST(ReadOrientation, FilesEndingTooEarlyAreTruncated)
{
    const Bytes tiff = BuildTiff(WithOrientation(false));
    const std::vector<ReaderCase> cases = {
        {"empty file", {}, ORIENTATION_TRUNCATED, NOT_CHECKED},
        {"FF", {0xFF}, ORIENTATION_TRUNCATED, NOT_CHECKED},
        {"FF D8", {0xFF, 0xD8}, ORIENTATION_TRUNCATED, NOT_CHECKED},
        {"FF D8 FF", {0xFF, 0xD8, 0xFF}, ORIENTATION_TRUNCATED, NOT_CHECKED},
        // All four bytes are read before any is compared.
        {"three bytes that are no JPEG", {'a', 'b', 'c'}, ORIENTATION_TRUNCATED, NOT_CHECKED},
        {"FF D8 FF E1", {0xFF, 0xD8, 0xFF, 0xE1}, ORIENTATION_TRUNCATED, NOT_CHECKED},
        {"FF D8 FF E1 00", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}, ORIENTATION_TRUNCATED, NOT_CHECKED},
        {"FF D8 FF E1 00 08, six bytes", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08}, ORIENTATION_TRUNCATED, NOT_CHECKED},
        {"Exif header cut after \"Exi\"", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x20, 'E', 'x', 'i'}, ORIENTATION_TRUNCATED,
         NOT_CHECKED},
        {"L one more than the TIFF data", WrapTiff(tiff, static_cast<int32_t>(tiff.size() + 9)),
         ORIENTATION_TRUNCATED, NOT_CHECKED},
        {"L = 65535 over a short file", WrapTiff(tiff, 65535), ORIENTATION_TRUNCATED, NOT_CHECKED},
    };
    ExpectReads(cases);
}

// A cut anywhere inside the APP1 segment is a truncated file, even where the
// Orientation entry lies wholly in the part that is present; from the
// segment's end on, the file reads as whole.
TEST(ReadOrientation, CutAtEveryOffsetOfTheSegment)
{
    ScopedTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Join("cut.jpg");
    for (bool big : {false, true}) {
        ExifLayout layout = WithOrientation(big);
        layout.ifd0.push_back(Make(big));
        layout.afterSegment = {0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9};
        const Bytes whole = BuildJpeg(layout);
        const size_t segmentEnd = SegmentEnd(whole);
        ASSERT_EQ(segmentEnd + layout.afterSegment.size(), whole.size());

        for (size_t cut = 0; cut <= whole.size(); cut++) {
            SCOPED_TRACE(std::string(OrderName(big)) + ", cut at " + std::to_string(cut) + " of segment end " +
                         std::to_string(segmentEnd));
            ASSERT_TRUE(WriteBytes(path, Prefix(whole, cut)));
            if (cut < segmentEnd) {
                EXPECT_EQ(ReadOrientation(path.c_str()), ORIENTATION_TRUNCATED);
            } else {
                EXPECT_EQ(ReadOrientation(path.c_str()), 6);
                EXPECT_EQ(OrientationValueOffset, big ? 31 : 30);
            }
        }
    }
}

// The TIFF data a read leaves in ExifSegment, and its length, are what a
// caller finds the input's thumbnail in: the whole data, or 0 bytes. Each
// case follows a good read, so that a length left from it shows.
TEST(ReadOrientation, ExifTiffLengthAfterEachRead)
{
    ScopedTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string good = dir.Join("good.jpg");
    const std::string path = dir.Join("case.jpg");
    ExifLayout withIfd1 = WithOrientation(true);
    withIfd1.ifd1 = {ShortEntry(true, TAG_ORIENTATION, 3)};
    withIfd1.tiffTail = {1, 2, 3};
    const Bytes goodTiff = BuildTiff(withIfd1);
    ASSERT_TRUE(WriteBytes(good, WrapTiff(goodTiff)));

    ExifLayout noTag = WithOrientation(false);
    noTag.ifd0 = {Make(false)};
    const Bytes noTagTiff = BuildTiff(noTag);
    const Bytes jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    struct LengthCase {
        const char* name;
        Bytes bytes;  // empty: the file is not there
        uint32_t tiffLength;
    };
    const LengthCase cases[] = {
        {"no Orientation tag in whole TIFF data", WrapTiff(noTagTiff), static_cast<uint32_t>(noTagTiff.size())},
        {"out-of-range value", BuildJpeg(WithOrientation(false, 9)),
         static_cast<uint32_t>(BuildTiff(WithOrientation(false, 9)).size())},
        {"no TIFF data", WrapTiff(Bytes()), 0},
        {"segment cut one byte short", Prefix(WrapTiff(goodTiff), 12 + goodTiff.size() - 1), 0},
        {"JFIF first", jfif, 0},
        {"missing file", Bytes(), 0},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ReadOrientation(good.c_str()), 6);
        ASSERT_EQ(ExifTiffLength, goodTiff.size());
        EXPECT_EQ(Bytes(ExifSegment, ExifSegment + ExifTiffLength), goodTiff);

        std::error_code error;
        std::filesystem::remove(path, error);
        if (!c.bytes.empty()) {
            ASSERT_TRUE(WriteBytes(path, c.bytes));
        }
        testing::internal::CaptureStdout();
        (void)ReadOrientation(path.c_str());
        (void)testing::internal::GetCapturedStdout();
        EXPECT_EQ(ExifTiffLength, c.tiffLength);
    }
}

// The walk on TIFF data in memory, as it is run on a copy: its results and
// value offsets match the reader's on the same data, and it reads nothing
// past the length it is given though the bytes there hold an entry.
TEST(FindOrientationInTiff, MatchesTheReaderAndStaysInsideTheLength)
{
    ScopedTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Join("case.jpg");
    for (bool big : {false, true}) {
        for (uint16_t value : {0, 1, 6, 8, 9, 0x0106}) {
            for (size_t index : {size_t{0}, size_t{2}}) {
                SCOPED_TRACE(std::string(OrderName(big)) + ", value " + std::to_string(value) + ", entry " +
                             std::to_string(index));
                ExifLayout layout = WithOrientation(big, value);
                layout.ifd0 = {Make(big), Model(big)};
                layout.ifd0.insert(layout.ifd0.begin() + static_cast<std::ptrdiff_t>(index),
                                   ShortEntry(big, TAG_ORIENTATION, value));
                const Bytes tiff = BuildTiff(layout);
                ASSERT_TRUE(WriteBytes(path, WrapTiff(tiff)));
                const int read = ReadOrientation(path.c_str());

                uint32_t valueOffset = 99999;
                EXPECT_EQ(FindOrientationInTiff(tiff.data(), static_cast<uint32_t>(tiff.size()), &valueOffset), read);
                if (read == ORIENTATION_NOT_FOUND) {
                    EXPECT_EQ(valueOffset, 99999u);
                } else {
                    EXPECT_EQ(static_cast<int32_t>(valueOffset) + 12, OrientationValueOffset);
                }
            }
        }
    }

    // The entry that decides, handed over and one byte short of it.
    for (bool big : {false, true}) {
        SCOPED_TRACE(OrderName(big));
        ExifLayout layout = WithOrientation(big);
        layout.nextIfdOffset = false;
        const Bytes tiff = BuildTiff(layout);
        uint32_t valueOffset = 0;
        const uint32_t whole = static_cast<uint32_t>(tiff.size());
        EXPECT_EQ(FindOrientationInTiff(tiff.data(), whole, &valueOffset), 6);
        EXPECT_EQ(valueOffset, big ? 19u : 18u);
        EXPECT_EQ(FindOrientationInTiff(tiff.data(), whole - 1, &valueOffset), ORIENTATION_NOT_FOUND);
        EXPECT_EQ(FindOrientationInTiff(tiff.data(), 11, &valueOffset), ORIENTATION_NOT_FOUND);
        EXPECT_EQ(FindOrientationInTiff(tiff.data(), 0, &valueOffset), ORIENTATION_NOT_FOUND);
    }
}

TEST(ReadOrientation, FileThatCannotBeOpened)
{
    ScopedTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = (std::filesystem::path(dir.Path()) / "missing" / "x.jpg").string();

    testing::internal::CaptureStdout();
    const int result = ReadOrientation(path.c_str());
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, ORIENTATION_NOT_FOUND);
    const std::string start = path + ": can't open ";
    EXPECT_EQ(printed.compare(0, start.size(), start), 0) << printed;
    // One line, and something in the reason's place.
    EXPECT_GT(printed.size(), start.size() + 1) << printed;
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
}

}  // namespace
