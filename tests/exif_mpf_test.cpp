// The MPF index on byte-built segments in both byte orders: what it reads,
// every shape it refuses, the one entry SetMpfImage writes, the plan that
// moves the further images after a picture of a new length, and exiftool's
// reading of a built file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../exif/mpf.h"
#include "../exif/picture_end.h"
#include "cjpeg_pictures.h"
#include "exiftool_output.h"
#include "jpeg_builder.h"
#include "trailer_builder.h"

namespace {

const char* OrderName(bool bigEndian)
{
    return bigEndian ? "MM" : "II";
}

uint32_t Read32At(const Bytes& data, size_t offset, bool bigEndian)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; i++) {
        const uint32_t byte = data[offset + i];
        value |= bigEndian ? byte << (24 - 8 * i) : byte << (8 * i);
    }
    return value;
}

// A gain-map-like index: the picture and two further images.
MpfLayout ThreeImages(bool bigEndian)
{
    MpfLayout layout;
    layout.bigEndian = bigEndian;
    layout.entries = {{MP_BASELINE_PRIMARY, 5000, 0},
                      {MP_LARGE_THUMBNAIL, 0x01020304, 0x0A0B0C0D, 1, 2},
                      {MP_UNDEFINED_TYPE, 700, 0x00FFEE11}};
    return layout;
}

int Parse(const Bytes& data, MpfIndex* index)
{
    return ParseMpfIndex(data.data(), static_cast<uint32_t>(data.size()), index);
}

TEST(ParseMpfIndex, ReadsEveryEntryInEitherByteOrder)
{
    for (bool bigEndian : {false, true}) {
        for (size_t count : {1, 2, 3, 32}) {
            SCOPED_TRACE(std::string(OrderName(bigEndian)) + ", " + std::to_string(count) + " images");
            MpfLayout layout;
            layout.bigEndian = bigEndian;
            for (uint32_t i = 0; i < count; i++)
                layout.entries.push_back({0x00010000u + i, 1000u * (i + 1), i == 0 ? 0 : 0x12345600u + i});
            layout.tail = {1, 2, 3};  // the segment may go on after the entries
            const Bytes data = BuildMpfData(layout);
            MpfIndex index;
            ASSERT_EQ(Parse(data, &index), 1);
            EXPECT_EQ(index.bigEndian, bigEndian);
            EXPECT_EQ(index.headerOffset, 4u);
            ASSERT_EQ(index.imageCount, count);
            for (uint32_t i = 0; i < count; i++) {
                SCOPED_TRACE("image " + std::to_string(i));
                const MpfImage& image = index.images[i];
                EXPECT_EQ(image.attribute, layout.entries[i].attribute);
                EXPECT_EQ(image.size, layout.entries[i].size);
                EXPECT_EQ(image.offset, layout.entries[i].offset);
                const size_t entry = MpfEntriesDataOffset(layout) + 16 * i;
                EXPECT_EQ(image.sizeFieldOffset, entry + 4);
                EXPECT_EQ(image.offsetFieldOffset, entry + 8);
                EXPECT_EQ(Read32At(data, image.sizeFieldOffset, bigEndian), image.size);
                EXPECT_EQ(Read32At(data, image.offsetFieldOffset, bigEndian), image.offset);
            }
        }
    }
}

