// A maker-note preview after the picture (Samsung's, Minolta's) follows the
// picture through its turn: its pointer leads to it afterwards, whether the
// picture grew or shrank, it is turned where its place allows and left as it
// was, where its pointer now leads, where it does not. Real pictures from
// cjpeg, the real jpegtran; the pointer read back by exiftool, the pixels
// compared through djpeg.
#include <cstdlib>

#include <gtest/gtest.h>

#include "after_preview_builder.h"
#include "e2e_harness.h"
#include "trailer_builder.h"

namespace e2e {
namespace {

Bytes Cjpeg(const Sandbox& sandbox, const std::vector<std::string>& switches, int width, int height, uint32_t seed)
{
    std::vector<std::string> command = {CJPEG_BINARY, "-quality", "90"};
    command.insert(command.end(), switches.begin(), switches.end());
    return HelperOutputOn(sandbox, command, TestPpm(width, height, seed, true));
}

// Where exiftool's PreviewImageStart and PreviewImageLength lead in `file`.
// It reads Samsung's PreviewIFD only in a Samsung raw file, and the data
// from the TIFF header on are one, every offset in its place. It gives
// Minolta's start as a file offset, and the STMN note's and the raw file's
// as stored, counted from the TIFF header.
testing::AssertionResult ExiftoolPreview(const Sandbox& sandbox, AfterLayout layout, const Bytes& file,
                                         size_t* offset, size_t* length)
{
    const bool raw = layout == AfterLayout::SAMSUNG_TYPE2;
    const std::string path = sandbox.Root() + (raw ? "/exiftool-input.srw" : "/exiftool-input.jpg");
    if (!WriteBytes(path, raw ? Bytes(file.begin() + TIFF_FILE_OFFSET, file.end()) : file))
        return testing::AssertionFailure() << "cannot write " << path;
    const RunResult read = RunHelper({EXIFTOOL_BINARY, "-n", "-s3", "-PreviewImageStart", "-PreviewImageLength", path});
    char* end = nullptr;
    const unsigned long start = strtoul(read.out.c_str(), &end, 10);
    const unsigned long bytes = end != nullptr ? strtoul(end, nullptr, 10) : 0;
    if (read.status != 0 || bytes == 0)
        return testing::AssertionFailure() << "exiftool reads no preview: " << read.out << read.err;
    *offset = start + (layout == AfterLayout::MINOLTA ? 0 : TIFF_FILE_OFFSET);
    *length = bytes;
    if (*offset > file.size() || *length > file.size() - *offset)
        return testing::AssertionFailure() << "exiftool's preview lies past the file's end: " << read.out;
    return testing::AssertionSuccess();
}

struct PreviewCase {
    const char* name;
    AfterLayout layout;
    bool bigEndian;
    bool pictureGrows;     // the picture with optimized tables, which jpegtran's standard ones make longer;
                           // otherwise one with a restart marker in every block, which it leaves out
    bool zeroFirst;        // 00 in place of the preview's first FF, as the DiMAGE 7Hi and A1 write it
    size_t after;          // bytes after the preview
    bool arithmetic;       // the preview arithmetic-coded: turned, with Huffman tables, it no longer fits
    bool turned;           // what the program must do with the preview
};

void PrintTo(const PreviewCase& c, std::ostream* out)
{
    *out << c.name;
}

class PreviewAfterPicture : public testing::TestWithParam<PreviewCase> {};

const PreviewCase PREVIEW_CASES[] = {
    {"StmnLittleEndianPictureGrows", AfterLayout::SAMSUNG_STMN, false, true, false, 0, false, true},
    {"StmnBigEndianPictureShrinks", AfterLayout::SAMSUNG_STMN, true, false, false, 0, false, true},
    {"Type2LittleEndianPictureShrinks", AfterLayout::SAMSUNG_TYPE2, false, false, false, 0, false, true},
    {"Type2BigEndianPictureGrows", AfterLayout::SAMSUNG_TYPE2, true, true, false, 0, false, true},
    {"MinoltaLittleEndianPictureGrows", AfterLayout::MINOLTA, false, true, true, 0, false, true},
    {"MinoltaBigEndianPictureShrinks", AfterLayout::MINOLTA, true, false, true, 0, false, true},
    {"FitsItsSpaceBeforeATrailer", AfterLayout::SAMSUNG_STMN, false, true, false, 3000, false, true},
    {"NoLongerFitsBeforeATrailer", AfterLayout::MINOLTA, false, false, true, 3000, true, false},
};

TEST_P(PreviewAfterPicture, PointerLeadsToItAfterTheTurn)
{
    const PreviewCase& c = GetParam();
    const int orientation = 6;
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");

    const Bytes picture = Cjpeg(sandbox, c.pictureGrows ? std::vector<std::string>{"-optimize"}
                                                        : std::vector<std::string>{"-restart", "1B"},
                                96, 64, 1);
    const Bytes plainTurn = JpegtranOutput(sandbox, orientation, {"-copy", "all"}, picture);
    ASSERT_EQ(plainTurn.size() > picture.size(), c.pictureGrows) << "the picture does not change its length as meant";
    const Bytes preview = WithoutJfif(Cjpeg(sandbox, c.arithmetic ? std::vector<std::string>{"-arithmetic"}
                                                                  : std::vector<std::string>{},
                                            48, 32, 2));
    Bytes trailer(c.after);
    for (size_t i = 0; i < trailer.size(); i++)
        trailer[i] = static_cast<unsigned char>(i % 5 == 0 ? 0xFF : (i * 37) & 0xFF);
    const AfterPreviewFile input =
        BuildAfterPreviewFile(c.layout, c.bigEndian, orientation, picture, preview, trailer, c.zeroFirst);
    sandbox.WriteFile("t/p.jpg", input.bytes);
    size_t start, length;
    ASSERT_TRUE(ExiftoolPreview(sandbox, c.layout, input.bytes, &start, &length));
    ASSERT_EQ(start, input.previewOffset) << "the fixture's pointer is not where exiftool reads it";
    const int inputWarnings = ExiftoolWarnings(sandbox, input.bytes);

    const std::string line =
        c.turned ? RotatedLine(Shown("t/p.jpg"), orientation) : PreviewLeftSidewaysLine(Shown("t/p.jpg"), orientation);
    RunResult run = sandbox.Run({"t"});
    ASSERT_EQ(Printed(run.out), line + CountLine(1));
    const Bytes output = sandbox.ReadFile("t/p.jpg");

    ASSERT_TRUE(ExiftoolPreview(sandbox, c.layout, output, &start, &length));
    Bytes moved(output.begin() + static_cast<long>(start), output.begin() + static_cast<long>(start + length));
    EXPECT_EQ(moved[0], c.zeroFirst ? 0x00 : 0xFF) << "the camera's first byte is not kept";
    moved[0] = 0xFF;
    if (c.turned) {
        EXPECT_EQ(DecodedPixels(sandbox, moved),
                  DecodedPixels(sandbox, JpegtranOutput(sandbox, orientation, {"-trim"}, preview)));
    } else {
        EXPECT_TRUE(SameBytes(moved, preview));
        EXPECT_EQ(length, preview.size());
    }
    // What follows the preview comes over byte for byte, last.
    ASSERT_GE(output.size(), trailer.size());
    EXPECT_TRUE(SameBytes(Bytes(output.end() - static_cast<long>(trailer.size()), output.end()), trailer));
    EXPECT_LE(ExiftoolWarnings(sandbox, output), inputWarnings);

    // Upright now: the next run leaves every byte.
    EXPECT_TRUE(SecondRunChangesNothing(sandbox, {"t"}, "t/p.jpg", output));

    // Set sideways again, it turns again, and its pointer follows again.
    Bytes sideways = output;
    ASSERT_EQ(sideways[input.orientationOffset], 1);
    sideways[input.orientationOffset] = static_cast<unsigned char>(orientation);
    sandbox.WriteFile("t/p.jpg", sideways);
    run = sandbox.Run({"t"});
    // Before a trailer, whether the turned one fits its space once more is
    // the pixels' to say; the line says which it was.
    const std::string leftLine = PreviewLeftSidewaysLine(Shown("t/p.jpg"), orientation);
    const bool turnedAgain = c.turned && (c.after == 0 || Printed(run.out) != leftLine + CountLine(1));
    EXPECT_EQ(Printed(run.out), (turnedAgain ? line : leftLine) + CountLine(1));
    const Bytes again = sandbox.ReadFile("t/p.jpg");
    size_t againStart, againLength;
    ASSERT_TRUE(ExiftoolPreview(sandbox, c.layout, again, &againStart, &againLength));
    Bytes second(again.begin() + static_cast<long>(againStart),
                 again.begin() + static_cast<long>(againStart + againLength));
    EXPECT_EQ(second[0], c.zeroFirst ? 0x00 : 0xFF);
    second[0] = 0xFF;
    if (turnedAgain) {
        EXPECT_EQ(DecodedPixels(sandbox, second),
                  DecodedPixels(sandbox, JpegtranOutput(sandbox, orientation, {"-trim"}, moved)));
    } else {
        EXPECT_TRUE(SameBytes(second, moved));
    }
}

std::string PreviewCaseName(const testing::TestParamInfo<PreviewCase>& param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, PreviewAfterPicture, testing::ValuesIn(PREVIEW_CASES), PreviewCaseName);

// A pointer that leads to no JPEG (16 bytes short of the preview) is not
// the program's to move: the file turns, and every byte of the maker note
// and after the picture is as jpegtran's copy and the Orientation make it.
TEST(PreviewAfterPictureLeft, PointerToNoJpegIsLeftAsItIs)
{
    const int orientation = 8;
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const Bytes picture = Cjpeg(sandbox, {"-optimize"}, 96, 64, 3);
    const Bytes preview = WithoutJfif(Cjpeg(sandbox, {}, 48, 32, 4));
    const AfterPreviewFile input =
        BuildAfterPreviewFile(AfterLayout::SAMSUNG_STMN, false, orientation, picture, preview, {}, false, 16);
    sandbox.WriteFile("t/p.jpg", input.bytes);
    RunResult run = sandbox.Run({"t"});
    ASSERT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1));
    const Bytes output = sandbox.ReadFile("t/p.jpg");
    Bytes expected = ReferenceRotation(sandbox, input.bytes, orientation, input.orientationOffset);
    expected.insert(expected.end(), preview.begin(), preview.end());
    EXPECT_TRUE(SameBytes(output, expected));
}

