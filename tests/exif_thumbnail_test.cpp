// The thumbnail's byte layout on byte-built TIFF data: IFD1 found in both byte
// orders and every shape of its entries, each link, count, offset and length
// just inside and just past the data, the turned thumbnail written with only
// its own fields changed, the unlink, the frame size of a JPEG, and the EXIF
// data found again behind the APPn segments that may come first in a copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../exif/orientation.h"
#include "../exif/thumbnail.h"
#include "jpeg_builder.h"
#include "trailer_builder.h"

namespace {

const char* OrderName(bool bigEndian)
{
    return bigEndian ? "MM" : "II";
}

// A camera-like thumbnail of 160x120 whose bytes are long enough to be
// told from a shorter turned one.
const Bytes& OldThumbnail()
{
    static const Bytes thumbnail = FrameOnlyJpeg(160, 120, 0xC0, 300);
    return thumbnail;
}

// IFD0 with Make, Orientation 6 and Model, and an IFD1 of the given shape.
ThumbnailExifLayout Layout(bool bigEndian, uint16_t sizeType = 0, int ifd1Orientation = -1,
                           uint16_t locatorType = TYPE_LONG)
{
    ThumbnailExifLayout layout;
    layout.bigEndian = bigEndian;
    layout.ifd0 = {ShortEntry(bigEndian, TAG_MAKE, 0x4321), ShortEntry(bigEndian, TAG_MODEL, 0x1234)};
    layout.orientationIndex = 1;
    layout.sizeType = sizeType;
    layout.width = 160;
    layout.height = 120;
    layout.ifd1Orientation = ifd1Orientation;
    layout.locatorType = locatorType;
    return layout;
}

// A progressive JPEG of `length` bytes (at least 22) with the given sides.
Bytes SizedJpeg(uint16_t width, uint16_t height, size_t length)
{
    const size_t bare = FrameOnlyJpeg(width, height).size();
    Bytes jpeg = FrameOnlyJpeg(width, height, 0xC2, length - bare - 4);
    EXPECT_EQ(jpeg.size(), length);
    return jpeg;
}

uint32_t Length(const Bytes& bytes)
{
    return static_cast<uint32_t>(bytes.size());
}

// The number in an entry's value field, read as its type says: the test's
// own reading, apart from the code under test.
uint32_t EntryValue(const Bytes& tiff, size_t entryOffset, bool big)
{
    auto at16 = [&](size_t at) -> uint32_t {
        return big ? (tiff[at] << 8 | tiff[at + 1]) : (tiff[at + 1] << 8 | tiff[at]);
    };
    const uint32_t type = at16(entryOffset + 2);
    if (type == TYPE_SHORT)
        return at16(entryOffset + 8);
    return big ? (at16(entryOffset + 8) << 16 | at16(entryOffset + 10))
               : (at16(entryOffset + 10) << 16 | at16(entryOffset + 8));
}

// The IFD1 shapes every found and written case is run over.
struct Ifd1Shape {
    const char* name;
    uint16_t sizeType;
    int ifd1Orientation;
    uint16_t locatorType;
};
const Ifd1Shape SHAPES[] = {
    {"no size or Orientation tags", 0, -1, TYPE_LONG},
    {"SHORT sizes", TYPE_SHORT, -1, TYPE_LONG},
    {"LONG sizes", TYPE_LONG, -1, TYPE_LONG},
    {"Orientation 6 only", 0, 6, TYPE_LONG},
    {"SHORT sizes and Orientation 8", TYPE_SHORT, 8, TYPE_LONG},
    {"LONG sizes and Orientation 3, SHORT offset and length", TYPE_LONG, 3, TYPE_SHORT},
};

void ExpectField(const ThumbnailField& field, size_t entryOffset, uint16_t type)
{
    EXPECT_EQ(field.entryTiffOffset, entryOffset);
    if (entryOffset != 0) {
        EXPECT_EQ(field.type, type);
    }
}

TEST(FindThumbnail, FindsEveryFieldInBothOrdersAndEveryIfd1Shape)
{
    for (bool big : {false, true}) {
        for (const Ifd1Shape& shape : SHAPES) {
            for (size_t gap : {size_t{0}, size_t{5}}) {
                SCOPED_TRACE(std::string(OrderName(big)) + ", " + shape.name + ", gap " + std::to_string(gap));
                ThumbnailExifLayout layout = Layout(big, shape.sizeType, shape.ifd1Orientation, shape.locatorType);
                layout.thumbnailGap = gap;
                layout.tiffTail = {0xAB, 0xCD};
                const ThumbnailTiff built = BuildThumbnailTiff(layout, OldThumbnail());

                ThumbnailPlace place;
                ASSERT_EQ(FindThumbnail(built.tiff.data(), Length(built.tiff), &place), 1);
                EXPECT_EQ(place.bigEndian, big);
                EXPECT_EQ(place.linkTiffOffset, built.linkOffset);
                EXPECT_EQ(place.thumbnailTiffOffset, built.thumbnailOffset);
                EXPECT_EQ(place.thumbnailLength, OldThumbnail().size());
                ExpectField(place.length, built.lengthEntryOffset, shape.locatorType);
                ExpectField(place.width, built.widthEntryOffset, shape.sizeType);
                ExpectField(place.height, built.heightEntryOffset, shape.sizeType);
                ExpectField(place.orientation, built.ifd1OrientationEntryOffset, TIFF_SHORT);
            }
        }
    }
}

// One change to a well-formed TIFF structure (both byte orders, IFD1 with
// sizes and Orientation), the number of its bytes handed over, and whether a
// thumbnail is found.
struct Change {
    std::string name;
    std::function<void(ThumbnailTiff*, bool big)> apply;  // may leave the data as built
    int cutFromEnd;                                        // bytes of the data not handed over
    int found;
};

// Appends a copy of IFD1 (count and entries) at the end of the data and
// links IFD0 to it, so that IFD1's last byte is the data's last.
void MoveIfd1ToTheEnd(ThumbnailTiff* built, bool big)
{
    const size_t count = big ? built->tiff[built->ifd1Offset + 1] : built->tiff[built->ifd1Offset];
    const size_t moved = built->tiff.size();
    const Bytes ifd1(built->tiff.begin() + static_cast<std::ptrdiff_t>(built->ifd1Offset),
                     built->tiff.begin() + static_cast<std::ptrdiff_t>(built->ifd1Offset + 2 + 12 * count));
    built->tiff.insert(built->tiff.end(), ifd1.begin(), ifd1.end());
    Store32(&built->tiff, built->linkOffset, big, static_cast<uint32_t>(moved));
}

// Appends a copy of IFD0 (count, entries and link) at the end of the data
// and points the TIFF header at it, so that the link's last byte is the
// data's last.
void MoveIfd0ToTheEnd(ThumbnailTiff* built, bool big)
{
    const Bytes ifd0(built->tiff.begin() + TIFF_HEADER_LENGTH,
                     built->tiff.begin() + static_cast<std::ptrdiff_t>(built->linkOffset + 4));
    const size_t moved = built->tiff.size();
    built->tiff.insert(built->tiff.end(), ifd0.begin(), ifd0.end());
    Store32(&built->tiff, 4, big, static_cast<uint32_t>(moved));
}

TEST(FindThumbnail, EachLinkCountOffsetAndLengthInsideAndPastTheData)
{
    const uint32_t len = Length(OldThumbnail());
    auto link = [](uint32_t value) {
        return [value](ThumbnailTiff* built, bool big) { Store32(&built->tiff, built->linkOffset, big, value); };
    };
    auto format = [](std::function<uint32_t(const ThumbnailTiff&)> value) {
        return [value](ThumbnailTiff* built, bool big) {
            Store32(&built->tiff, built->formatEntryOffset + 8, big, value(*built));
        };
    };
    auto length = [](uint32_t value) {
        return [value](ThumbnailTiff* built, bool big) {
            Store32(&built->tiff, built->lengthEntryOffset + 8, big, value);
        };
    };
    auto asBuilt = [](ThumbnailTiff*, bool) {};

    const std::vector<Change> changes = {
        {"as built: the thumbnail ends the data", asBuilt, 0, 1},
        {"link 0", link(0), 0, 0},
        {"link 0xFFFFFFFF", link(0xFFFFFFFF), 0, 0},
        // The cut ones keep the bytes beyond the length handed over, so that
        // a reader looking past it finds the link it should not.
        {"IFD0's link ends the data", MoveIfd0ToTheEnd, 0, 1},
        {"IFD0's link one byte past the data", MoveIfd0ToTheEnd, 1, 0},
        {"IFD0's entries end the data", MoveIfd0ToTheEnd, 4, 0},
        {"IFD0's count beyond the data",
         [](ThumbnailTiff* built, bool big) { Store16(&built->tiff, TIFF_HEADER_LENGTH, big, 0xFFFF); }, 0, 0},
        {"IFD1 ends the data", MoveIfd1ToTheEnd, 0, 1},
        {"IFD1's last entry one byte past the data", MoveIfd1ToTheEnd, 1, 0},
        {"IFD1's count at the last two bytes, no entries",
         [](ThumbnailTiff* built, bool big) {
             built->tiff.push_back(0);
             built->tiff.push_back(0);
             Store32(&built->tiff, built->linkOffset, big, static_cast<uint32_t>(built->tiff.size() - 2));
         },
         0, 0},
        {"IFD1's count one byte past the data",
         [](ThumbnailTiff* built, bool big) {
             Store32(&built->tiff, built->linkOffset, big, static_cast<uint32_t>(built->tiff.size() - 1));
         },
         0, 0},
        {"IFD1's count beyond the data",
         [](ThumbnailTiff* built, bool big) { Store16(&built->tiff, built->ifd1Offset, big, 0xFFFF); }, 0, 0},
        {"thumbnail one byte past the data", format([](const ThumbnailTiff& b) { return b.thumbnailOffset + 1; }),
         0, 0},
        {"thumbnail moved one byte on, ending the data",
         [](ThumbnailTiff* built, bool big) {
             built->tiff.push_back(0);
             std::copy_backward(built->tiff.begin() + static_cast<std::ptrdiff_t>(built->thumbnailOffset),
                                built->tiff.end() - 1, built->tiff.end());
             Store32(&built->tiff, built->formatEntryOffset + 8, big,
                     static_cast<uint32_t>(built->thumbnailOffset + 1));
         },
         0, 1},
        {"length one more than the data holds", length(len + 1), 0, 0},
        {"length one less", length(len - 1), 0, 1},
        {"data one byte short of the thumbnail", asBuilt, 1, 0},
        {"offset 0xFFFFFFFF", format([](const ThumbnailTiff&) { return 0xFFFFFFFF; }), 0, 0},
        {"length 0xFFFFFFFF", length(0xFFFFFFFF), 0, 0},
        {"offset 0xFFFFFFFF, length 2",
         [](ThumbnailTiff* built, bool big) {
             Store32(&built->tiff, built->formatEntryOffset + 8, big, 0xFFFFFFFF);
             Store32(&built->tiff, built->lengthEntryOffset + 8, big, 2);
         },
         0, 0},
        {"length 2: SOI alone", length(2), 0, 1},
        {"length 1", length(1), 0, 0},
        {"length 0", length(0), 0, 0},
        {"thumbnail not starting with FF",
         [](ThumbnailTiff* built, bool) { built->tiff[built->thumbnailOffset] = 0x00; }, 0, 0},
        {"thumbnail starting with FF D9",
         [](ThumbnailTiff* built, bool) { built->tiff[built->thumbnailOffset + 1] = 0xD9; }, 0, 0},
        {"no 0x0201 entry",
         [](ThumbnailTiff* built, bool big) { Store16(&built->tiff, built->formatEntryOffset, big, 0x0203); }, 0, 0},
        {"no 0x0202 entry",
         [](ThumbnailTiff* built, bool big) { Store16(&built->tiff, built->lengthEntryOffset, big, 0x0203); }, 0, 0},
        {"0x0201 of type RATIONAL",
         [](ThumbnailTiff* built, bool big) { Store16(&built->tiff, built->formatEntryOffset + 2, big, 5); }, 0, 0},
        {"0x0202 of count 2",
         [](ThumbnailTiff* built, bool big) { Store32(&built->tiff, built->lengthEntryOffset + 4, big, 2); }, 0, 0},
        {"a TIFF header marked \"IM\" or \"MI\"", [](ThumbnailTiff* built, bool) { built->tiff[1] = built->tiff[0] ^ 4; }, 0,
         0},
    };

    for (bool big : {false, true}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(OrderName(big)) + ": " + change.name);
            ThumbnailTiff built = BuildThumbnailTiff(Layout(big, TYPE_SHORT, 6), OldThumbnail());
            change.apply(&built, big);
            ThumbnailPlace place;
            const uint32_t handed = Length(built.tiff) - static_cast<uint32_t>(change.cutFromEnd);
            EXPECT_EQ(FindThumbnail(built.tiff.data(), handed, &place), change.found);
        }
    }
}