TEST(ParseMpfIndex, RefusesWhatIsNoUsableIndex)
{
    struct Refused {
        const char* name;
        void (*change)(MpfLayout*);
    };
    const Refused refused[] = {
        {"no images", [](MpfLayout* l) { l->entries.clear(); }},
        {"33 images", [](MpfLayout* l) { l->entries.resize(33, {0, 1, 1}); }},
        {"a byte order mark of II and MM", [](MpfLayout* l) { l->byteOrderMark = {'I', 'M'}; }},
        {"the byte order mark of the other order",
         [](MpfLayout* l) { l->byteOrderMark = l->bigEndian ? Bytes{'I', 'I'} : Bytes{'M', 'M'}; }},
        {"the IFD past the data", [](MpfLayout* l) { l->ifdOffset = 100000; }},
        {"the IFD offset at its most", [](MpfLayout* l) { l->ifdOffset = 0xFFFFFFFF; }},
        {"more IFD entries than the data holds", [](MpfLayout* l) { l->ifdEntryCount = 40; }},
        {"the IFD's count leaving out MPEntry", [](MpfLayout* l) { l->ifdEntryCount = 2; }},
        {"no NumberOfImages or MPEntry in the count", [](MpfLayout* l) { l->ifdEntryCount = 1; }},
        {"NumberOfImages as a SHORT", [](MpfLayout* l) { l->numberType = TYPE_SHORT; }},
        {"NumberOfImages of count 2", [](MpfLayout* l) { l->numberCount = 2; }},
        {"NumberOfImages 0", [](MpfLayout* l) { l->numberOfImages = 0; }},
        {"NumberOfImages one more than the entries", [](MpfLayout* l) { l->numberOfImages = 4; }},
        {"NumberOfImages one less than the entries", [](MpfLayout* l) { l->numberOfImages = 2; }},
        {"NumberOfImages at its most", [](MpfLayout* l) { l->numberOfImages = 0xFFFFFFFF; }},
        {"MPEntry as LONG", [](MpfLayout* l) { l->entryType = TYPE_LONG; }},
        {"MPEntry one byte longer", [](MpfLayout* l) { l->entryCount = 49; }},
        {"MPEntry one byte shorter", [](MpfLayout* l) { l->entryCount = 47; }},
        {"MPEntry past the data", [](MpfLayout* l) { l->entriesOffset = 1000; }},
        {"MPEntry one byte too far", [](MpfLayout* l) {
             l->entriesOffset = static_cast<int64_t>(MpfEntriesDataOffset(*l) - MPF_HEADER_DATA_OFFSET + 1);
         }},
        {"MPEntry wrapping round 32 bits", [](MpfLayout* l) { l->entriesOffset = 0xFFFFFFF0; }},
        {"NumberOfImages twice", [](MpfLayout* l) { l->extraIfdEntries = {{0xB001, TYPE_LONG, 1, {3, 0, 0, 3}}}; }},
        {"MPEntry twice", [](MpfLayout* l) { l->extraIfdEntries = {{0xB002, MPF_TYPE_UNDEFINED, 48, {0, 0, 0, 50}}}; }},
    };
    for (bool bigEndian : {false, true}) {
        // The unchanged layout reads, so that each refusal is the change's.
        MpfIndex index;
        ASSERT_EQ(Parse(BuildMpfData(ThreeImages(bigEndian)), &index), 1);
        for (const Refused& r : refused) {
            SCOPED_TRACE(std::string(OrderName(bigEndian)) + ": " + r.name);
            MpfLayout layout = ThreeImages(bigEndian);
            r.change(&layout);
            index.imageCount = 12345;
            EXPECT_EQ(Parse(BuildMpfData(layout), &index), 0);
            EXPECT_EQ(index.imageCount, 12345u) << "index written although refused";
        }
    }

    // Not an MPF segment at all.
    MpfIndex index;
    Bytes icc = BuildMpfData(ThreeImages(false));
    icc[3] = 1;
    EXPECT_EQ(Parse(icc, &index), 0);
}

TEST(ParseMpfIndex, TakesWhatWritersAddAndPlaceTheyChoose)
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(OrderName(bigEndian));
        MpfIndex index;

        // ImageUIDList (after the entries) and TotalFrames besides, no
        // MPFVersion: the IFD at 8 holds 4 entries, the MP entries lie at 62.
        MpfLayout extras = ThreeImages(bigEndian);
        extras.withVersion = false;
        IfdEntry uniqueIds = LongEntry(bigEndian, 0xB003, 62 + 48);
        uniqueIds.type = MPF_TYPE_UNDEFINED;
        uniqueIds.count = 99;
        extras.extraIfdEntries = {uniqueIds, {0xB004, TYPE_LONG, 1, {1, 0, 0, 1}}};
        extras.tail = Bytes(99, 0x11);
        ASSERT_EQ(Parse(BuildMpfData(extras), &index), 1);
        EXPECT_EQ(index.imageCount, 3u);
        EXPECT_EQ(index.images[2].size, 700u);

        // The entries at the very end of the data, after other bytes.
        MpfLayout moved = ThreeImages(bigEndian);
        const size_t computed = MpfEntriesDataOffset(moved);
        Bytes data = BuildMpfData(moved);
        const Bytes entries(data.begin() + static_cast<std::ptrdiff_t>(computed), data.end());
        moved.entriesOffset = static_cast<int64_t>(computed - MPF_HEADER_DATA_OFFSET + 10);
        moved.tail = Concat(Bytes(10, 0xEE), entries);
        data = BuildMpfData(moved);
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(computed),
                   data.begin() + static_cast<std::ptrdiff_t>(computed + entries.size()));
        ASSERT_EQ(Parse(data, &index), 1);
        EXPECT_EQ(index.images[1].sizeFieldOffset, computed + 10 + 16 + 4);
        EXPECT_EQ(index.images[1].size, 0x01020304u);
        EXPECT_EQ(index.images[1].offset, 0x0A0B0C0Du);
    }
}

