// The maker note's preview turns with the picture, as a camera keeps it in
// its EXIF segment: every layout the program knows, both byte orders, all
// seven operations, real pictures and previews from cjpeg and the real
// jpegtran; exiftool reads the turned preview back where the note points,
// and its pixels are jpegtran's own -trim turn of the old one. A preview
// that no longer fits is left as it was and the line says so; a pointer to
// no JPEG and a note the program does not know leave everything as it was.
#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "maker_note_builder.h"

namespace e2e {
namespace {

// A camera's preview: cjpeg's, without the JFIF marker cameras do not write;
// its sides not whole blocks, so that -trim has edges to drop. Arithmetic
// coded with whole blocks, its turn (Huffman coded) needs more room than it
// had; "huge" claims a frame of 30000 x 30000.
Bytes CameraPreview(const Sandbox& sandbox, const std::string& kind)
{
    std::vector<std::string> cjpeg = {CJPEG_BINARY, "-quality", "85"};
    if (kind == "arithmetic")
        cjpeg.push_back("-arithmetic");
    Bytes jpeg = WithoutJfif(
        HelperOutputOn(sandbox, cjpeg, kind == "arithmetic" ? TestPpm(112, 80, 3, true) : TestPpm(100, 75, 3, true)));
    // SOF0: FF C0, length (2), precision (1), height (2), width (2).
    for (size_t i = 2; kind == "huge" && i + 8 < jpeg.size(); i++) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            for (size_t side : {i + 5, i + 7}) {
                jpeg[side] = 30000 >> 8;
                jpeg[side + 1] = 30000 & 0xFF;
            }
            break;
        }
    }
    return jpeg;
}

Bytes PreviewOf(const Sandbox& sandbox, const Bytes& file)
{
    return HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-b", "-PreviewImage"}, file);
}

enum PreviewEnd {
    TURNED,    // turned in place, its numbers made true
    SIDEWAYS,  // left as it was, "--> preview left sideways"
    LEFT       // not taken for a preview: the file as jpegtran alone makes it, Orientation 1
};

struct PreviewCase {
    NoteLayout layout;
    bool bigEndian;
    const char* kind;  // "cjpeg"; "arithmetic" (turned, it no longer fits); "huge" (its frame too large
                       // to hand to the tool); "miss" (the start 16 bytes short of it)
    PreviewEnd end;
};

void PrintTo(const PreviewCase& c, std::ostream* out)
{
    *out << NoteLayoutName(c.layout) << (c.bigEndian ? " MM " : " II ") << c.kind;
}

std::vector<PreviewCase> PreviewCases()
{
    std::vector<PreviewCase> cases;
    for (NoteLayout layout : {NoteLayout::NIKON, NoteLayout::CASIO, NoteLayout::CASIO_INLINE, NoteLayout::OLYMPUS_OLD,
                              NoteLayout::OLYMPUS, NoteLayout::OLYMPUS_SETTINGS, NoteLayout::EPSON, NoteLayout::PENTAX,
                              NoteLayout::PENTAX_NEW, NoteLayout::SIGMA, NoteLayout::SONY_ERICSSON})
        for (bool bigEndian : {false, true})
            cases.push_back({layout, bigEndian, "cjpeg", TURNED});
    cases.push_back({NoteLayout::NIKON, true, "arithmetic", SIDEWAYS});
    cases.push_back({NoteLayout::CASIO_INLINE, false, "arithmetic", SIDEWAYS});
    cases.push_back({NoteLayout::PENTAX, false, "huge", SIDEWAYS});
    cases.push_back({NoteLayout::OLYMPUS, false, "miss", LEFT});
    cases.push_back({NoteLayout::UNKNOWN, false, "cjpeg", LEFT});
    return cases;
}

std::string CaseName(const testing::TestParamInfo<PreviewCase>& info)
{
    std::string kind = info.param.kind;
    kind[0] = static_cast<char>(kind[0] - 'a' + 'A');
    return std::string(NoteLayoutName(info.param.layout)) + (info.param.bigEndian ? "BigEndian" : "LittleEndian")
           + kind;
}

class Preview : public testing::TestWithParam<PreviewCase> {};