// A 0x0202 that runs past the data's end, with an SOI where 0x0201 points:
// the thumbnail is what viewers decode, its SOI to the EOI its segments and
// scan lead to (an FF D9 inside a segment is no end), and a write through
// that place sets 0x0202 true. Bytes without such an end are no thumbnail.
TEST(FindThumbnail, LengthPastTheDataEndsAtTheThumbnailsOwnEoi)
{
    const Bytes scan = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56};
    const Bytes picture = SyntheticPicture({scan});
    // A comment holding FF D9 ahead of the tables.
    const Bytes thumbnail =
        Concat(Concat({0xFF, 0xD8}, MarkerSegment(0xFE, {0xFF, 0xD9, 0x00})), Bytes(picture.begin() + 2, picture.end()));
    const uint32_t len = Length(thumbnail);
    struct Case {
        const char* name;
        Bytes jpeg;        // the bytes 0x0201 points at
        Bytes tail;        // what follows them in the data
        uint32_t claimed;  // 0x0202
        int found;
    } cases[] = {
        {"one byte past, bytes after the EOI", thumbnail, Bytes(5, 0xAA), len + 6, 1},
        {"far past, the EOI ending the data", thumbnail, Bytes(), 0xFFFFFFFF, 1},
        {"past, the data cut inside the EOI", Bytes(thumbnail.begin(), thumbnail.end() - 1), Bytes(), len + 1, 0},
        {"past, no scan before the EOI", FrameOnlyJpeg(160, 120), Bytes(4, 0), 0xFFFF, 0},
        {"past, no SOI", Concat({0xFF, 0xD9}, Bytes(thumbnail.begin() + 2, thumbnail.end())), Bytes(), len + 1, 0},
        {"within the data: as 0x0202 says", thumbnail, Bytes(5, 0xAA), len + 5, 1},
    };
    for (bool big : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(OrderName(big)) + ": " + c.name);
            ThumbnailExifLayout layout = Layout(big, TYPE_SHORT, 6);
            layout.tiffTail = c.tail;
            ThumbnailTiff built = BuildThumbnailTiff(layout, c.jpeg);
            Store32(&built.tiff, built.lengthEntryOffset + 8, big, c.claimed);
            ThumbnailPlace place;
            ASSERT_EQ(FindThumbnail(built.tiff.data(), Length(built.tiff), &place), c.found);
            if (c.found == 0)
                continue;
            const uint32_t expected = c.claimed <= Length(c.jpeg) + Length(c.tail) ? c.claimed : len;
            EXPECT_EQ(place.thumbnailTiffOffset, built.thumbnailOffset);
            EXPECT_EQ(place.thumbnailLength, expected);

            const Bytes turned = SizedJpeg(120, 160, 40);
            ASSERT_EQ(WriteThumbnail(built.tiff.data(), Length(built.tiff), place, turned.data(), Length(turned)), 0);
            EXPECT_EQ(EntryValue(built.tiff, built.lengthEntryOffset, big), 40u);
            ThumbnailPlace again;
            ASSERT_EQ(FindThumbnail(built.tiff.data(), Length(built.tiff), &again), 1);
            EXPECT_EQ(again.thumbnailLength, 40u);
        }
    }
}