TEST(ParseMpfIndex, CutAtEveryByte)
{
    for (bool bigEndian : {false, true}) {
        const Bytes data = BuildMpfData(ThreeImages(bigEndian));
        for (size_t length = 0; length < data.size(); length++) {
            MpfIndex index;
            // Built exactly as long, so that a read past it shows under the sanitizer.
            const Bytes cut = Prefix(data, length);
            EXPECT_EQ(Parse(cut, &index), 0) << OrderName(bigEndian) << " cut to " << length;
        }
    }
}

// A value of `count` bytes (UNDEFINED) at header offset `at`, as an IFD entry.
IfdEntry PointingEntry(bool bigEndian, uint16_t tag, uint32_t count, uint32_t at)
{
    IfdEntry entry = LongEntry(bigEndian, tag, at);
    entry.type = MPF_TYPE_UNDEFINED;
    entry.count = count;
    return entry;
}

// An MP attribute IFD of one entry (0xB101, UNDEFINED, `count` bytes at
// header offset `valueAt`) and a next-IFD link of 0, in the index's order.
Bytes AttributeIfd(bool bigEndian, uint32_t count, uint32_t valueAt)
{
    const IfdEntry entry = PointingEntry(bigEndian, 0xB101, count, valueAt);
    Bytes ifd = bigEndian ? Bytes{0, 1} : Bytes{1, 0};
    const unsigned char tagType[4] = {static_cast<unsigned char>(bigEndian ? 0xB1 : 0x01),
                                      static_cast<unsigned char>(bigEndian ? 0x01 : 0xB1),
                                      static_cast<unsigned char>(bigEndian ? 0 : MPF_TYPE_UNDEFINED),
                                      static_cast<unsigned char>(bigEndian ? MPF_TYPE_UNDEFINED : 0)};
    ifd.insert(ifd.end(), tagType, tagType + 4);
    for (int i = 0; i < 4; i++)
        ifd.push_back(static_cast<unsigned char>(bigEndian ? count >> (24 - 8 * i) : count >> (8 * i)));
    ifd.insert(ifd.end(), entry.valueField, entry.valueField + 4);
    return Concat(ifd, Bytes(4, 0));
}

// ImageUIDList (33 bytes an image) at `fromEntriesEnd` bytes from the
// entries' end, in the tail.
void WithUniqueIds(MpfLayout* layout, int64_t fromEntriesEnd)
{
    layout->extraIfdEntries = {PointingEntry(layout->bigEndian, 0xB003, 99, 0)};
    const int64_t entriesEnd = static_cast<int64_t>(MpfEntriesDataOffset(*layout) - MPF_HEADER_DATA_OFFSET) + 48;
    layout->extraIfdEntries[0] = PointingEntry(layout->bigEndian, 0xB003, 99, static_cast<uint32_t>(entriesEnd + fromEntriesEnd));
    layout->tail = Bytes(99, 0x55);
}

