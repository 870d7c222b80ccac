// The camera's EXIF thumbnail is turned with the picture, so that every view
// of a straightened file is upright: real pictures and thumbnails from
// cjpeg, the real jpegtran, the turned thumbnail compared by its pixels with
// jpegtran's own turn of the old one; one that cannot be turned is dropped,
// and one the program cannot find is left as it was.
#include <cstdlib>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

Bytes ThumbnailOf(const Sandbox& sandbox, const Bytes& file)
{
    return HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-b", "-ThumbnailImage"}, file);
}

enum ThumbnailEnd {
    TURNED,   // turned, written in place, IFD1's fields made true
    DROPPED,  // IFD0's link set to 0, "--> thumbnail dropped"
    LEFT      // not found by the program: the file as jpegtran alone makes it
};

struct ThumbnailCase {
    const char* name;
    bool bigEndian;
    int orientation;
    int width, height;       // the thumbnail's sides
    uint16_t sizeType;       // IFD1's ImageWidth/ImageLength: TYPE_SHORT, TYPE_LONG or 0
    int ifd1Orientation;     // IFD1's own Orientation, or -1
    const char* thumbnail;   // "cjpeg", "arithmetic" (turned, it no longer fits, and bytes after it in
                             // the EXIF data keep it from growing), "corrupt",
                             // "huge" (its frame claims 30000 x 30000)
    int linkOverride;        // IFD0's link set to this when not negative
    ThumbnailEnd end;
};

void PrintTo(const ThumbnailCase& c, std::ostream* out)
{
    *out << c.name;
}

const ThumbnailCase THUMBNAIL_CASES[] = {
    {"FlipHorizontalLittleEndian", false, 2, 160, 120, 0, -1, "cjpeg", -1, TURNED},
    {"Rotate180BigEndianLongSizes", true, 3, 160, 120, TYPE_LONG, 3, "cjpeg", -1, TURNED},
    {"FlipVerticalLittleEndianShortSizes", false, 4, 160, 120, TYPE_SHORT, 4, "cjpeg", -1, TURNED},
    {"TransposeBigEndian", true, 5, 160, 120, TYPE_SHORT, -1, "cjpeg", -1, TURNED},
    {"Rotate90LittleEndianOddSides", false, 6, 100, 75, TYPE_LONG, 6, "cjpeg", -1, TURNED},
    {"TransverseBigEndianOddSides", true, 7, 99, 61, TYPE_SHORT, 7, "cjpeg", -1, TURNED},
    {"Rotate270LittleEndian", false, 8, 160, 120, TYPE_LONG, -1, "cjpeg", -1, TURNED},
    {"NoLongerFitsIsDropped", false, 6, 160, 128, TYPE_SHORT, 6, "arithmetic", -1, DROPPED},
    {"CorruptIsDropped", true, 6, 160, 120, 0, -1, "corrupt", -1, DROPPED},
    {"HugeFrameIsDropped", false, 8, 160, 120, TYPE_LONG, 8, "huge", -1, DROPPED},
    {"LinkOutOfRangeIsLeft", false, 6, 160, 120, 0, -1, "cjpeg", 0x7FFF0000, LEFT},
    {"LinkOfZeroIsLeft", true, 8, 160, 120, 0, -1, "cjpeg", 0, LEFT},
};

class Thumbnail : public testing::TestWithParam<ThumbnailCase> {};

