// The maker-note preview finder on byte-built notes of every layout the
// program knows, in both byte orders, read back by exiftool as the oracle of
// where each layout's offsets count from; notes it must not take (unknown,
// pointers to no JPEG, counts and offsets out of range); and the write of a
// turned preview, which changes the preview's bytes and its numbers only.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "../exif/maker_note.h"
#include "cjpeg_pictures.h"
#include "exiftool_output.h"
#include "maker_note_builder.h"

namespace {

const NoteLayout KNOWN_LAYOUTS[] = {
    NoteLayout::NIKON,       NoteLayout::CASIO,         NoteLayout::CASIO_INLINE, NoteLayout::OLYMPUS_OLD,
    NoteLayout::OLYMPUS,     NoteLayout::OLYMPUS_SETTINGS, NoteLayout::EPSON,     NoteLayout::PENTAX,
    NoteLayout::PENTAX_NEW,  NoteLayout::SIGMA,         NoteLayout::SIGMA_LATER,  NoteLayout::SONY_ERICSSON};

struct LayoutCase {
    NoteLayout layout;
    bool bigEndian;
};

std::vector<LayoutCase> AllLayoutCases()
{
    std::vector<LayoutCase> cases;
    for (NoteLayout layout : KNOWN_LAYOUTS)
        for (bool bigEndian : {false, true})
            cases.push_back({layout, bigEndian});
    return cases;
}

std::string CaseName(const testing::TestParamInfo<LayoutCase>& info)
{
    return std::string(NoteLayoutName(info.param.layout)) + (info.param.bigEndian ? "BigEndian" : "LittleEndian");
}

// The preview: cjpeg's 64x48 picture without its JFIF marker, as a camera
// writes it.
Bytes Preview()
{
    return WithoutJfif(CjpegPicture("baseline"));
}

// What exiftool prints with `options` for a file of `bytes`; empty without exiftool.
std::string Exiftool(const ScopedTempDir& dir, const std::string& options, const Bytes& bytes)
{
    if (!HaveExiftool())
        return "";
    const ExiftoolRun run = RunExiftool(dir, "p.jpg", options, bytes, false);
    EXPECT_EQ(run.status, 0) << run.command;
    return run.output;
}

class MakerNoteLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(MakerNoteLayouts, FindsThePreviewWhereExiftoolDoes)
{
    const LayoutCase& c = GetParam();
    const Bytes preview = Preview();
    ASSERT_GT(preview.size(), 100u) << "no cjpeg pictures: cjpeg was not found when the tests were built";
    const MakerNoteTiff built = BuildMakerNoteTiff(c.layout, c.bigEndian, 6, preview, 40);

    PreviewPlace places[MAX_PREVIEWS];
    ASSERT_EQ(FindMakerNotePreviews(built.tiff.data(), static_cast<uint32_t>(built.tiff.size()), places), 1);
    EXPECT_EQ(places[0].previewTiffOffset, built.previewOffset);
    EXPECT_EQ(places[0].previewLength, built.previewLength);
    EXPECT_EQ(ReadPreviewNumber(built.tiff.data(), places[0], places[0].length), built.previewLength);
    EXPECT_EQ(ReadPreviewNumber(built.tiff.data(), places[0], places[0].start) + places[0].baseTiffOffset,
              built.previewOffset);
    EXPECT_FALSE(places[0].firstByteZero);