// MP entries whose size or offset fields share bytes with the index's own
// structure would be written over it by the patch: read, but told apart, so
// that the file is not turned. Bytes shared with the entries' attribute and
// dependent-image fields alone are never written: that index is read. Each
// case is laid out field by field beside its twin a few bytes over.
TEST(ParseMpfIndex, ToldApartWhenThePatchedFieldsLieOverTheIndexItself)
{
    // ThreeImages' header offsets: the IFD at 8 (count, 3 entries, link at
    // 46), the MP entries at 50 to 98 (the last one's offset field at 90 to
    // 93, its dependent images at 94 to 97), the tail from 98 on.
    constexpr uint32_t entries = 50, end = 98;
    struct OverlapCase {
        const char* name;
        void (*change)(MpfLayout*);
        int result;
    };
    const OverlapCase cases[] = {
        {"an ordinary index", [](MpfLayout*) {}, MPF_INDEX_READ},
        {"the entries over the MP header", [](MpfLayout* l) { l->entriesOffset = 0; l->tail = Bytes(60, 0); },
         MPF_INDEX_OVERLAPS},
        {"the first attribute over the IFD's link", [](MpfLayout* l) { l->entriesOffset = 49; l->tail = Bytes(1, 0); },
         MPF_INDEX_READ},
        {"the first size field over the IFD's link", [](MpfLayout* l) { l->entriesOffset = 45; }, MPF_INDEX_OVERLAPS},
        {"the entries over the IFD's count", [](MpfLayout* l) { l->entriesOffset = 9; }, MPF_INDEX_OVERLAPS},
        {"the unique IDs over the last dependent-image field", [](MpfLayout* l) { WithUniqueIds(l, -1); }, MPF_INDEX_READ},
        {"the unique IDs over the last offset field", [](MpfLayout* l) { WithUniqueIds(l, -5); }, MPF_INDEX_OVERLAPS},
        {"the unique IDs right after the entries", [](MpfLayout* l) { WithUniqueIds(l, 0); }, MPF_INDEX_READ},
        {"an attribute IFD after the entries",
         [](MpfLayout* l) {
             l->nextIfdOffset = end;
             l->tail = Concat(AttributeIfd(l->bigEndian, 8, end + 18), Bytes(8, 0));
         },
         MPF_INDEX_READ},
        {"an attribute IFD whose count lies over the last dependent-image field",
         [](MpfLayout* l) { l->nextIfdOffset = end - 1; l->tail = Bytes(40, 0); }, MPF_INDEX_READ},
        {"an attribute IFD whose count lies over the last offset field",
         [](MpfLayout* l) { l->nextIfdOffset = end - 5; l->tail = Bytes(40, 0); }, MPF_INDEX_OVERLAPS},
        {"an attribute IFD's value over an offset field",
         [](MpfLayout* l) {
             l->nextIfdOffset = end;
             l->tail = AttributeIfd(l->bigEndian, 8, entries + 40);
         },
         MPF_INDEX_OVERLAPS},
        {"an attribute IFD's value over a dependent-image field and the next attribute",
         [](MpfLayout* l) {
             l->nextIfdOffset = end;
             l->tail = AttributeIfd(l->bigEndian, 8, entries + 12);
         },
         MPF_INDEX_READ},
        {"an attribute IFD's short value in its entry, whatever it says",
         [](MpfLayout* l) {
             l->nextIfdOffset = end;
             l->tail = AttributeIfd(l->bigEndian, 4, entries);
         },
         MPF_INDEX_READ},
        {"an attribute IFD past the data", [](MpfLayout* l) { l->nextIfdOffset = 0xFFFFFFF0; }, MPF_INDEX_READ},
        // A writer's index IFD at 10, not 8, whose attribute IFD link was
        // not moved with it: it names the place 2 bytes before the entries'
        // end, the last one's dependent-image field; 6 bytes before, its
        // offset field.
        {"the index IFD at 10, the attribute IFD 2 bytes before the entries' end",
         [](MpfLayout* l) {
             l->ifdGap = 2;
             l->nextIfdOffset = end;
             l->tail = AttributeIfd(l->bigEndian, 4, 0);
         },
         MPF_INDEX_READ},
        {"the index IFD at 10, the attribute IFD 6 bytes before the entries' end",
         [](MpfLayout* l) {
             l->ifdGap = 2;
             l->nextIfdOffset = end - 4;
             l->tail = AttributeIfd(l->bigEndian, 4, 0);
         },
         MPF_INDEX_OVERLAPS},
    };
    for (bool bigEndian : {false, true}) {
        const MpfLayout base = ThreeImages(bigEndian);
        ASSERT_EQ(MpfEntriesDataOffset(base) - MPF_HEADER_DATA_OFFSET, entries);
        for (const OverlapCase& c : cases) {
            SCOPED_TRACE(std::string(OrderName(bigEndian)) + ": " + c.name);
            MpfLayout layout = base;
            c.change(&layout);
            MpfIndex index;
            index.imageCount = 0;
            EXPECT_EQ(Parse(BuildMpfData(layout), &index), c.result);
            EXPECT_EQ(index.imageCount, 3u) << "the entries are read in either case";
        }
    }

    // A crafted segment seen in the field: big-endian, the IFD at 32 with
    // NumberOfImages 2 and the entries at 0, so that the first entry's
    // attribute is "MM\0*" and its size field the header's IFD offset.
    const Bytes crafted = {
        0x4D, 0x50, 0x46, 0x00, 0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x4E, 0x00, 0x00, 0x02, 0x42, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x02, 0xB0, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0xB0,
        0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    MpfIndex index;
    ASSERT_EQ(Parse(crafted, &index), MPF_INDEX_OVERLAPS);
    ASSERT_EQ(index.imageCount, 2u);
    EXPECT_EQ(index.images[0].size, 32u);
    EXPECT_EQ(index.images[1].size, 846u);
    EXPECT_EQ(index.images[1].offset, 578u);
}

TEST(SetMpfImage, WritesOnlyThatEntrysSizeAndOffset)
{
    for (bool bigEndian : {false, true}) {
        const Bytes data = BuildMpfData(ThreeImages(bigEndian));
        MpfIndex index;
        ASSERT_EQ(Parse(data, &index), 1);
        for (uint32_t image = 0; image < 3; image++) {
            SCOPED_TRACE(std::string(OrderName(bigEndian)) + ", image " + std::to_string(image));
            Bytes patched = data;
            SetMpfImage(patched.data(), index, image, 0xA1B2C3D4, 0x00E5F607);
            MpfIndex again;
            ASSERT_EQ(Parse(patched, &again), 1);
            for (uint32_t other = 0; other < 3; other++) {
                EXPECT_EQ(again.images[other].size, other == image ? 0xA1B2C3D4 : index.images[other].size);
                EXPECT_EQ(again.images[other].offset, other == image ? 0x00E5F607 : index.images[other].offset);
                EXPECT_EQ(again.images[other].attribute, index.images[other].attribute);
            }
            for (size_t i = 0; i < data.size(); i++) {
                const bool inFields = (i >= index.images[image].sizeFieldOffset && i < index.images[image].sizeFieldOffset + 4)
                                      || (i >= index.images[image].offsetFieldOffset && i < index.images[image].offsetFieldOffset + 4);
                if (!inFields) {
                    EXPECT_EQ(patched[i], data[i]) << "byte " << i;
                }
            }
        }
        Bytes untouched = data;
        SetMpfImage(untouched.data(), index, 3, 1, 1);
        EXPECT_EQ(untouched, data) << "an image past the index was written";
    }
}

// An index of the picture and images at the given offsets and sizes, as both
// the input's and the copy's.
MpfIndex IndexOf(const std::vector<MpfEntry>& entries)
{
    MpfLayout layout;
    layout.entries = entries;
    MpfIndex index;
    EXPECT_EQ(Parse(BuildMpfData(layout), &index), 1);
    return index;
}

TEST(PlanMpfImages, MovesEachImageByThePicturesChange)
{
    // The input: picture of 5000 bytes with its MP header at 30; a 700-byte
    // image at 6000 (gap before it), a 300-byte one right after the picture;
    // 8000 bytes in all. The copy's header lies 16 bytes further on (an
    // Adobe segment jpegtran put first).
    const uint64_t header = 30;
    const MpfIndex index = IndexOf({{MP_BASELINE_PRIMARY, 4990, 0},
                                    {MP_UNDEFINED_TYPE, 700, static_cast<uint32_t>(6000 - header)},
                                    {MP_LARGE_THUMBNAIL, 300, static_cast<uint32_t>(5000 - header)}});
    struct PlanCase {
        const char* name;
        uint64_t copyPictureLength;
    };
    const PlanCase cases[] = {{"the picture grows", 5123}, {"it shrinks", 4321}, {"it keeps its length", 5000}};
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MpfFilePlaces places = {8000, 5000, header, c.copyPictureLength, header + 16};
        MpfPlan plan;
        ASSERT_EQ(PlanMpfImages(index, index, places, false, &plan), MPF_PLAN_MADE);
        ASSERT_EQ(plan.imageCount, 3u);
        EXPECT_EQ(plan.images[0].size, c.copyPictureLength);
        EXPECT_EQ(plan.images[0].offset, 0u);
        EXPECT_EQ(plan.images[1].inputFileOffset, 6000u);
        EXPECT_EQ(plan.images[1].copyFileOffset, 6000 - 5000 + c.copyPictureLength);
        EXPECT_EQ(plan.images[1].size, 700u);
        EXPECT_EQ(plan.images[1].offset, 6000 - 5000 + c.copyPictureLength - (header + 16));
        EXPECT_EQ(plan.images[2].inputFileOffset, 5000u);
        EXPECT_EQ(plan.images[2].copyFileOffset, c.copyPictureLength);
        EXPECT_EQ(plan.images[2].size, 300u);
        EXPECT_EQ(plan.images[2].offset, c.copyPictureLength - (header + 16));
        EXPECT_EQ(plan.fileOrder[0], 2u);
        EXPECT_EQ(plan.fileOrder[1], 1u);
    }

    // The picture alone: its size made true.
    MpfPlan plan;
    const MpfIndex alone = IndexOf({{MP_BASELINE_PRIMARY, 1, 0}});
    ASSERT_EQ(PlanMpfImages(alone, alone, {5000, 5000, header, 4800, header}, false, &plan), MPF_PLAN_MADE);
    EXPECT_EQ(plan.imageCount, 1u);
    EXPECT_EQ(plan.images[0].size, 4800u);
}