// A preview that is an image of the MPF index is the MPF step's to turn:
// its pointer and length then lead to the turned image.
TEST(PreviewAfterPictureLeft, PreviewThatIsAnMpfImageLeadsToItsTurn)
{
    const int orientation = 6;
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const Bytes preview = WithoutJfif(Cjpeg(sandbox, {}, 48, 32, 5));
    const AfterPreviewFile head =
        BuildAfterPreviewFile(AfterLayout::SAMSUNG_STMN, true, orientation, Cjpeg(sandbox, {"-optimize"}, 96, 64, 6), {});
    TrailerPart image;
    image.bytes = preview;
    image.indexed = true;
    MpfFile input = BuildMpfFile(Bytes(head.bytes.begin(), head.bytes.begin() + static_cast<long>(head.pictureLength)),
                                 true, {image});
    Store32(&input.bytes, head.startField, true, static_cast<uint32_t>(input.partOffsets[0] - TIFF_FILE_OFFSET));
    Store32(&input.bytes, head.lengthField, true, static_cast<uint32_t>(preview.size()));
    size_t start, length;
    ASSERT_TRUE(ExiftoolPreview(sandbox, AfterLayout::SAMSUNG_STMN, input.bytes, &start, &length));
    ASSERT_EQ(start, input.partOffsets[0]);
    sandbox.WriteFile("t/p.jpg", input.bytes);

    RunResult run = sandbox.Run({"t"});
    ASSERT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1));
    const Bytes output = sandbox.ReadFile("t/p.jpg");
    ASSERT_TRUE(ExiftoolPreview(sandbox, AfterLayout::SAMSUNG_STMN, output, &start, &length));
    const Bytes pointed(output.begin() + static_cast<long>(start), output.begin() + static_cast<long>(start + length));
    EXPECT_EQ(DecodedPixels(sandbox, pointed), DecodedPixels(sandbox, JpegtranOutput(sandbox, orientation, {}, preview)));
    EXPECT_LE(length, preview.size());
}

}  // namespace
}  // namespace e2e
