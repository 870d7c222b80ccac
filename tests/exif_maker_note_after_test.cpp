// The maker notes whose preview lies after the picture (Samsung's STMN and
// Type2 notes, Minolta's) on byte-built files in both byte orders: where the
// finder locates the preview, read back by exiftool as the oracle; the notes
// it must not take; the preview's bytes known for a JPEG with and without
// the 00 Minolta writes for its first FF; and its numbers set to a new place.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "../exif/maker_note.h"
#include "../exif/maker_note_after.h"
#include "after_preview_builder.h"
#include "cjpeg_pictures.h"
#include "exiftool_output.h"

namespace {

struct AfterCase {
    AfterLayout layout;
    bool bigEndian;
};

std::string CaseName(const testing::TestParamInfo<AfterCase>& info)
{
    return std::string(AfterLayoutName(info.param.layout)) + (info.param.bigEndian ? "BigEndian" : "LittleEndian");
}

Bytes Preview()
{
    return WithoutJfif(CjpegPicture("baseline"));
}

AfterPreviewFile Built(const AfterCase& c, const Bytes& after = {}, int miss = 0)
{
    return BuildAfterPreviewFile(c.layout, c.bigEndian, 6, CjpegPicture("restart"), Preview(), after,
                                 c.layout == AfterLayout::MINOLTA, miss);
}

int Find(const AfterPreviewFile& file, PreviewPlace* places)
{
    return FindMakerNotePreviews(file.bytes.data() + TIFF_FILE_OFFSET, static_cast<uint32_t>(file.tiffLength), places);
}

// exiftool's PreviewImageStart for `bytes` (as a Samsung raw file from the
// TIFF header on where `raw`), or -1.
long ExiftoolStart(const ScopedTempDir& dir, const Bytes& bytes, bool raw)
{
    const ExiftoolRun run = RunExiftool(dir, raw ? "p.srw" : "p.jpg", "-n -s3 -PreviewImageStart",
                                        raw ? Bytes(bytes.begin() + TIFF_FILE_OFFSET, bytes.end()) : bytes, false);
    return run.output.empty() ? -1 : strtol(run.output.c_str(), nullptr, 10);
}

class AfterPictureLayouts : public testing::TestWithParam<AfterCase> {};

TEST_P(AfterPictureLayouts, LocatesThePreviewWhereExiftoolReadsIt)
{
    const AfterCase& c = GetParam();
    ASSERT_GT(Preview().size(), 100u) << "no cjpeg pictures: cjpeg was not found when the tests were built";
    const AfterPreviewFile file = Built(c, {0x12, 0x34});
    PreviewPlace places[MAX_PREVIEWS];
    ASSERT_EQ(Find(file, places), 1);
    EXPECT_EQ(places[0].previewTiffOffset, file.previewOffset - TIFF_FILE_OFFSET);
    EXPECT_GE(places[0].previewTiffOffset, file.tiffLength);
    EXPECT_EQ(places[0].previewLength, file.previewLength);
    EXPECT_EQ(places[0].start.tiffOffset, file.startField - TIFF_FILE_OFFSET);
    EXPECT_EQ(places[0].length.tiffOffset, file.lengthField - TIFF_FILE_OFFSET);
    EXPECT_EQ(places[0].bigEndian, c.bigEndian);
    EXPECT_EQ(places[0].firstByteZero, c.layout == AfterLayout::MINOLTA);

    ScopedTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const long start = ExiftoolStart(dir, file.bytes, c.layout == AfterLayout::SAMSUNG_TYPE2);
    if (start < 0)
        GTEST_SKIP() << "exiftool runs beside the native build only";
    // Minolta's start as a file offset; the STMN note's and the raw file's
    // as stored, from the TIFF header.
    EXPECT_EQ(static_cast<size_t>(start) + (c.layout == AfterLayout::MINOLTA ? 0 : TIFF_FILE_OFFSET),
              file.previewOffset);
}

TEST_P(AfterPictureLayouts, PreviewMovedAndTurnedReadsBackAtItsNewPlace)
{
    const AfterCase& c = GetParam();
    AfterPreviewFile file = Built(c);
    PreviewPlace places[MAX_PREVIEWS];
    ASSERT_EQ(Find(file, places), 1);
    const Bytes before = file.bytes;
    unsigned char* tiff = file.bytes.data() + TIFF_FILE_OFFSET;
    const uint32_t tiffLength = static_cast<uint32_t>(file.tiffLength);
    const uint64_t moved = places[0].previewTiffOffset - 44;
    ASSERT_EQ(SetPreviewPlace(tiff, tiffLength, places[0], moved, 1234, 0, 0), 0);
    PreviewPlace again[MAX_PREVIEWS];
    ASSERT_EQ(FindMakerNotePreviews(tiff, tiffLength, again), 1);
    EXPECT_EQ(again[0].previewTiffOffset, moved);
    EXPECT_EQ(again[0].previewLength, 1234u);
    // Nothing but the two numbers changed.
    for (size_t i = 0; i < before.size(); i++) {
        const bool number = (i >= file.startField && i < file.startField + 4)
                            || (i >= file.lengthField && i < file.lengthField + 4);
        if (!number) {
            ASSERT_EQ(file.bytes[i], before[i]) << "at " << i;
        }
    }
    // A start before the place's base, or past its 32 bits, writes nothing.
    const Bytes set = file.bytes;
    PreviewPlace based = again[0];
    based.baseTiffOffset = 100;
    EXPECT_EQ(SetPreviewPlace(tiff, tiffLength, based, 99, 10, 0, 0), -1);
    EXPECT_EQ(SetPreviewPlace(tiff, tiffLength, again[0], 0x100000000ull, 10, 0, 0), -1);
    PreviewPlace shortLength = again[0];
    shortLength.length.size = 2;
    EXPECT_EQ(SetPreviewPlace(tiff, tiffLength, shortLength, moved, 0x10000, 0, 0), -1);
    PreviewPlace outside = again[0];
    outside.length.tiffOffset = tiffLength - 2;
    EXPECT_EQ(SetPreviewPlace(tiff, tiffLength, outside, moved, 10, 0, 0), -1);
    EXPECT_TRUE(file.bytes == set);
}

std::vector<AfterCase> AllAfterCases()
{
    std::vector<AfterCase> cases;
    for (AfterLayout layout : {AfterLayout::SAMSUNG_STMN, AfterLayout::SAMSUNG_TYPE2, AfterLayout::MINOLTA})
        for (bool bigEndian : {false, true})
            cases.push_back({layout, bigEndian});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, AfterPictureLayouts, testing::ValuesIn(AllAfterCases()), CaseName);

// Notes the finder must not take, or must take no preview from.
TEST(AfterPictureNotes, UnknownOrBrokenNotesGiveNoPreview)
{
    struct Broken {
        const char* name;
        AfterLayout layout;
        void (*damage)(AfterPreviewFile* file);
    };
    const Broken cases[] = {
        // A Make the program does not know, with Minolta's IFD.
        {"UnknownMake", AfterLayout::MINOLTA,
         [](AfterPreviewFile* file) {
             const size_t make = TIFF_FILE_OFFSET + 8 + 2 + 3 * 12 + 4;
             file->bytes[make] = 'X';
         }},
        // STMN with a version that is no number.
        {"StmnWithoutVersion", AfterLayout::SAMSUNG_STMN,
         [](AfterPreviewFile* file) {
             const size_t note = file->startField - 8;
             file->bytes[note + 4] = 'x';
         }},
        // Type2's PreviewIFD pointer past the data's end.
        {"Type2PreviewIfdOutside", AfterLayout::SAMSUNG_TYPE2,
         [](AfterPreviewFile* file) { Store32(&file->bytes, file->startField - 18, false, 0xFFFFFF00u); }},
        // Minolta's start a LONG of count 2: no number.
        {"MinoltaStartOfTwo", AfterLayout::MINOLTA,
         [](AfterPreviewFile* file) { Store32(&file->bytes, file->startField - 4, false, 2); }},
    };
    for (const Broken& broken : cases) {
        AfterPreviewFile file = BuildAfterPreviewFile(broken.layout, false, 6, CjpegPicture("restart"), Preview());
        broken.damage(&file);
        PreviewPlace places[MAX_PREVIEWS];
        EXPECT_EQ(Find(file, places), 0) << broken.name;
    }
}

// The bytes a pointer leads to, as read from the file.
TEST(AfterPicturePreviewBytes, KnownForAJpegByTheWalk)
{
    const Bytes preview = Preview();
    ASSERT_GT(preview.size(), 100u);
    PreviewPlace place = {};
    struct Bytewise {
        const char* name;
        bool firstByteZero;   // the layout writes 00 for the first FF
        unsigned char first;  // the first byte read
        size_t cut;           // bytes missing at the end
        size_t padding;       // zero bytes after the EOI, in the stored length
        bool jpeg;
    };
    const Bytewise cases[] = {
        {"Jpeg", false, 0xFF, 0, 0, true},
        {"JpegWithRoomAfterIt", false, 0xFF, 0, 40, true},
        {"ZeroFirstWhereTheLayoutWritesIt", true, 0x00, 0, 0, true},
        {"FfFirstWhereTheLayoutMayWriteZero", true, 0xFF, 0, 0, true},
        {"ZeroFirstElsewhere", false, 0x00, 0, 0, false},
        {"CutBeforeItsEoi", true, 0x00, 2, 0, false},
        {"NoSoi", false, 0xD8, 0, 0, false},
    };
    for (const Bytewise& c : cases) {
        Bytes bytes(preview.begin(), preview.end() - static_cast<long>(c.cut));
        bytes.resize(bytes.size() + c.padding, 0);
        bytes[0] = c.first;
        const Bytes read = bytes;
        place.firstByteZero = c.firstByteZero;
        bool zeroFirst = true;
        const uint64_t length = AfterPicturePreviewLength(bytes.data(), bytes.size(), place, &zeroFirst);
        EXPECT_EQ(length, c.jpeg ? preview.size() : 0u) << c.name;
        EXPECT_EQ(zeroFirst, c.jpeg && c.first == 0x00) << c.name;
        if (c.jpeg) {
            EXPECT_EQ(bytes[0], 0xFF) << c.name;
        } else {
            EXPECT_TRUE(bytes == read) << c.name << ": the bytes of no JPEG changed";
        }
    }
}

}  // namespace