// A file whose further images were cut away, its index kept: the image
// still there is carried, the gone one only has its entry moved, so that it
// lies as far past the copy's end as past the input's.
TEST(PlanMpfImages, MovesAnAbsentImagesEntryWithThePicturesEnd)
{
    // Picture 5000 bytes, MP header at 30, a 300-byte image right after it,
    // the file's end at 5300; a 700-byte image listed at 6000, not there.
    const uint64_t header = 30;
    const MpfIndex index = IndexOf({{MP_BASELINE_PRIMARY, 5000, 0},
                                    {MP_UNDEFINED_TYPE, 700, static_cast<uint32_t>(6000 - header)},
                                    {MP_LARGE_THUMBNAIL, 300, static_cast<uint32_t>(5000 - header)}});
    for (uint64_t copyPictureLength : {5123, 4321}) {
        SCOPED_TRACE("copy's picture " + std::to_string(copyPictureLength));
        const MpfFilePlaces places = {5300, 5000, header, copyPictureLength, header + 16};
        MpfPlan plan;
        EXPECT_EQ(PlanMpfImages(index, index, places, false, &plan), MPF_PLAN_BAD_ENTRY);
        ASSERT_EQ(PlanMpfImages(index, index, places, true, &plan), MPF_PLAN_MADE);
        ASSERT_EQ(plan.imageCount, 3u);
        ASSERT_EQ(plan.carriedCount, 1u);
        EXPECT_EQ(plan.fileOrder[0], 2u);
        EXPECT_FALSE(plan.images[2].absent);
        EXPECT_EQ(plan.images[2].copyFileOffset, copyPictureLength);
        EXPECT_EQ(plan.images[0].size, copyPictureLength);
        const MpfImagePlace& gone = plan.images[1];
        EXPECT_TRUE(gone.absent);
        EXPECT_EQ(gone.size, 700u);
        const uint64_t copyLength = 5300 - 5000 + copyPictureLength;
        EXPECT_EQ(gone.copyFileOffset - copyLength, 6000u - 5300u);
        EXPECT_EQ(gone.offset, gone.copyFileOffset - (header + 16));
    }
}