// One folder of seven files, one for each operation: one run turns them all.
TEST_P(Preview, TurnsWithThePictureInEveryOperation)
{
    const PreviewCase& c = GetParam();
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const std::string kind = c.kind;
    const Bytes preview = CameraPreview(sandbox, kind);
    const Bytes picture = HelperOutputOn(sandbox, {CJPEG_BINARY, "-quality", "90"}, TestPpm(96, 64, 1, true));
    std::map<int, Bytes> inputs;
    std::map<int, MakerNoteTiff> built;
    std::map<std::string, Visit> visits;
    for (int orientation = 2; orientation <= 8; orientation++) {
        built[orientation] = BuildMakerNoteTiff(c.layout, c.bigEndian, orientation, preview, 0, kind == "miss");
        inputs[orientation] = SpliceApp1(picture, ExifSegmentOf(built[orientation]));
        const std::string name = "o" + std::to_string(orientation) + ".jpg";
        sandbox.WriteFile("t/" + name, inputs[orientation]);
        const std::string shown = Shown("t/" + name);
        visits[name].text =
            c.end == SIDEWAYS ? PreviewLeftSidewaysLine(shown, orientation) : RotatedLine(shown, orientation);
    }
    const std::vector<std::string> order = sandbox.ListingOrder("t");

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "") << "jpegtran's words on the preview are not shown";
    EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(7));

    const int inputWarnings = ExiftoolWarnings(sandbox, inputs[2]);
    const size_t tiffStart = 12;  // SOI, APP1 marker and length, "Exif\0\0"
    for (int orientation = 2; orientation <= 8; orientation++) {
        SCOPED_TRACE("Orientation " + std::to_string(orientation));
        const std::string name = "t/o" + std::to_string(orientation) + ".jpg";
        const MakerNoteTiff& b = built[orientation];
        const Bytes result = sandbox.ReadFile(name);
        const Bytes alone = JpegtranOutput(sandbox, orientation, {"-copy", "all"}, inputs[orientation]);
        ASSERT_EQ(result.size(), alone.size()) << "the APP1 segment keeps its length";
        EXPECT_EQ(ExiftoolOrientation(sandbox.Work() + "/" + name), "1");
        // Every byte is jpegtran's but the Orientation value, the preview's
        // space and, in the note's IFDs, its length, width and height.
        size_t inNote = 0;
        for (size_t at = 0; at < result.size(); at++) {
            if (result[at] == alone[at] || at == tiffStart + b.orientationValueOffset)
                continue;
            const bool space = c.end == TURNED && at >= tiffStart + b.previewOffset
                               && at < tiffStart + b.previewOffset + b.previewLength;
            const bool numbers = c.end == TURNED && at >= tiffStart + b.noteOffset && at < tiffStart + b.previewOffset;
            inNote += numbers ? 1 : 0;
            EXPECT_TRUE(space || numbers) << "byte " << at << " changed";
            if (!space && !numbers)
                break;
        }
        EXPECT_LE(inNote, 8u) << "more than the length and the size changed in the note";
        if (c.end != TURNED) {
            EXPECT_TRUE(SameBytes(PreviewOf(sandbox, result), PreviewOf(sandbox, inputs[orientation])));
            continue;
        }
        const Bytes turned = PreviewOf(sandbox, result);
        ASSERT_GT(turned.size(), 2u) << "exiftool finds no preview";
        EXPECT_EQ(turned[3], preview[3]) << "the turned preview begins as the old one did";
        EXPECT_EQ(DecodedPixels(sandbox, turned),
                  DecodedPixels(sandbox, JpegtranOutput(sandbox, orientation, {"-trim"}, preview)));
        EXPECT_LE(ExiftoolWarnings(sandbox, result), inputWarnings);
    }

    // The second run finds every file upright and changes no byte.
    std::map<int, Bytes> turnedFiles;
    std::map<std::string, Visit> upright;
    for (int orientation = 2; orientation <= 8; orientation++) {
        const std::string name = "o" + std::to_string(orientation) + ".jpg";
        turnedFiles[orientation] = sandbox.ReadFile("t/" + name);
        upright[name].text = UprightLine(Shown("t/" + name));
    }
    const std::vector<std::string> again = sandbox.ListingOrder("t");
    run = sandbox.Run({Shown("t")});
    EXPECT_EQ(Printed(run.out), InListingOrder(again, upright) + CountLine(0));
    for (int orientation = 2; orientation <= 8; orientation++)
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/o" + std::to_string(orientation) + ".jpg"), turnedFiles[orientation]));
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, Preview, testing::ValuesIn(PreviewCases()), CaseName);

}  // namespace
}  // namespace e2e