// Room for a larger thumbnail is made only at the data's end (where its
// padding ends them, the padding is room it has), and only as far as one
// EXIF segment reaches.
TEST(ThumbnailCanGrow, OnlyTheLastThingInTheDataWithinOneSegment)
{
    struct Case {
        const char* name;
        uint32_t padding, tiffLength, newLength;
        int can;
    } cases[] = {
        {"ends the data, a few bytes more", 0, 1500, 520, 1},
        {"ends the data, up to a full segment", 0, 1500, MAX_EXIF_TIFF_LENGTH - 1000, 1},
        {"ends the data, one byte over a full segment", 0, 1500, MAX_EXIF_TIFF_LENGTH - 999, 0},
        {"ends the data, no more than it has", 0, 1500, 500, 1},
        {"a byte of the data after it", 0, 1501, 520, 0},
        {"data shorter than the place", 0, 1499, 520, 0},
        {"a far larger length", 0, 1500, 0xFFFFFFFF, 0},
        {"its padding ends the data", 1, 1501, 520, 1},
        {"three bytes of padding end the data", 3, 1503, 520, 1},
        {"padded, up to a full segment", 3, 1503, MAX_EXIF_TIFF_LENGTH - 1000, 1},
        {"padded, one byte over a full segment", 3, 1503, MAX_EXIF_TIFF_LENGTH - 999, 0},
        {"padded, no more than thumbnail and padding", 1, 1501, 501, 1},
        {"padded, a length within the thumbnail alone", 1, 1501, 500, 0},
        {"a byte of the data after the padding", 1, 1502, 520, 0},
        {"data shorter than thumbnail and padding", 2, 1501, 520, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThumbnailPlace place = {};
        place.thumbnailTiffOffset = 1000;
        place.thumbnailLength = 500;
        place.paddingLength = c.padding;
        EXPECT_EQ(ThumbnailCanGrow(place, c.tiffLength, c.newLength), c.can);
    }
}

// Sets the 12-byte entry at `entryOffset` of the built data.
void SetEntry(ThumbnailTiff* built, size_t entryOffset, bool big, uint16_t tag, uint16_t type, uint32_t count,
              uint32_t value)
{
    Store16(&built->tiff, entryOffset, big, tag);
    Store16(&built->tiff, entryOffset + 2, big, type);
    Store32(&built->tiff, entryOffset + 4, big, count);
    Store32(&built->tiff, entryOffset + 8, big, value);
}

// Lays an IFD of one entry and a next-IFD link of 0 at `ifdOffset`.
void SetOneEntryIfd(ThumbnailTiff* built, size_t ifdOffset, bool big, uint16_t tag, uint16_t type, uint32_t count,
                    uint32_t value)
{
    Store16(&built->tiff, ifdOffset, big, 1);
    SetEntry(built, ifdOffset + 2, big, tag, type, count, value);
    Store32(&built->tiff, ifdOffset + 2 + IFD_ENTRY_LENGTH, big, 0);
}

// Zero bytes after the thumbnail up to the data's end, as exiftool pads the
// data to an even length, are the thumbnail's room: 1 to 3 of them, where
// no offset of IFD0, IFD1, the Exif, GPS or Interop IFD leads into them.
// The Exif and Interop IFDs lie in the gap before the thumbnail; IFD0's
// Model entry is the one turned into a pointer.
TEST(FindThumbnail, PaddingCountsAsRoomWhereNothingPointsIntoIt)
{
    const size_t gap = 48;
    const size_t modelEntry = TIFF_HEADER_LENGTH + 2 + 2 * IFD_ENTRY_LENGTH;
    const uint16_t RATIONAL = 5, UNDEFINED = 7;
    struct Case {
        const char* name;
        Bytes tail;
        // Given the data, both byte orders, the gap's first byte and the padding's.
        std::function<void(ThumbnailTiff*, bool, uint32_t, uint32_t)> change;
        uint32_t padding;
    };
    auto none = [](ThumbnailTiff*, bool, uint32_t, uint32_t) {};
    const Case cases[] = {
        {"no padding", {}, none, 0},
        {"one zero byte", {0}, none, 1},
        {"three zero bytes", {0, 0, 0}, none, 3},
        {"four zero bytes", {0, 0, 0, 0}, none, 0},
        {"a byte that is not zero", {0, 0x20}, none, 0},
        {"IFD0's RATIONAL value begins in them", {0, 0, 0},
         [=](ThumbnailTiff* b, bool big, uint32_t, uint32_t pad) { SetEntry(b, modelEntry, big, 0x011A, RATIONAL, 1, pad + 1); },
         0},
        {"IFD0's ASCII value runs into them", {0, 0},
         [=](ThumbnailTiff* b, bool big, uint32_t, uint32_t pad) { SetEntry(b, modelEntry, big, TAG_MODEL, TYPE_ASCII, 10, pad - 9); },
         0},
        {"IFD0's ASCII value ends before them", {0, 0},
         [=](ThumbnailTiff* b, bool big, uint32_t, uint32_t pad) { SetEntry(b, modelEntry, big, TAG_MODEL, TYPE_ASCII, 10, pad - 10); },
         2},
        {"IFD0's value of a type TIFF does not define points into them", {0},
         [=](ThumbnailTiff* b, bool big, uint32_t, uint32_t pad) { SetEntry(b, modelEntry, big, 0x9999, 0x55, 1, pad); }, 0},
        {"IFD1's link leads into them", {0, 0},
         [](ThumbnailTiff* b, bool big, uint32_t, uint32_t pad) {
             Store32(&b->tiff, b->lengthEntryOffset + IFD_ENTRY_LENGTH, big, pad + 1);
         },
         0},
        {"IFD1's RATIONAL value in them", {0},
         [=](ThumbnailTiff* b, bool big, uint32_t, uint32_t pad) {
             SetEntry(b, b->ifd1OrientationEntryOffset - IFD_ENTRY_LENGTH, big, 0x011A, RATIONAL, 1, pad);
         },
         0},
        {"an Exif IFD's value in them", {0},
         [=](ThumbnailTiff* b, bool big, uint32_t gapStart, uint32_t pad) {
             SetEntry(b, modelEntry, big, 0x8769, TYPE_LONG, 1, gapStart);
             SetOneEntryIfd(b, gapStart, big, 0x9003, TYPE_ASCII, 20, pad);
         },
         0},
        {"an Exif IFD's value elsewhere", {0},
         [=](ThumbnailTiff* b, bool big, uint32_t gapStart, uint32_t) {
             SetEntry(b, modelEntry, big, 0x8769, TYPE_LONG, 1, gapStart);
             SetOneEntryIfd(b, gapStart, big, 0x9003, TYPE_ASCII, 20, gapStart + 20);
         },
         1},
        {"an Exif IFD past the data's end", {0},
         [=](ThumbnailTiff* b, bool big, uint32_t, uint32_t) { SetEntry(b, modelEntry, big, 0x8769, TYPE_LONG, 1, 0xFFFFFF00); },
         1},
        {"an Exif IFD whose count runs past the data", {0},
         [=](ThumbnailTiff* b, bool big, uint32_t gapStart, uint32_t) {
             SetEntry(b, modelEntry, big, 0x8769, TYPE_LONG, 1, gapStart);
             Store16(&b->tiff, gapStart, big, 0x7FFF);
         },
         0},
        {"a GPS IFD said to begin in them", {0, 0},
         [=](ThumbnailTiff* b, bool big, uint32_t, uint32_t pad) { SetEntry(b, modelEntry, big, 0x8825, TYPE_LONG, 1, pad + 1); },
         0},
        {"an Interop IFD's value in them", {0},
         [=](ThumbnailTiff* b, bool big, uint32_t gapStart, uint32_t pad) {
             SetEntry(b, modelEntry, big, 0x8769, TYPE_LONG, 1, gapStart);
             SetOneEntryIfd(b, gapStart, big, 0xA005, TYPE_LONG, 1, gapStart + 20);
             SetOneEntryIfd(b, gapStart + 20, big, 0x0002, UNDEFINED, 8, pad);
         },
         0},
        {"an Interop IFD's value elsewhere", {0},
         [=](ThumbnailTiff* b, bool big, uint32_t gapStart, uint32_t) {
             SetEntry(b, modelEntry, big, 0x8769, TYPE_LONG, 1, gapStart);
             SetOneEntryIfd(b, gapStart, big, 0xA005, TYPE_LONG, 1, gapStart + 20);
             SetOneEntryIfd(b, gapStart + 20, big, 0x0002, UNDEFINED, 8, gapStart + 40);
         },
         1},
    };
    for (bool big : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(OrderName(big)) + ": " + c.name);
            ThumbnailExifLayout layout = Layout(big, TYPE_SHORT, 6);
            layout.thumbnailGap = gap;
            layout.tiffTail = c.tail;
            ThumbnailTiff built = BuildThumbnailTiff(layout, OldThumbnail());
            const uint32_t padStart = static_cast<uint32_t>(built.thumbnailOffset + OldThumbnail().size());
            c.change(&built, big, static_cast<uint32_t>(built.thumbnailOffset - gap), padStart);
            ThumbnailPlace place;
            ASSERT_EQ(FindThumbnail(built.tiff.data(), Length(built.tiff), &place), 1);
            EXPECT_EQ(place.thumbnailLength, OldThumbnail().size());
            EXPECT_EQ(place.paddingLength, c.padding);
            // Thumbnail and padding, no more, are what a turned one may take
            // in place.
            const Bytes longest = SizedJpeg(120, 160, OldThumbnail().size() + c.padding);
            const Bytes longer = SizedJpeg(120, 160, OldThumbnail().size() + c.padding + 1);
            Bytes tiff = built.tiff;
            EXPECT_EQ(WriteThumbnail(tiff.data(), Length(tiff), place, longer.data(), Length(longer)), -1);
            EXPECT_EQ(tiff, built.tiff);
            ASSERT_EQ(WriteThumbnail(tiff.data(), Length(tiff), place, longest.data(), Length(longest)), 0);
            EXPECT_TRUE(std::equal(longest.begin(), longest.end(), tiff.begin() + static_cast<std::ptrdiff_t>(built.thumbnailOffset)));
            EXPECT_EQ(EntryValue(tiff, built.lengthEntryOffset, big), longest.size());
            ThumbnailPlace again;
            ASSERT_EQ(FindThumbnail(tiff.data(), Length(tiff), &again), 1);
            EXPECT_EQ(again.thumbnailLength, longest.size());
            EXPECT_EQ(ThumbnailCanGrow(place, Length(built.tiff), Length(longer)), c.tail.size() == c.padding ? 1 : 0);
        }
    }
}