TEST_P(Thumbnail, TurnsWithThePicture)
{
    const ThumbnailCase& c = GetParam();
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");

    Bytes thumbnail;
    if (std::string(c.thumbnail) == "corrupt") {
        thumbnail = HelperOutputOn(sandbox, {CJPEG_BINARY, "-quality", "85"}, TestPpm(c.width, c.height, 7, true));
        for (size_t i = thumbnail.size() / 2; i < thumbnail.size(); i++)
            thumbnail[i] = static_cast<unsigned char>(i * 13);  // the scan garbled, no EOI
    } else {
        std::vector<std::string> cjpeg = {CJPEG_BINARY, "-quality", "85"};
        if (std::string(c.thumbnail) == "arithmetic")
            cjpeg.push_back("-arithmetic");
        thumbnail = HelperOutputOn(sandbox, cjpeg, TestPpm(c.width, c.height, 7, true));
        if (std::string(c.thumbnail) == "huge") {
            // SOF0: FF C0, length (2), precision (1), height (2), width (2).
            for (size_t i = 2; i + 8 < thumbnail.size(); i++) {
                if (thumbnail[i] == 0xFF && thumbnail[i + 1] == 0xC0) {
                    for (size_t side : {i + 5, i + 7}) {
                        thumbnail[side] = 30000 >> 8;
                        thumbnail[side + 1] = 30000 & 0xFF;
                    }
                    break;
                }
            }
        }
    }
    ThumbnailExifLayout layout;
    layout.bigEndian = c.bigEndian;
    layout.orientation = c.orientation;
    layout.sizeType = c.sizeType;
    layout.width = static_cast<uint32_t>(c.width);
    layout.height = static_cast<uint32_t>(c.height);
    layout.ifd1Orientation = c.ifd1Orientation;
    if (std::string(c.thumbnail) == "arithmetic")
        layout.tiffTail = Bytes(8, 0x5A);
    ThumbnailTiff built = BuildThumbnailTiff(layout, thumbnail);
    Bytes app1 = ExifWithThumbnail(layout, thumbnail);
    const size_t tiffStart = 12;  // SOI, APP1 marker and length, "Exif\0\0"
    if (c.linkOverride >= 0)
        Store32(&app1, tiffStart - 2 + built.linkOffset, c.bigEndian, static_cast<uint32_t>(c.linkOverride));
    const Bytes picture = HelperOutputOn(sandbox, {CJPEG_BINARY, "-quality", "90"}, TestPpm(320, 240, 1, true));
    const Bytes input = SpliceApp1(picture, app1);
    sandbox.WriteFile("t/p.jpg", input);

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "") << "jpegtran's words on the thumbnail are not shown";
    std::string line = RotatedLine(Shown("t/p.jpg"), c.orientation);
    if (c.end == DROPPED)
        line.insert(line.size() - 1, "--> thumbnail dropped");
    EXPECT_EQ(Printed(run.out), line + CountLine(1));
    EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"p.jpg"}) << "no copy is left behind";

    const Bytes result = sandbox.ReadFile("t/p.jpg");
    const Bytes jpegtranAlone = JpegtranOutput(sandbox, c.orientation, {"-copy", "all"}, input);
    ASSERT_EQ(result.size(), jpegtranAlone.size()) << "the APP1 segment keeps its length";
    EXPECT_EQ(DecodedPixels(sandbox, result), DecodedPixels(sandbox, jpegtranAlone));
    EXPECT_EQ(ExiftoolOrientation(sandbox.Work() + "/t/p.jpg"), "1");

    // Every byte is jpegtran's but the Orientation value and, as the case
    // has it, the thumbnail's bytes and its fields, or IFD0's link.
    auto inField = [&](size_t at, size_t entryTiffOffset) {
        return entryTiffOffset != 0 && at >= tiffStart + entryTiffOffset + 8 && at < tiffStart + entryTiffOffset + 12;
    };
    for (size_t at = 0; at < result.size(); at++) {
        if (result[at] == jpegtranAlone[at] || at == tiffStart + built.orientationValueOffset)
            continue;
        const bool thumbnailBytes =
            at >= tiffStart + built.thumbnailOffset && at < tiffStart + built.thumbnailOffset + thumbnail.size();
        const bool fields = inField(at, built.lengthEntryOffset) || inField(at, built.widthEntryOffset)
                            || inField(at, built.heightEntryOffset) || inField(at, built.ifd1OrientationEntryOffset);
        const bool link = at >= tiffStart + built.linkOffset && at < tiffStart + built.linkOffset + 4;
        const bool allowed = c.end == TURNED ? thumbnailBytes || fields : c.end == DROPPED && link;
        EXPECT_TRUE(allowed) << "byte " << at << " changed";
        if (!allowed)
            break;
    }

    if (c.end == TURNED) {
        const Bytes turned = ThumbnailOf(sandbox, result);
        ASSERT_FALSE(turned.empty()) << "exiftool finds no thumbnail";
        EXPECT_EQ(DecodedPixels(sandbox, turned), DecodedPixels(sandbox, JpegtranOutput(sandbox, c.orientation, {"-trim"}, thumbnail)));
        EXPECT_LE(ExiftoolWarnings(sandbox, result), ExiftoolWarnings(sandbox, input));
        if (c.ifd1Orientation > 0) {
            const Bytes value = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-n", "-s3", "-IFD1:Orientation"}, result);
            EXPECT_EQ(std::string(value.begin(), value.end()), "1\n");
        }
        if (c.sizeType != 0) {
            const Bytes sides =
                HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-n", "-s3", "-IFD1:ImageWidth", "-IFD1:ImageHeight"}, result);
            const Bytes size = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-n", "-s3", "-ImageWidth", "-ImageHeight"}, turned);
            EXPECT_EQ(std::string(sides.begin(), sides.end()), std::string(size.begin(), size.end()));
        }
    } else if (c.end == DROPPED) {
        EXPECT_TRUE(ThumbnailOf(sandbox, result).empty()) << "a reader still finds a thumbnail";
    } else {
        EXPECT_TRUE(SameBytes(ThumbnailOf(sandbox, result), ThumbnailOf(sandbox, jpegtranAlone)));
    }
}

INSTANTIATE_TEST_SUITE_P(RealTool, Thumbnail, testing::ValuesIn(THUMBNAIL_CASES),
                         [](const testing::TestParamInfo<ThumbnailCase>& param) { return param.param.name; });

}  // namespace
}  // namespace e2e
