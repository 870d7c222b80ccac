// A preview's bytes that more than one pointer leads to: two pointers of one
// maker note to the same preview (Casio's 0x0004/0x0003 and inline 0x2000,
// Olympus's 0x0088/0x0089 and 0x1036/0x1037) both lead to the turned
// preview; a preview that is the IFD1 thumbnail leads to the thumbnail the
// thumbnail step turned and grew; a PreviewIFD inside the thumbnail is
// never written, so that the thumbnail turns. Real pictures from cjpeg, the
// real jpegtran; exiftool reads every pointer back.
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "after_preview_builder.h"
#include "e2e_harness.h"
#include "maker_note_builder.h"

namespace e2e {
namespace {

Bytes Cjpeg(const Sandbox& sandbox, const std::vector<std::string>& switches, int width, int height, uint32_t seed)
{
    std::vector<std::string> command = {CJPEG_BINARY, "-quality", "85"};
    command.insert(command.end(), switches.begin(), switches.end());
    return WithoutJfif(HelperOutputOn(sandbox, command, TestPpm(width, height, seed, true)));
}

enum Shape {
    CASIO_ALIASES,        // inside the segment: 0x0004/0x0003 and the inline 0x2000 on one preview
    OLYMPUS_ALIASES,      // after the picture: 0x0088/0x0089 and 0x1036/0x1037 on one preview
    THUMBNAIL_IS_PREVIEW, // Nikon's PreviewIFD leads to IFD1's thumbnail, which grows when turned
    PREVIEW_IFD_IN_THUMBNAIL  // Nikon's PreviewIFD lies in a COM segment of the thumbnail
};

struct SharedCase {
    const char* name;
    Shape shape;
    bool bigEndian;
    bool leftSideways;  // the line ends "--> preview left sideways"
};

void PrintTo(const SharedCase& c, std::ostream* out)
{
    *out << c.name;
}

const SharedCase SHARED_CASES[] = {
    {"CasioAliasesLittleEndian", CASIO_ALIASES, false, false},
    {"CasioAliasesBigEndian", CASIO_ALIASES, true, false},
    {"OlympusAliasesAfterThePictureLittleEndian", OLYMPUS_ALIASES, false, false},
    {"OlympusAliasesAfterThePictureBigEndian", OLYMPUS_ALIASES, true, false},
    {"ThumbnailIsThePreview", THUMBNAIL_IS_PREVIEW, false, false},
    {"PreviewIfdInsideTheThumbnail", PREVIEW_IFD_IN_THUMBNAIL, true, true},
};

// IFD1 at the data's end (even), naming `thumbnail` right after it: the
// last thing in the data, so that a longer turn grows the segment.
// Returns the thumbnail's TIFF offset.
size_t AppendThumbnail(Bytes* tiff, bool bigEndian, const Bytes& thumbnail)
{
    tiff->resize(tiff->size() + (tiff->size() & 1), 0);
    const size_t ifd1 = tiff->size();
    const size_t at = ifd1 + 2 + 3 * 12 + 4;
    tiff->resize(at, 0);
    Store16(tiff, ifd1, bigEndian, 3);
    const uint32_t entries[3][4] = {{0x0103, TYPE_SHORT, 1, 6},
                                    {0x0201, TYPE_LONG, 1, static_cast<uint32_t>(at)},
                                    {0x0202, TYPE_LONG, 1, static_cast<uint32_t>(thumbnail.size())}};
    for (size_t i = 0; i < 3; i++) {
        const size_t entry = ifd1 + 2 + 12 * i;
        Store16(tiff, entry, bigEndian, entries[i][0]);
        Store16(tiff, entry + 2, bigEndian, entries[i][1]);
        Store32(tiff, entry + 4, bigEndian, entries[i][2]);
        if (entries[i][1] == TYPE_SHORT)
            Store16(tiff, entry + 8, bigEndian, entries[i][3]);
        else
            Store32(tiff, entry + 8, bigEndian, entries[i][3]);
    }
    // IFD0 (3 entries at 8) links to IFD1.
    Store32(tiff, 8 + 2 + 3 * 12, bigEndian, static_cast<uint32_t>(ifd1));
    tiff->insert(tiff->end(), thumbnail.begin(), thumbnail.end());
    return at;
}

// The file of a case and the old preview (or thumbnail) its pointers lead to.
Bytes BuildCase(const Sandbox& sandbox, const SharedCase& c, int orientation, Bytes* old, Bytes* thumbnail)
{
    const Bytes picture = Cjpeg(sandbox, {"-optimize"}, 96, 64, 1);
    const Bytes preview = Cjpeg(sandbox, {}, 100, 75, 2);
    *old = preview;
    if (c.shape == OLYMPUS_ALIASES)
        return BuildAfterPreviewFile(AfterLayout::OLYMPUS_ALIASED, c.bigEndian, orientation, picture, preview).bytes;
    if (c.shape == CASIO_ALIASES) {
        const MakerNoteTiff built = BuildMakerNoteTiff(NoteLayout::CASIO_ALIASED, c.bigEndian, orientation, preview);
        return SpliceApp1(picture, ExifSegmentOf(built));
    }
    MakerNoteTiff built = BuildMakerNoteTiff(NoteLayout::NIKON, c.bigEndian, orientation, preview);
    const size_t base = built.noteOffset + 10;  // the note's own TIFF header
    if (c.shape == THUMBNAIL_IS_PREVIEW) {
        // Arithmetic coded with whole blocks: its Huffman-coded turn is longer.
        *thumbnail = Cjpeg(sandbox, {"-arithmetic"}, 112, 80, 3);
        const size_t at = AppendThumbnail(&built.tiff, c.bigEndian, *thumbnail);
        Store32(&built.tiff, built.startField, c.bigEndian, static_cast<uint32_t>(at - base));
        Store32(&built.tiff, built.lengthField, c.bigEndian, static_cast<uint32_t>(thumbnail->size()));
        *old = *thumbnail;
    } else {
        // A copy of the PreviewIFD (its 0x0201 second of three entries) in
        // a COM segment right after the thumbnail's SOI, at an even offset,
        // and the note's 0x0011 (its IFD's second entry) leading to it.
        const size_t previewIfd = built.startField - 8 - 12 - 2;
        const Bytes ifd(built.tiff.begin() + static_cast<long>(previewIfd),
                        built.tiff.begin() + static_cast<long>(previewIfd + 42));
        const Bytes plain = Cjpeg(sandbox, {}, 48, 32, 4);
        const size_t thumbnailAt = built.tiff.size() + (built.tiff.size() & 1) + 2 + 3 * 12 + 4;
        const size_t pad = (thumbnailAt + 6) & 1;
        Bytes com = {0xFF, 0xD8, 0xFF, 0xFE, 0, static_cast<unsigned char>(2 + pad + ifd.size())};
        com.insert(com.end(), pad, 0);
        com.insert(com.end(), ifd.begin(), ifd.end());
        *thumbnail = com;
        thumbnail->insert(thumbnail->end(), plain.begin() + 2, plain.end());
        const size_t at = AppendThumbnail(&built.tiff, c.bigEndian, *thumbnail);
        Store32(&built.tiff, built.noteOffset + 18 + 14 + 8, c.bigEndian,
                static_cast<uint32_t>(at + 6 + pad - base));
    }
    return SpliceApp1(picture, ExifSegmentOf(built));
}

// Every PreviewImage exiftool finds in `file`, in its order: one for each
// pointer it follows.
std::vector<Bytes> ExiftoolPreviews(const Sandbox& sandbox, const Bytes& file, bool afterPicture)
{
    std::vector<Bytes> previews;
    const std::string path = sandbox.Root() + "/exiftool-input.jpg";
    if (!WriteBytes(path, file))
        return previews;
    if (!afterPicture) {
        // Each binary value apart: -a -b runs them together.
        const RunResult listed = RunHelper({EXIFTOOL_BINARY, "-a", "-s3", "-PreviewImage", path});
        const RunResult bytes = RunHelper({EXIFTOOL_BINARY, "-a", "-b", "-PreviewImage", path});
        std::istringstream lines(listed.out);
        std::string line;
        size_t at = 0;
        while (std::getline(lines, line)) {
            const size_t n = strtoul(line.c_str() + line.find("data ") + 5, nullptr, 10);
            if (at + n > bytes.out.size())
                break;
            previews.push_back(Bytes(bytes.out.begin() + static_cast<long>(at),
                                     bytes.out.begin() + static_cast<long>(at + n)));
            at += n;
        }
        return previews;
    }
    // After the picture exiftool gives each start as a file offset, then
    // each length.
    const RunResult read = RunHelper({EXIFTOOL_BINARY, "-a", "-n", "-s3", "-PreviewImageStart", "-PreviewImageLength", path});
    std::vector<unsigned long> numbers;
    std::istringstream words(read.out);
    unsigned long n;
    while (words >> n)
        numbers.push_back(n);
    for (size_t i = 0; i + numbers.size() / 2 < numbers.size(); i++) {
        const size_t start = numbers[i], length = numbers[i + numbers.size() / 2];
        if (start + length <= file.size())
            previews.push_back(Bytes(file.begin() + static_cast<long>(start),
                                     file.begin() + static_cast<long>(start + length)));
    }
    return previews;
}

Bytes ThumbnailOf(const Sandbox& sandbox, const Bytes& file)
{
    return HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-b", "-ThumbnailImage"}, file);
}

class SharedPreview : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedPreview, EveryPointerLeadsToTheTurnedBytes)
{
    const SharedCase& c = GetParam();
    const int orientation = 6;
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    Bytes old, thumbnail;
    const Bytes input = BuildCase(sandbox, c, orientation, &old, &thumbnail);
    sandbox.WriteFile("t/p.jpg", input);
    const bool after = c.shape == OLYMPUS_ALIASES;
    const std::vector<Bytes> before = ExiftoolPreviews(sandbox, input, after);
    const size_t pointers = c.shape == PREVIEW_IFD_IN_THUMBNAIL ? 1 : 2;
    ASSERT_EQ(before.size(), c.shape == THUMBNAIL_IS_PREVIEW ? 1u : pointers) << "the fixture is not as meant";
    for (const Bytes& preview : before)
        ASSERT_TRUE(SameBytes(preview, old)) << "the fixture's pointers do not lead to its preview";
    const int inputWarnings = ExiftoolWarnings(sandbox, input);

