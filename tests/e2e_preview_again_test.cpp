// A photo turned, set sideways again and turned again, over and over and in
// every operation, keeps its maker-note preview turned: the zeros a shorter
// turn left in the preview's space are its room at the next turn. A Nikon
// preview inside the EXIF segment and a Samsung one after the picture with
// a trailer after it; real pictures from cjpeg and the real jpegtran. The
// preview's sides are whole blocks, so that no turn trims an edge and the
// preview after any number of turns is jpegtran's one turn of the first by
// the operations composed.
#include <gtest/gtest.h>

#include "after_preview_builder.h"
#include "e2e_harness.h"
#include "maker_note_builder.h"

namespace e2e {
namespace {

// The operation an Orientation value asks for, as what it does to a point
// (x, y) about the picture's centre, y downwards: x' = a x + b y, y' = c x + d y.
struct Turn {
    int a, b, c, d;
};

const Turn TURNS[9] = {
    {1, 0, 0, 1},   // (none)
    {1, 0, 0, 1},   // 1: upright
    {-1, 0, 0, 1},  // 2: flip horizontal
    {-1, 0, 0, -1}, // 3: rotate 180
    {1, 0, 0, -1},  // 4: flip vertical
    {0, 1, 1, 0},   // 5: transpose
    {0, -1, 1, 0},  // 6: rotate 90
    {0, -1, -1, 0}, // 7: transverse
    {0, 1, -1, 0},  // 8: rotate 270
};

// `first`, then `then`.
Turn After(const Turn& first, const Turn& then)
{
    return {then.a * first.a + then.b * first.c, then.a * first.b + then.b * first.d,
            then.c * first.a + then.d * first.c, then.c * first.b + then.d * first.d};
}

// The Orientation value whose operation is `turn`.
int OrientationOf(const Turn& turn)
{
    for (int orientation = 1; orientation <= 8; orientation++) {
        const Turn& t = TURNS[orientation];
        if (t.a == turn.a && t.b == turn.b && t.c == turn.c && t.d == turn.d)
            return orientation;
    }
    return 0;
}

struct AgainCase {
    const char* name;
    bool afterPicture;  // Samsung's STMN preview after the picture, a trailer after it; else Nikon's in the segment
    bool bigEndian;
};

void PrintTo(const AgainCase& c, std::ostream* out)
{
    *out << c.name;
}

class PreviewTurnedAgain : public testing::TestWithParam<AgainCase> {};

TEST_P(PreviewTurnedAgain, StaysTurnedRoundAfterRound)
{
    const AgainCase& c = GetParam();
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const Bytes picture = HelperOutputOn(sandbox, {CJPEG_BINARY, "-quality", "90"}, TestPpm(96, 64, 1, true));
    const Bytes preview = WithoutJfif(HelperOutputOn(sandbox, {CJPEG_BINARY, "-quality", "85"}, TestPpm(128, 96, 7, true)));
    // Two rounds over the seven operations, the second the other way about.
    const int orientations[] = {6, 2, 5, 3, 8, 4, 7, 7, 4, 8, 3, 5, 2, 6};

    Bytes file;
    size_t orientationOffset;
    Bytes trailer(5000);
    for (size_t i = 0; i < trailer.size(); i++)
        trailer[i] = static_cast<unsigned char>(i % 7 == 0 ? 0xFF : (i * 29 + 3) & 0xFF);
    if (c.afterPicture) {
        const AfterPreviewFile built =
            BuildAfterPreviewFile(AfterLayout::SAMSUNG_STMN, c.bigEndian, orientations[0], picture, preview, trailer);
        file = built.bytes;
        orientationOffset = built.orientationOffset;
    } else {
        const MakerNoteTiff built = BuildMakerNoteTiff(NoteLayout::NIKON, c.bigEndian, orientations[0], preview);
        file = SpliceApp1(picture, ExifSegmentOf(built));
        orientationOffset = 12 + built.orientationValueOffset;  // SOI, APP1 marker and length, "Exif\0\0"
    }
    ASSERT_EQ(file[orientationOffset], orientations[0]);
    ASSERT_TRUE(SameBytes(HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-b", "-PreviewImage"}, file), preview))
        << "exiftool does not read the fixture's preview";

    Turn done = TURNS[1];
    for (int orientation : orientations) {
        SCOPED_TRACE("Orientation " + std::to_string(orientation) + " after " + std::to_string(OrientationOf(done)));
        file[orientationOffset] = static_cast<unsigned char>(orientation);
        sandbox.WriteFile("t/p.jpg", file);
        const RunResult run = sandbox.Run({"t"});
        ASSERT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1));
        file = sandbox.ReadFile("t/p.jpg");
        ASSERT_EQ(file[orientationOffset], 1);
        done = After(done, TURNS[orientation]);

        const Bytes now = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-b", "-PreviewImage"}, file);
        ASSERT_GT(now.size(), 2u) << "exiftool finds no preview";
        const int composed = OrientationOf(done);
        const Bytes expected = composed == 1 ? preview : JpegtranOutput(sandbox, composed, {}, preview);
        ASSERT_EQ(DecodedPixels(sandbox, now), DecodedPixels(sandbox, expected));
        if (c.afterPicture) {
            ASSERT_TRUE(SameBytes(Bytes(file.end() - static_cast<long>(trailer.size()), file.end()), trailer))
                << "the trailer is not carried byte for byte";
        }
    }
}

const AgainCase AGAIN_CASES[] = {
    {"NikonInTheSegment", false, false},
    {"NikonInTheSegmentBigEndian", false, true},
    {"StmnAfterThePictureBeforeATrailer", true, false},
};

std::string AgainCaseName(const testing::TestParamInfo<AgainCase>& param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, PreviewTurnedAgain, testing::ValuesIn(AGAIN_CASES), AgainCaseName);

}  // namespace
}  // namespace e2e