TEST(PlanMpfImages, RefusesEntriesItCannotMove)
{
    // Input: picture 1000 bytes, MP header at 20, file of 3000 bytes.
    const uint64_t header = 20;
    auto at = [&](uint64_t fileOffset) { return static_cast<uint32_t>(fileOffset - header); };
    const MpfFilePlaces places = {3000, 1000, header, 1100, header};
    struct RefuseCase {
        const char* name;
        std::vector<MpfEntry> entries;
        int result;         // where an image past the file's end refuses it
        int absentAllowed;  // where such an image is gone for good
    };
    const std::vector<RefuseCase> cases = {
        {"the last byte of the file", {{0, 1000, 0}, {0, 1, at(2999)}}, MPF_PLAN_MADE, MPF_PLAN_MADE},
        {"images that touch", {{0, 1000, 0}, {0, 500, at(1000)}, {0, 1500, at(1500)}}, MPF_PLAN_MADE, MPF_PLAN_MADE},
        {"one byte past the file", {{0, 1000, 0}, {0, 2, at(2999)}}, MPF_PLAN_BAD_ENTRY, MPF_PLAN_BAD_ENTRY},
        {"beginning at the file's end", {{0, 1000, 0}, {0, 10, at(3000)}}, MPF_PLAN_BAD_ENTRY, MPF_PLAN_MADE},
        {"wholly past the file", {{0, 1000, 0}, {0, 10, at(5000)}}, MPF_PLAN_BAD_ENTRY, MPF_PLAN_MADE},
        {"past the file, a present one over the file's end",
         {{0, 1000, 0}, {0, 10, at(5000)}, {0, 2001, at(1000)}}, MPF_PLAN_BAD_ENTRY, MPF_PLAN_BAD_ENTRY},
        {"past the file and empty", {{0, 1000, 0}, {0, 0, at(5000)}}, MPF_PLAN_BAD_ENTRY, MPF_PLAN_BAD_ENTRY},
        {"the offset at its most", {{0, 1000, 0}, {0, 10, 0xFFFFFFFF}}, MPF_PLAN_BAD_ENTRY, MPF_PLAN_BAD_ENTRY},
        {"the size at its most", {{0, 1000, 0}, {0, 0xFFFFFFFF, at(1000)}}, MPF_PLAN_BAD_ENTRY, MPF_PLAN_BAD_ENTRY},
        {"inside the picture", {{0, 1000, 0}, {0, 10, at(999)}}, MPF_PLAN_BAD_ENTRY, MPF_PLAN_BAD_ENTRY},
        {"at the MP header (offset 0)", {{0, 1000, 0}, {0, 10, 0}}, MPF_PLAN_BAD_ENTRY, MPF_PLAN_BAD_ENTRY},
        {"empty", {{0, 1000, 0}, {0, 0, at(1500)}}, MPF_PLAN_BAD_ENTRY, MPF_PLAN_BAD_ENTRY},
        {"over the next image", {{0, 1000, 0}, {0, 501, at(1000)}, {0, 100, at(1500)}}, MPF_PLAN_BAD_ENTRY,
         MPF_PLAN_BAD_ENTRY},
        {"over the next, listed after it", {{0, 1000, 0}, {0, 100, at(1500)}, {0, 501, at(1000)}},
         MPF_PLAN_BAD_ENTRY, MPF_PLAN_BAD_ENTRY},
        {"the same image twice", {{0, 1000, 0}, {0, 100, at(1500)}, {0, 100, at(1500)}}, MPF_PLAN_BAD_ENTRY,
         MPF_PLAN_BAD_ENTRY},
        {"the first image elsewhere", {{0, 1000, 4}, {0, 100, at(1500)}}, MPF_PLAN_BAD_ENTRY, MPF_PLAN_BAD_ENTRY},
    };
    for (const RefuseCase& c : cases) {
        const MpfIndex index = IndexOf(c.entries);
        for (bool absentAllowed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (absentAllowed ? ", absent images allowed" : ""));
            MpfPlan plan;
            EXPECT_EQ(PlanMpfImages(index, index, places, absentAllowed, &plan),
                      absentAllowed ? c.absentAllowed : c.result);
        }
    }

    const MpfIndex index = IndexOf({{0, 1000, 0}, {0, 100, at(1500)}});
    MpfPlan plan;
    struct PlacesCase {
        const char* name;
        MpfFilePlaces places;
    };
    const PlacesCase bad[] = {
        {"a copy too long for a size field", {3000, 1000, header, 0x100000000, header}},
        {"a new offset past 32 bits", {0x200000000, 0x100000000 - 100, header, 0x100000000 - 100, header}},
        {"the input's header after its picture", {3000, 1000, 1000, 1100, header}},
        {"the copy's header after its picture", {3000, 1000, header, 1100, 1100}},
        {"a picture longer than the input", {900, 1000, header, 1100, header}},
    };
    for (const PlacesCase& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlanMpfImages(index, index, c.places, false, &plan), MPF_PLAN_BAD_ENTRY);
        EXPECT_EQ(PlanMpfImages(index, index, c.places, true, &plan), MPF_PLAN_BAD_ENTRY);
    }
}