// IFD1's count run into its own thumbnail (a damaged or crafted file): a
// viewer reads IFD1's first entries and shows the thumbnail, so it is one
// to unlink, though not to write through. Only a thumbnail such a viewer
// finds is one: whole inside the data with its SOI, named by entries that
// lie before it, in an IFD1 whose count stays inside the data.
TEST(FindDamagedThumbnail, ThumbnailsViewersFindThroughACountRunIntoThem)
{
    struct Case {
        const char* name;
        std::function<void(ThumbnailTiff*, bool)> change;
        int thumbnail;  // what FindThumbnail says
        int damaged;    // what FindDamagedThumbnail says
    };
    // IFD1's count raised by `more` entries over its own.
    auto counted = [](uint32_t more) {
        return [more](ThumbnailTiff* b, bool big) {
            const uint32_t own = static_cast<uint32_t>((b->lengthEntryOffset - b->ifd1Offset - 2) / IFD_ENTRY_LENGTH + 1);
            Store16(&b->tiff, b->ifd1Offset, big, own + more);
        };
    };
    const uint32_t toTheEnd =
        static_cast<uint32_t>((OldThumbnail().size() + 4) / IFD_ENTRY_LENGTH);  // from IFD1's link on, whole entries
    const Case cases[] = {
        {"a sound IFD1", [](ThumbnailTiff*, bool) {}, 1, 0},
        {"a count one entry into the thumbnail", counted(1), 0, 1},
        {"a count whose entries end at the data's last byte", counted(toTheEnd), 0, 1},
        {"a count past the data's end", counted(toTheEnd + 1), 0, 0},
        {"a count into a thumbnail without SOI",
         [&](ThumbnailTiff* b, bool big) {
             counted(1)(b, big);
             b->tiff[b->thumbnailOffset + 1] = 0xD9;
         },
         0, 0},
        {"a count into a thumbnail whose 0x0202 runs past the data",
         [&](ThumbnailTiff* b, bool big) {
             counted(1)(b, big);
             Store32(&b->tiff, b->lengthEntryOffset + 8, big, static_cast<uint32_t>(OldThumbnail().size() + 1));
         },
         0, 0},
        {"a 0x0201 entry among the thumbnail's bytes alone",
         [&](ThumbnailTiff* b, bool big) {
             counted(toTheEnd)(b, big);
             Store16(&b->tiff, b->formatEntryOffset, big, 0x0203);
             // The first entry place in the thumbnail's comment segment.
             size_t entry = b->lengthEntryOffset;
             while (entry < b->thumbnailOffset + 8)
                 entry += IFD_ENTRY_LENGTH;
             Store16(&b->tiff, entry, big, TAG_JPEG_INTERCHANGE_FORMAT);
             Store16(&b->tiff, entry + 2, big, TYPE_LONG);
             Store32(&b->tiff, entry + 4, big, 1);
             Store32(&b->tiff, entry + 8, big, static_cast<uint32_t>(b->thumbnailOffset));
         },
         0, 0},
    };
    for (bool big : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(OrderName(big)) + ": " + c.name);
            ThumbnailTiff built = BuildThumbnailTiff(Layout(big, TYPE_SHORT, 6), OldThumbnail());
            c.change(&built, big);
            ThumbnailPlace place;
            EXPECT_EQ(FindThumbnail(built.tiff.data(), Length(built.tiff), &place), c.thumbnail);
            ASSERT_EQ(FindDamagedThumbnail(built.tiff.data(), Length(built.tiff), &place), c.damaged);
            if (c.damaged == 0)
                continue;
            EXPECT_EQ(place.bigEndian, big);
            EXPECT_EQ(place.linkTiffOffset, built.linkOffset);
            EXPECT_EQ(place.thumbnailTiffOffset, built.thumbnailOffset);
            EXPECT_EQ(place.thumbnailLength, OldThumbnail().size());
            // The unlink: IFD0's link alone set to 0, and neither finds it then.
            Bytes expected = built.tiff;
            Store32(&expected, built.linkOffset, big, 0);
            DropThumbnail(built.tiff.data(), place);
            EXPECT_EQ(built.tiff, expected);
            EXPECT_EQ(FindDamagedThumbnail(built.tiff.data(), Length(built.tiff), &place), 0);
            uint32_t valueOffset = 0;
            EXPECT_EQ(FindOrientationInTiff(built.tiff.data(), Length(built.tiff), &valueOffset), 6);
        }
    }
}