    if (!HaveExiftool())
        GTEST_SKIP() << "exiftool runs beside the native build only";
    // exiftool takes 0x001c and 0x001d as the start and length for some
    // models only, by a rule of its own that no fixture here meets.
    if (c.layout == NoteLayout::SIGMA_LATER)
        GTEST_SKIP() << "exiftool reads Sigma's later tag numbers for some models only";
    ScopedTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const Bytes file = SpliceApp1(CjpegPicture("restart"), ExifSegmentOf(built));
    // exiftool gives the start as a file offset: the TIFF data begin 12 bytes in.
    const std::string numbers = Exiftool(dir, "-n -s3 -PreviewImageStart -PreviewImageLength", file);
    if (numbers != "") {
        EXPECT_EQ(numbers, std::to_string(12 + built.previewOffset) + "\n" + std::to_string(built.previewLength) + "\n");
    }
    const std::string extracted = Exiftool(dir, "-b -PreviewImage", file);
    EXPECT_TRUE(extracted.size() >= preview.size()
                && extracted.compare(0, preview.size(), std::string(preview.begin(), preview.end())) == 0)
        << "exiftool's PreviewImage is not the preview (" << extracted.size() << " bytes)";
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, MakerNoteLayouts, testing::ValuesIn(AllLayoutCases()), CaseName);

uint32_t Length(const Bytes& bytes)
{
    return static_cast<uint32_t>(bytes.size());
}

// Notes whose preview the program must not take: each finds none.
TEST(MakerNotePreviews, LeavesWhatIsNoPreviewItKnows)
{
    const Bytes preview = Preview();
    ASSERT_GT(preview.size(), 100u);
    PreviewPlace places[MAX_PREVIEWS];
    struct Case {
        const char* name;
        MakerNoteTiff built;
        std::function<void(MakerNoteTiff*)> change;
    };
    const auto none = [](MakerNoteTiff*) {};
    std::vector<Case> cases = {
        {"an unknown make's note", BuildMakerNoteTiff(NoteLayout::UNKNOWN, false, 6, preview), none},
        {"a start 16 bytes short of the preview", BuildMakerNoteTiff(NoteLayout::NIKON, true, 6, preview, 0, true), none},
        {"an inline preview 16 bytes short", BuildMakerNoteTiff(NoteLayout::CASIO_INLINE, false, 6, preview, 0, true), none},
        {"a preview without its EOI", BuildMakerNoteTiff(NoteLayout::PENTAX, false, 6, preview),
         [](MakerNoteTiff* b) { b->tiff.resize(b->tiff.size() - 2); }},
        {"a preview whose SOI is gone", BuildMakerNoteTiff(NoteLayout::OLYMPUS, true, 6, preview),
         [](MakerNoteTiff* b) { b->tiff[b->previewOffset] = 0; }},
        {"PreviewImageValid 0", BuildMakerNoteTiff(NoteLayout::OLYMPUS, false, 6, preview),
         [](MakerNoteTiff* b) {
             // 0x1035 is the note's first entry: "OLYMPUS\0" II 03 00, the count, then it.
             b->tiff[b->noteOffset + 12 + 2 + 8] = 0;
         }},
        {"Sony's 0x2001 inside the segment", BuildMakerNoteTiff(NoteLayout::SONY, false, 6, preview), none},
        {"a note count past the data", BuildMakerNoteTiff(NoteLayout::CASIO, true, 6, preview),
         [](MakerNoteTiff* b) { b->tiff.resize(b->noteOffset + 40); }},
        {"Sigma's 0x001a written as a string", BuildMakerNoteTiff(NoteLayout::SIGMA, false, 6, preview),
         [](MakerNoteTiff* b) { b->tiff[b->noteOffset + 10 + 2 + 2] = 2; }},
        {"a note IFD whose count runs past the data", BuildMakerNoteTiff(NoteLayout::SIGMA_LATER, true, 6, preview),
         [](MakerNoteTiff* b) { Store16(&b->tiff, b->noteOffset + 10, true, 0x7000); }},
    };
    for (Case& c : cases) {
        c.change(&c.built);
        EXPECT_EQ(FindMakerNotePreviews(c.built.tiff.data(), Length(c.built.tiff), places), 0) << c.name;
    }
}

// A preview after the data's end is only located, whatever the bytes there.
TEST(MakerNotePreviews, LocatesAPreviewPastTheData)
{
    const Bytes preview = Preview();
    MakerNoteTiff built = BuildMakerNoteTiff(NoteLayout::NIKON, false, 6, preview);
    built.tiff.resize(built.previewOffset);
    // The MakerNote entry's count (the Exif IFD's second entry, right before
    // the note) ends the note where the data end.
    Store32(&built.tiff, built.noteOffset - 12, false, static_cast<uint32_t>(built.previewOffset - built.noteOffset));
    PreviewPlace places[MAX_PREVIEWS];
    ASSERT_EQ(FindMakerNotePreviews(built.tiff.data(), Length(built.tiff), places), 1);
    EXPECT_EQ(places[0].previewTiffOffset, built.previewOffset);
    EXPECT_EQ(places[0].previewLength, preview.size());
}

// The write puts the turned bytes over the old ones, zeroes the rest of the
// space, makes the stored length and size true and changes nothing else.
TEST(MakerNotePreviews, WritesTheTurnedPreviewAndItsNumbersOnly)
{
    const Bytes preview = Preview();
    for (NoteLayout layout : {NoteLayout::CASIO, NoteLayout::CASIO_INLINE, NoteLayout::NIKON, NoteLayout::PENTAX}) {
        for (bool bigEndian : {false, true}) {
            const MakerNoteTiff built = BuildMakerNoteTiff(layout, bigEndian, 6, preview, 30);
            PreviewPlace places[MAX_PREVIEWS];
            ASSERT_EQ(FindMakerNotePreviews(built.tiff.data(), Length(built.tiff), places), 1);
            const PreviewPlace& place = places[0];
            // A "turned" preview: the frame of 48 x 64, fewer bytes.
            const Bytes turned = FrameOnlyJpeg(48, 64, 0xC0, 100);
            Bytes written = built.tiff;
            ASSERT_EQ(WritePreview(written.data(), Length(written), place, turned.data(), Length(turned)), 0);
            EXPECT_TRUE(std::equal(turned.begin(), turned.end(), written.begin() + static_cast<long>(built.previewOffset)));
            for (size_t i = built.previewOffset + turned.size(); i < built.previewOffset + built.previewLength; i++)
                ASSERT_EQ(written[i], 0) << i;
            EXPECT_EQ(ReadPreviewNumber(written.data(), place, place.length), turned.size());
            if (place.width.tiffOffset != 0) {
                EXPECT_EQ(ReadPreviewNumber(written.data(), place, place.width), 48u);
                EXPECT_EQ(ReadPreviewNumber(written.data(), place, place.height), 64u);
            }
            for (size_t i = 0; i < written.size(); i++) {
                const bool inPreview = i >= built.previewOffset && i < built.previewOffset + built.previewLength;
                bool inNumber = false;
                for (const PreviewNumber* n : {&place.length, &place.width, &place.height})
                    inNumber = inNumber || (n->tiffOffset != 0 && i >= n->tiffOffset && i < n->tiffOffset + n->size);
                if (!inPreview && !inNumber) {
                    ASSERT_EQ(written[i], built.tiff[i]) << NoteLayoutName(layout) << " byte " << i;
                }
            }
            // A longer one, or one without a frame, is not written.
            const Bytes longer = FrameOnlyJpeg(48, 64, 0xC0, built.previewLength);
            Bytes untouched = built.tiff;
            EXPECT_EQ(WritePreview(untouched.data(), Length(untouched), place, longer.data(), Length(longer)), -1);
            const Bytes frameless = {0xFF, 0xD8, 0xFF, 0xD9};
            EXPECT_EQ(WritePreview(untouched.data(), Length(untouched), place, frameless.data(), 4), -1);
            EXPECT_EQ(untouched, built.tiff);
        }
    }
}

// A turn that left a shorter preview zeroed the rest of its space: the next
// turn counts those zeros as room again, where they run up to what anything
// else claims or to the note's end. Of zeros that stop at a byte nothing
// claims, the last few may be the start of that thing: they stay.
// Nikon's note: its IFD at the inner TIFF header (10 bytes into the note)
// plus 8, its first entry 0x0001 (UNDEFINED "0210" inline), offsets from
// that header; Casio's count from the EXIF data's.
TEST(MakerNotePreviews, CountsTheZerosAfterItThatNothingClaimsAsRoom)
{
    const Bytes preview = Preview();
    const uint32_t zeros = 40;
    struct Case {
        const char* name;
        NoteLayout layout;
        uint32_t room;  // the bytes after the stored length that count
        std::function<void(MakerNoteTiff*, size_t end, size_t firstEntry, size_t inner)> change;
    };
    const auto none = [](MakerNoteTiff*, size_t, size_t, size_t) {};
    const std::vector<Case> cases = {
        {"zeros to the note's end", NoteLayout::NIKON, zeros, none},
        {"zeros to the note's end, offsets from the EXIF header", NoteLayout::CASIO, zeros, none},
        {"a byte not zero that nothing claims", NoteLayout::NIKON, 20 - UNCLAIMED_ZEROS_KEPT,
         [](MakerNoteTiff* b, size_t end, size_t, size_t) { b->tiff[end + 20] = 1; }},
        {"a value an entry names", NoteLayout::NIKON, 10,
         [](MakerNoteTiff* b, size_t end, size_t entry, size_t inner) {
             Store32(&b->tiff, entry + 4, b->tiff[0] == 'M', 8);
             Store32(&b->tiff, entry + 8, b->tiff[0] == 'M', static_cast<uint32_t>(end + 10 - inner));
         }},
        {"an offset a LONG holds", NoteLayout::NIKON, 16,
         [](MakerNoteTiff* b, size_t end, size_t entry, size_t inner) {
             Store16(&b->tiff, entry + 2, b->tiff[0] == 'M', 4);
             Store32(&b->tiff, entry + 4, b->tiff[0] == 'M', 1);
             Store32(&b->tiff, entry + 8, b->tiff[0] == 'M', static_cast<uint32_t>(end + 16 - inner));
         }},
        {"an entry of a type of no known size", NoteLayout::NIKON, 0,
         [](MakerNoteTiff* b, size_t, size_t entry, size_t) { Store16(&b->tiff, entry + 2, b->tiff[0] == 'M', 99); }},
    };
    for (const Case& c : cases) {
        for (bool bigEndian : {false, true}) {
            MakerNoteTiff built = BuildMakerNoteTiff(c.layout, bigEndian, 6, preview, zeros);
            PreviewPlace places[MAX_PREVIEWS];
            ASSERT_EQ(FindMakerNotePreviews(built.tiff.data(), Length(built.tiff), places), 1) << c.name;
            EXPECT_EQ(places[0].roomLength, built.previewLength) << c.name;
            // As a turn leaves it: the stored length the preview's own.
            WritePreviewNumber(built.tiff.data(), places[0], places[0].length, Length(preview));
            const size_t inner = built.noteOffset + 10;
            c.change(&built, built.previewOffset + preview.size(), inner + 8 + 2, inner);
            ASSERT_EQ(FindMakerNotePreviews(built.tiff.data(), Length(built.tiff), places), 1) << c.name;
            EXPECT_EQ(places[0].previewLength, preview.size()) << c.name;
            EXPECT_EQ(places[0].roomLength, preview.size() + c.room) << c.name << (bigEndian ? " MM" : " II");

            // A turn as long as the room is written into it; one byte more is not.
            // A frame with a comment of `padding` bytes is 21 bytes longer than it.
            const Bytes filling = FrameOnlyJpeg(48, 64, 0xC0, places[0].roomLength - 21);
            ASSERT_EQ(filling.size(), places[0].roomLength);
            Bytes written = built.tiff;
            EXPECT_EQ(WritePreview(written.data(), Length(written), places[0], filling.data(), Length(filling)), 0);
            EXPECT_TRUE(std::equal(filling.begin(), filling.end(), written.begin() + static_cast<long>(built.previewOffset)));
            const Bytes longer = FrameOnlyJpeg(48, 64, 0xC0, filling.size() + 1 - 21);
            written = built.tiff;
            EXPECT_EQ(WritePreview(written.data(), Length(written), places[0], longer.data(), Length(longer)), -1);
            EXPECT_EQ(written, built.tiff);
        }
    }
}

}  // namespace