TEST(PlanMpfImages, RefusesACopyWhoseIndexIsNotTheInputs)
{
    const MpfIndex input = IndexOf({{0, 1000, 0}, {0, 100, 1480}});
    const MpfFilePlaces places = {3000, 1000, 20, 1100, 20};
    const MpfIndex others[] = {
        IndexOf({{0, 1000, 0}}),
        IndexOf({{0, 1000, 0}, {0, 100, 1480}, {0, 100, 1580}}),
        IndexOf({{0, 1000, 0}, {0, 101, 1480}}),
        IndexOf({{0, 1000, 0}, {0, 100, 1481}}),
        IndexOf({{1, 1000, 0}, {0, 100, 1480}}),
    };
    for (const MpfIndex& copy : others) {
        MpfPlan plan;
        EXPECT_EQ(PlanMpfImages(input, copy, places, true, &plan), MPF_PLAN_COPY_DIFFERS);
    }
    MpfIndex otherOrder = input;
    otherOrder.bigEndian = true;
    MpfPlan plan;
    EXPECT_EQ(PlanMpfImages(input, otherOrder, places, true, &plan), MPF_PLAN_COPY_DIFFERS);
}

// A built file read as the rotation reads it: its end, the index in the
// segment that walk notes, each image where the index says.
TEST(MpfFile, BuiltFilesReadBackThroughTheWalkAndTheIndex)
{
    const Bytes first = CjpegPicture("baseline");
    const Bytes second = CjpegPicture("progressive");
    ASSERT_FALSE(first.empty() || second.empty()) << "no cjpeg pictures: cjpeg was not found when the tests were built";
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(OrderName(bigEndian));
        TrailerPart gainMap;
        gainMap.bytes = second;
        gainMap.indexed = true;
        TrailerPart video;
        video.bytes = Bytes(3000, 0x5A);
        TrailerPart preview;
        preview.bytes = first;
        preview.indexed = true;
        preview.attribute = MP_LARGE_THUMBNAIL;
        const MpfFile file = BuildMpfFile(WithExifOrientation(first, bigEndian, 8), bigEndian, {gainMap, video, preview});

        struct Whole {
            const Bytes* bytes;
        } whole = {&file.bytes};
        auto read = [](void* context, uint64_t offset, unsigned char* buffer, size_t length) -> long {
            const Bytes& bytes = *static_cast<Whole*>(context)->bytes;
            if (offset >= bytes.size())
                return 0;
            const size_t count = std::min(length, static_cast<size_t>(bytes.size() - offset));
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(offset + count), buffer);
            return static_cast<long>(count);
        };
        PictureLayout layout;
        ASSERT_EQ(FindPictureEnd(read, &whole, &layout), PICTURE_END_FOUND);
        EXPECT_EQ(layout.pictureLength, file.pictureLength);
        ASSERT_EQ(layout.mpfSegmentOffset, file.segmentOffset);

        const Bytes data(file.bytes.begin() + static_cast<std::ptrdiff_t>(layout.mpfSegmentOffset + MPF_DATA_FILE_OFFSET),
                         file.bytes.begin() + static_cast<std::ptrdiff_t>(layout.mpfSegmentOffset + 2 + layout.mpfSegmentLength));
        MpfIndex index;
        ASSERT_EQ(Parse(data, &index), 1);
        EXPECT_EQ(index.bigEndian, bigEndian);
        EXPECT_EQ(MpfHeaderFileOffset(layout.mpfSegmentOffset, index), file.headerOffset);
        ASSERT_EQ(index.imageCount, 3u);
        EXPECT_EQ(index.images[0].size, file.pictureLength);
        EXPECT_EQ(index.images[1].size, second.size());
        EXPECT_EQ(file.headerOffset + index.images[1].offset, file.partOffsets[0]);
        EXPECT_EQ(index.images[2].size, first.size());
        EXPECT_EQ(file.headerOffset + index.images[2].offset, file.partOffsets[2]);
        EXPECT_EQ(index.images[2].attribute, MP_LARGE_THUMBNAIL);
    }
}