// A thumbnail or an IFD1 that shares bytes with the TIFF header or the IFDs
// it would be written through is none: writing it would rewrite IFD0's
// offset or entries, or its own. Each case holds an SOI where the thumbnail is said to begin, so that
// only the overlap can refuse it.
TEST(FindThumbnail, NoThumbnailOrIfd1OverlappingTheIfds)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(OrderName(big));
        ThumbnailPlace place;

        // Said to begin at a value field holding FF D8, in IFD1 (its first
        // entry's), in IFD0 (Make's), and at IFD1's own link, which nothing
        // writes: only the last is a thumbnail.
        const ThumbnailTiff built = BuildThumbnailTiff(Layout(big), OldThumbnail());
        const size_t ifd1Link = built.formatEntryOffset + 2 * IFD_ENTRY_LENGTH;
        const size_t starts[] = {built.ifd1Offset + 2 + 8, TIFF_HEADER_LENGTH + 2 + 8, ifd1Link};
        for (size_t start : starts) {
            SCOPED_TRACE("thumbnail at " + std::to_string(start));
            Bytes tiff = built.tiff;
            tiff[start] = 0xFF;
            tiff[start + 1] = 0xD8;
            Store32(&tiff, built.formatEntryOffset + 8, big, static_cast<uint32_t>(start));
            Store32(&tiff, built.lengthEntryOffset + 8, big, 4);
            EXPECT_EQ(FindThumbnail(tiff.data(), Length(tiff), &place), start == ifd1Link ? 1 : 0);
        }

        // The thumbnail over the TIFF header's IFD0 offset, whose bytes read
        // FF D8 when IFD0 lies at 0xD8FF (II) or 0xFFD8 (MM); the same bytes
        // right after the header are a thumbnail.
        ExifLayout far;
        far.bigEndian = big;
        far.ifd0Gap = (big ? 0xFFD8 : 0xD8FF) - TIFF_HEADER_LENGTH;
        far.ifd0 = {ShortEntry(big, TAG_ORIENTATION, 6)};
        const uint32_t inHeader = big ? 6 : 4;
        far.ifd1 = {LongEntry(big, TAG_JPEG_INTERCHANGE_FORMAT, inHeader),
                    LongEntry(big, TAG_JPEG_INTERCHANGE_FORMAT_LENGTH, 4)};
        Bytes farTiff = BuildTiff(far);
        ASSERT_EQ(farTiff[inHeader], 0xFF);
        ASSERT_EQ(farTiff[inHeader + 1], 0xD8);
        EXPECT_EQ(FindThumbnail(farTiff.data(), Length(farTiff), &place), 0);
        farTiff[TIFF_HEADER_LENGTH] = 0xFF;
        farTiff[TIFF_HEADER_LENGTH + 1] = 0xD8;
        const size_t formatValue = farTiff.size() - 4 - 2 * IFD_ENTRY_LENGTH + 8;
        Store32(&farTiff, formatValue, big, static_cast<uint32_t>(TIFF_HEADER_LENGTH));
        EXPECT_EQ(FindThumbnail(farTiff.data(), Length(farTiff), &place), 1);

        // IFD0 holding the thumbnail's tags itself and linked to itself:
        // that IFD1 is IFD0, whose Orientation would be the thumbnail's. A
        // copy of the same entries as an IFD1 of its own is found.
        const uint32_t thumbnailOffset = 100;
        ExifLayout self;
        self.bigEndian = big;
        self.ifd0 = {ShortEntry(big, TAG_ORIENTATION, 6), LongEntry(big, TAG_JPEG_INTERCHANGE_FORMAT, thumbnailOffset),
                     LongEntry(big, TAG_JPEG_INTERCHANGE_FORMAT_LENGTH, Length(OldThumbnail()))};
        Bytes tiff = BuildTiff(self);
        const size_t linkOffset = tiff.size() - 4;
        const size_t ifd1Offset = tiff.size();
        const Bytes ifd0(tiff.begin() + TIFF_HEADER_LENGTH,
                         tiff.begin() + static_cast<std::ptrdiff_t>(TIFF_HEADER_LENGTH + 2 + 3 * IFD_ENTRY_LENGTH));
        tiff.insert(tiff.end(), ifd0.begin(), ifd0.end());
        tiff.resize(thumbnailOffset, 0);
        tiff = Concat(tiff, OldThumbnail());
        Store32(&tiff, linkOffset, big, static_cast<uint32_t>(TIFF_HEADER_LENGTH));
        EXPECT_EQ(FindThumbnail(tiff.data(), Length(tiff), &place), 0);
        Store32(&tiff, linkOffset, big, static_cast<uint32_t>(ifd1Offset));
        EXPECT_EQ(FindThumbnail(tiff.data(), Length(tiff), &place), 1);
    }
}