    const std::string line = c.leftSideways ? PreviewLeftSidewaysLine(Shown("t/p.jpg"), orientation)
                                            : RotatedLine(Shown("t/p.jpg"), orientation);
    RunResult run = sandbox.Run({"t"});
    ASSERT_EQ(Printed(run.out), line + CountLine(1));
    const Bytes output = sandbox.ReadFile("t/p.jpg");
    const Bytes turnedPixels = DecodedPixels(sandbox, JpegtranOutput(sandbox, orientation, {"-trim"}, old));

    if (c.shape == PREVIEW_IFD_IN_THUMBNAIL) {
        // The thumbnail turned as usual (its COM segment with it is gone).
        const Bytes turnedThumbnail = ThumbnailOf(sandbox, output);
        ASSERT_GT(turnedThumbnail.size(), 2u) << "the thumbnail was unlinked";
        EXPECT_EQ(DecodedPixels(sandbox, turnedThumbnail),
                  DecodedPixels(sandbox, JpegtranOutput(sandbox, orientation, {"-trim"}, thumbnail)));
    } else {
        const std::vector<Bytes> previews = ExiftoolPreviews(sandbox, output, after);
        ASSERT_EQ(previews.size(), before.size());
        for (const Bytes& preview : previews) {
            EXPECT_TRUE(SameBytes(preview, previews[0])) << "one pointer leads elsewhere";
            EXPECT_EQ(DecodedPixels(sandbox, preview), turnedPixels);
        }
        if (c.shape == THUMBNAIL_IS_PREVIEW) {
            EXPECT_TRUE(SameBytes(previews[0], ThumbnailOf(sandbox, output)));
            EXPECT_GT(previews[0].size(), thumbnail.size()) << "the thumbnail did not grow";
        }
    }
    // The PreviewIFD went with the thumbnail's COM segment, which the
    // turn does not keep: exiftool says so, as it must.
    if (c.shape != PREVIEW_IFD_IN_THUMBNAIL) {
        EXPECT_LE(ExiftoolWarnings(sandbox, output), inputWarnings);
    }

    // Upright now: the next run leaves every byte.
    EXPECT_TRUE(SecondRunChangesNothing(sandbox, {"t"}, "t/p.jpg", output));
}

std::string SharedCaseName(const testing::TestParamInfo<SharedCase>& param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Pointers, SharedPreview, testing::ValuesIn(SHARED_CASES), SharedCaseName);

}  // namespace
}  // namespace e2e