// exiftool reads the built index as a real one: the images where they lie
// (it hands out the second one whole), and no warning beyond those of the
// same file without the segment.
TEST(MpfFile, ExiftoolReadsTheBuiltIndexWithoutWarnings)
{
#ifndef EXIFTOOL_BINARY
    GTEST_SKIP() << "exiftool runs beside the native build only";
#else
    if (!HaveExiftool())
        GTEST_SKIP() << "no exiftool was found when the tests were built";
    const Bytes first = CjpegPicture("baseline");
    const Bytes second = CjpegPicture("restart");
    ASSERT_FALSE(first.empty() || second.empty()) << "no cjpeg pictures: cjpeg was not found when the tests were built";
    ScopedTempDir dir;
    ASSERT_FALSE(dir.Path().empty());

    // What exiftool prints with `options` for a file of `bytes`.
    auto exiftoolOutput = [&](const std::string& options, const Bytes& bytes) {
        const ExiftoolRun run = RunExiftool(dir, "picture.jpg", options, bytes, true);
        EXPECT_EQ(run.status, 0) << run.command;
        return run.output;
    };
    auto report = [&](const Bytes& bytes) { return exiftoolOutput("-validate -warning -a -n -s -G1 -MPF:all", bytes); };
    // The warnings alone, one a line.
    auto warnings = [](const std::string& text) {
        std::string lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            if (line.find("Warning") != std::string::npos)
                lines += line + "\n";
            start = end + 1;
        }
        return lines;
    };

    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(OrderName(bigEndian));
        const Bytes picture = WithExifOrientation(first, bigEndian, 6);
        TrailerPart gainMap;
        gainMap.bytes = second;
        gainMap.indexed = true;
        TrailerPart video;
        video.bytes = Bytes(500, 0x33);
        const MpfFile file = BuildMpfFile(picture, bigEndian, {gainMap, video});

        const std::string plain = report(Concat(picture, video.bytes));
        const std::string indexed = report(file.bytes);
        EXPECT_EQ(warnings(indexed), warnings(plain)) << indexed;
        EXPECT_NE(indexed.find("NumberOfImages                  : 2"), std::string::npos) << indexed;
        EXPECT_NE(indexed.find("MPImageLength                   : " + std::to_string(second.size())), std::string::npos)
            << indexed;
        // exiftool shows the start as a file offset.
        EXPECT_NE(indexed.find("MPImageStart                    : " + std::to_string(file.partOffsets[0])),
                  std::string::npos)
            << indexed;
        const std::string extracted = exiftoolOutput("-b -MPImage2", file.bytes);
        EXPECT_TRUE(extracted == std::string(second.begin(), second.end())) << "exiftool's MPImage2 is not the second picture";
    }
#endif
}

}  // namespace