// The first entry of each tag decides; an optional one of another type or
// count is left out rather than written in a type it does not have.
TEST(FindThumbnail, FirstEntryOfEachTagAndUnusableOptionalEntries)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(OrderName(big));
        ThumbnailPlace place;

        ThumbnailTiff rational = BuildThumbnailTiff(Layout(big, TYPE_SHORT, 6), OldThumbnail());
        Store16(&rational.tiff, rational.widthEntryOffset + 2, big, 5);
        Store32(&rational.tiff, rational.ifd1OrientationEntryOffset + 4, big, 2);
        ASSERT_EQ(FindThumbnail(rational.tiff.data(), Length(rational.tiff), &place), 1);
        EXPECT_EQ(place.width.entryTiffOffset, 0u);
        EXPECT_EQ(place.height.entryTiffOffset, rational.heightEntryOffset);
        EXPECT_EQ(place.orientation.entryTiffOffset, 0u);

        // IFD1's first entry (Compression) renamed to 0x0202 ahead of the
        // real one: its length counts.
        ThumbnailTiff twice = BuildThumbnailTiff(Layout(big), OldThumbnail());
        const size_t compressionEntry = twice.ifd1Offset + 2;
        Store16(&twice.tiff, compressionEntry, big, TAG_JPEG_INTERCHANGE_FORMAT_LENGTH);
        Store16(&twice.tiff, compressionEntry + 2, big, TYPE_LONG);
        Store32(&twice.tiff, compressionEntry + 8, big, 100);
        ASSERT_EQ(FindThumbnail(twice.tiff.data(), Length(twice.tiff), &place), 1);
        EXPECT_EQ(place.length.entryTiffOffset, compressionEntry);
        EXPECT_EQ(place.thumbnailLength, 100u);
    }
}

// The bytes WriteThumbnail may change: the old thumbnail's and the value
// fields of the entries it sets (a SHORT's first two bytes, a LONG's four).
std::vector<bool> WritableBytes(const ThumbnailTiff& built, const ThumbnailExifLayout& layout)
{
    std::vector<bool> writable(built.tiff.size(), false);
    for (size_t i = 0; i < OldThumbnail().size(); i++)
        writable[built.thumbnailOffset + i] = true;
    auto field = [&](size_t entryOffset, uint16_t type) {
        if (entryOffset == 0)
            return;
        for (size_t i = 0; i < (type == TYPE_SHORT ? 2u : 4u); i++)
            writable[entryOffset + 8 + i] = true;
    };
    field(built.lengthEntryOffset, layout.locatorType);
    field(built.widthEntryOffset, layout.sizeType);
    field(built.heightEntryOffset, layout.sizeType);
    field(built.ifd1OrientationEntryOffset, TYPE_SHORT);
    return writable;
}

TEST(WriteThumbnail, WritesTheTurnedThumbnailAndItsFieldsOnly)
{
    struct Turned {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Turned> turnedOnes = {
        {"120x160, shorter", SizedJpeg(120, 160, 200)},
        {"120x144 (partial blocks trimmed), exactly the old length", SizedJpeg(120, 144, OldThumbnail().size())},
    };

    for (bool big : {false, true}) {
        for (const Ifd1Shape& shape : SHAPES) {
            for (const Turned& turned : turnedOnes) {
                SCOPED_TRACE(std::string(OrderName(big)) + ", " + shape.name + ", " + turned.name);
                ThumbnailExifLayout layout = Layout(big, shape.sizeType, shape.ifd1Orientation, shape.locatorType);
                layout.tiffTail = {0x5A, 0xA5, 0x5A};
                ThumbnailTiff built = BuildThumbnailTiff(layout, OldThumbnail());
                // A SHORT's other two bytes hold something: a writer of four
                // bytes into a SHORT shows.
                auto fill = [&](size_t entry, uint16_t type) {
                    if (entry != 0 && type == TYPE_SHORT) {
                        built.tiff[entry + 10] = 0xEE;
                        built.tiff[entry + 11] = 0xEE;
                    }
                };
                fill(built.widthEntryOffset, shape.sizeType);
                fill(built.heightEntryOffset, shape.sizeType);
                fill(built.ifd1OrientationEntryOffset, TYPE_SHORT);
                fill(built.lengthEntryOffset, shape.locatorType);
                const Bytes before = built.tiff;

                ThumbnailPlace place;
                ASSERT_EQ(FindThumbnail(built.tiff.data(), Length(built.tiff), &place), 1);
                ASSERT_EQ(WriteThumbnail(built.tiff.data(), Length(built.tiff), place, turned.bytes.data(),
                                         Length(turned.bytes)),
                          0);

                const Bytes& after = built.tiff;
                ASSERT_EQ(after.size(), before.size());
                const Bytes written(after.begin() + static_cast<std::ptrdiff_t>(built.thumbnailOffset),
                                    after.begin() + static_cast<std::ptrdiff_t>(built.thumbnailOffset + OldThumbnail().size()));
                Bytes expected = turned.bytes;
                expected.resize(OldThumbnail().size(), 0);
                EXPECT_EQ(written, expected);

                EXPECT_EQ(EntryValue(after, built.lengthEntryOffset, big), turned.bytes.size());
                uint32_t width = 0;
                uint32_t height = 0;
                ASSERT_EQ(JpegFrameSize(turned.bytes.data(), turned.bytes.size(), &width, &height), 1);
                if (built.widthEntryOffset != 0) {
                    EXPECT_EQ(EntryValue(after, built.widthEntryOffset, big), width);
                    EXPECT_EQ(EntryValue(after, built.heightEntryOffset, big), height);
                }
                if (built.ifd1OrientationEntryOffset != 0) {
                    EXPECT_EQ(EntryValue(after, built.ifd1OrientationEntryOffset, big), 1u);
                }

                const std::vector<bool> writable = WritableBytes(built, layout);
                for (size_t i = 0; i < before.size(); i++) {
                    if (!writable[i]) {
                        EXPECT_EQ(after[i], before[i]) << "byte " << i << " changed";
                    }
                }

                // What a reader of the result finds: the turned thumbnail,
                // and IFD0's Orientation where it was.
                ThumbnailPlace again;
                ASSERT_EQ(FindThumbnail(after.data(), Length(after), &again), 1);
                EXPECT_EQ(again.thumbnailLength, turned.bytes.size());
                uint32_t valueOffset = 0;
                EXPECT_EQ(FindOrientationInTiff(after.data(), Length(after), &valueOffset), 6);
                EXPECT_EQ(valueOffset, built.orientationValueOffset);
            }
        }
    }
}

TEST(WriteThumbnail, RefusesWhatDoesNotFitOrCannotBeRead)
{
    const size_t oldLength = OldThumbnail().size();
    const Bytes frame = FrameOnlyJpeg(120, 160);
    Bytes noSoi = frame;
    noSoi[1] = 0xD9;
    Bytes scanFirst = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    scanFirst = Concat(scanFirst, Bytes(frame.begin() + 2, frame.end()));
    const Bytes cutInFrame = Prefix(frame, frame.size() - 3);

    struct Refusal {
        const char* name;
        Bytes turned;
        int cutFromEnd;  // bytes of the TIFF data not handed over
    };
    const Refusal refusals[] = {
        {"one byte longer than the old thumbnail", SizedJpeg(120, 160, oldLength + 1), 0},
        {"no SOI", noSoi, 0},
        {"a scan before the frame", scanFirst, 0},
        {"the frame cut short", cutInFrame, 0},
        {"no bytes", Bytes(), 0},
        {"TIFF data ending one byte inside the old thumbnail", frame, 1},
    };
    for (bool big : {false, true}) {
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(std::string(OrderName(big)) + ": " + refusal.name);
            ThumbnailTiff built = BuildThumbnailTiff(Layout(big, TYPE_LONG, 6), OldThumbnail());
            ThumbnailPlace place;
            ASSERT_EQ(FindThumbnail(built.tiff.data(), Length(built.tiff), &place), 1);
            const Bytes before = built.tiff;
            EXPECT_EQ(WriteThumbnail(built.tiff.data(), Length(built.tiff) - static_cast<uint32_t>(refusal.cutFromEnd),
                                     place, refusal.turned.data(), Length(refusal.turned)),
                      -1);
            EXPECT_EQ(built.tiff, before);
        }
    }
}

// A place that is not this data's: each field's entry said to start 11
// bytes before the data's end is refused; 12 bytes before, it is written.
TEST(WriteThumbnail, RefusesAFieldOutsideTheData)
{
    const Bytes turned = FrameOnlyJpeg(120, 160);
    for (bool big : {false, true}) {
        for (int field = 0; field < 4; field++) {
            for (uint32_t fromEnd : {11u, 12u}) {
                SCOPED_TRACE(std::string(OrderName(big)) + ", field " + std::to_string(field) + ", " +
                             std::to_string(fromEnd) + " bytes before the end");
                ThumbnailExifLayout layout = Layout(big, TYPE_LONG, 6);
                layout.tiffTail = Bytes(12, 0);
                ThumbnailTiff built = BuildThumbnailTiff(layout, OldThumbnail());
                ThumbnailPlace place;
                ASSERT_EQ(FindThumbnail(built.tiff.data(), Length(built.tiff), &place), 1);
                ThumbnailField* fields[] = {&place.length, &place.width, &place.height, &place.orientation};
                fields[field]->entryTiffOffset = Length(built.tiff) - fromEnd;
                const Bytes before = built.tiff;
                const int written =
                    WriteThumbnail(built.tiff.data(), Length(built.tiff), place, turned.data(), Length(turned));
                EXPECT_EQ(written, fromEnd == 12 ? 0 : -1);
                if (written != 0) {
                    EXPECT_EQ(built.tiff, before);
                }
            }
        }
    }
}

TEST(DropThumbnail, ZeroesIfd0sLinkAndNothingElse)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(OrderName(big));
        ThumbnailTiff built = BuildThumbnailTiff(Layout(big, TYPE_SHORT, 6), OldThumbnail());
        ThumbnailPlace place;
        ASSERT_EQ(FindThumbnail(built.tiff.data(), Length(built.tiff), &place), 1);
        Bytes expected = built.tiff;
        Store32(&expected, built.linkOffset, big, 0);

        DropThumbnail(built.tiff.data(), place);
        EXPECT_EQ(built.tiff, expected);
        EXPECT_EQ(FindThumbnail(built.tiff.data(), Length(built.tiff), &place), 0);
        uint32_t valueOffset = 0;
        EXPECT_EQ(FindOrientationInTiff(built.tiff.data(), Length(built.tiff), &valueOffset), 6);
    }
}

TEST(JpegFrameSize, ReadsTheFirstFrameHeader)
{
    struct FrameCase {
        std::string name;
        Bytes jpeg;
        int result;
        uint32_t width;
        uint32_t height;
    };
    const Bytes frame = FrameOnlyJpeg(160, 120);
    const Bytes soi = {0xFF, 0xD8};
    const Bytes afterSoi(frame.begin() + 2, frame.end());
    // A segment shaped like a frame header of 999x999 under a marker that
    // shares the SOFn range but starts no frame.
    auto lookalike = [](unsigned char marker) {
        return Bytes{0xFF, marker, 0x00, 0x0B, 0x08, 0x03, 0xE7, 0x03, 0xE7, 0x01, 0x01, 0x11, 0x00};
    };
    Bytes shortFrame = frame;
    shortFrame[5] = 7;  // SOF length 7: no room for the width

    std::vector<FrameCase> cases = {
        {"baseline", frame, 1, 160, 120},
        {"after a comment segment", FrameOnlyJpeg(160, 120, 0xC0, 40), 1, 160, 120},
        {"JFIF and Adobe segments first", Concat(Concat(Concat(soi, JfifSegment()), AdobeSegment(0)), afterSoi), 1,
         160, 120},
        {"sides of 65535", FrameOnlyJpeg(65535, 65535), 1, 65535, 65535},
        {"a scan first", Concat(Concat(soi, {0xFF, 0xDA, 0x00, 0x02}), afterSoi), 0, 0, 0},
        {"EOI first", Concat(Concat(soi, {0xFF, 0xD9}), afterSoi), 0, 0, 0},
        {"a restart marker first", Concat(Concat(soi, {0xFF, 0xD0}), afterSoi), 0, 0, 0},
        {"no SOI", afterSoi, 0, 0, 0},
        {"a segment length of 1", Concat(Concat(soi, {0xFF, 0xFE, 0x00, 0x01}), afterSoi), 0, 0, 0},
        {"a segment running past the end", Concat(soi, {0xFF, 0xFE, 0x00, 0x05, 'a', 'b'}), 0, 0, 0},
        {"a byte that is no marker", Concat(Concat(soi, {0x00}), afterSoi), 0, 0, 0},
        {"SOF length 7", shortFrame, 0, 0, 0},
        {"width 0", FrameOnlyJpeg(0, 120), 0, 0, 0},
        {"height 0 (a DNL frame)", FrameOnlyJpeg(160, 0), 0, 0, 0},
    };
    for (unsigned char sof : {0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF})
        cases.push_back({"SOF marker " + std::to_string(sof), FrameOnlyJpeg(33, 44, sof), 1, 33, 44});
    for (unsigned char notSof : {0xC4, 0xC8, 0xCC})
        cases.push_back({"marker " + std::to_string(notSof) + " passed over",
                         Concat(Concat(soi, lookalike(notSof)), afterSoi), 1, 160, 120});
    // Cut anywhere before the frame header's last byte, and just after it.
    const size_t frameEnd = frame.size() - 2;
    for (size_t cut = 0; cut < frameEnd; cut++)
        cases.push_back({"cut at " + std::to_string(cut), Prefix(frame, cut), 0, 0, 0});
    cases.push_back({"cut right after the frame header", Prefix(frame, frameEnd), 1, 160, 120});

    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t width = 12345;
        uint32_t height = 12345;
        ASSERT_EQ(JpegFrameSize(c.jpeg.data(), c.jpeg.size(), &width, &height), c.result);
        if (c.result == 1) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
    }
}

// The head of a copy as jpegtran writes it: an Adobe APP14 of its own for a
// CMYK or YCCK picture, any APPn it copied before the EXIF APP1, the APP1,
// then the rest.
TEST(FindExifInHead, FindsTheExifDataBehindOtherAppnSegments)
{
    const Bytes soi = {0xFF, 0xD8};
    const Bytes app1 = ExifWithThumbnail(Layout(false), OldThumbnail());
    const uint32_t tiffLength = Length(app1) - 10;
    const Bytes dqt = {0xFF, 0xDB, 0x00, 0x43};
    const Bytes xmp = Concat({0xFF, 0xE1, 0x00, 0x1F}, Bytes(29, 'x'));
    const Bytes shortExif = {0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f'};

    struct HeadCase {
        const char* name;
        Bytes head;
        int found;
        uint32_t tiffFileOffset;
    };
    const HeadCase cases[] = {
        {"APP1 right after SOI", Concat(Concat(soi, app1), dqt), 1, 12},
        {"JFIF APP0 first", Concat(Concat(Concat(soi, JfifSegment()), app1), dqt), 1, 12 + 18},
        {"Adobe APP14 first (CMYK)", Concat(Concat(Concat(soi, AdobeSegment(0)), app1), dqt), 1, 12 + 16},
        {"JFIF and Adobe (YCCK) first",
         Concat(Concat(Concat(Concat(soi, JfifSegment()), AdobeSegment(2)), app1), dqt), 1, 12 + 18 + 16},
        {"an XMP APP1 first", Concat(Concat(soi, xmp), app1), 1, 12 + 33},
        {"an APP1 of length 6 with \"Exif\" first", Concat(Concat(soi, shortExif), app1), 1, 12 + 8},
        {"DQT before APP1", Concat(Concat(soi, dqt), app1), 0, 0},
        {"JFIF, then DQT", Concat(Concat(Concat(soi, JfifSegment()), dqt), app1), 0, 0},
        {"no SOI", Concat(JfifSegment(), app1), 0, 0},
        {"APP0 of length 1", Concat(Concat(soi, {0xFF, 0xE0, 0x00, 0x01}), app1), 0, 0},
        {"APP0 of length 0", Concat(Concat(soi, {0xFF, 0xE0, 0x00, 0x00}), app1), 0, 0},
        {"APP0 running past the head", Concat(soi, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F'}), 0, 0},
        {"APP0 only", Concat(soi, JfifSegment()), 0, 0},
        {"SOI only", soi, 0, 0},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t tiffFileOffset = 0;
        uint32_t length = 0;
        ASSERT_EQ(FindExifInHead(c.head.data(), c.head.size(), &tiffFileOffset, &length), c.found);
        if (c.found == 1) {
            EXPECT_EQ(tiffFileOffset, c.tiffFileOffset);
            EXPECT_EQ(length, tiffLength);
        }
    }
}

// A head cut anywhere before the EXIF segment's last byte holds no EXIF data
// yet; once whole, the walks of IFD0 and IFD1 read it where it lies.
TEST(FindExifInHead, HeadCutBeforeTheSegmentEndsAndTheWalksOnWhatItFinds)
{
    const Bytes soi = {0xFF, 0xD8};
    for (bool big : {false, true}) {
        SCOPED_TRACE(OrderName(big));
        const ThumbnailExifLayout layout = Layout(big, TYPE_SHORT, 6);
        const ThumbnailTiff built = BuildThumbnailTiff(layout, OldThumbnail());
        const Bytes head = Concat(Concat(Concat(soi, JfifSegment()), AdobeSegment(0)),
                                  ExifWithThumbnail(layout, OldThumbnail()));
        const uint32_t expectedOffset = 2 + 18 + 16 + 10;
        ASSERT_EQ(head.size(), expectedOffset + built.tiff.size());

        for (size_t cut = 0; cut < head.size(); cut++) {
            uint32_t tiffFileOffset = 0;
            uint32_t tiffLength = 0;
            ASSERT_EQ(FindExifInHead(head.data(), cut, &tiffFileOffset, &tiffLength), 0) << "cut at " << cut;
        }

        uint32_t tiffFileOffset = 0;
        uint32_t tiffLength = 0;
        ASSERT_EQ(FindExifInHead(head.data(), head.size(), &tiffFileOffset, &tiffLength), 1);
        EXPECT_EQ(tiffFileOffset, expectedOffset);
        EXPECT_EQ(tiffLength, built.tiff.size());

        const unsigned char* tiff = head.data() + tiffFileOffset;
        uint32_t valueOffset = 0;
        EXPECT_EQ(FindOrientationInTiff(tiff, tiffLength, &valueOffset), 6);
        EXPECT_EQ(valueOffset, built.orientationValueOffset);
        ThumbnailPlace place;
        ASSERT_EQ(FindThumbnail(tiff, tiffLength, &place), 1);
        EXPECT_EQ(place.thumbnailTiffOffset, built.thumbnailOffset);
    }
}

}  // namespace
