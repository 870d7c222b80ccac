// The camera's EXIF thumbnail is turned with the picture, so that every view
// of a straightened file is upright: real pictures and thumbnails from
// cjpeg, the real jpegtran, the turned thumbnail compared by its pixels with
// jpegtran's own turn of the old one; one that cannot be turned, or that
// viewers find through a damaged IFD1, is dropped, and one the program
// cannot find is left as it was; a second run changes nothing. The
// thumbnails real writers make (cjpeg, cjpeg -optimize, ImageMagick, and
// exiftool's padded one) come back in every operation, beginning as they
// did, their segment grown where they need it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "trailer_builder.h"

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
    uint32_t countIntoThumbnail = 0;  // IFD1's count raised by this many entries, so that it runs
                                      // into the thumbnail (a viewer still reads its first entries)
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
    {"Ifd1CountIntoTheThumbnailIsDropped", false, 6, 160, 120, TYPE_SHORT, 6, "cjpeg", -1, DROPPED, 2},
    {"Ifd1CountIntoTheThumbnailIsDroppedBigEndian", true, 3, 160, 120, 0, -1, "cjpeg", -1, DROPPED, 1},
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
    if (c.countIntoThumbnail != 0) {
        const size_t own = (built.lengthEntryOffset - built.ifd1Offset - 2) / IFD_ENTRY_LENGTH + 1;
        Store16(&app1, tiffStart - 2 + built.ifd1Offset, c.bigEndian,
                static_cast<uint32_t>(own + c.countIntoThumbnail));
    }
    const Bytes picture = HelperOutputOn(sandbox, {CJPEG_BINARY, "-quality", "90"}, TestPpm(320, 240, 1, true));
    const Bytes input = SpliceApp1(picture, app1);
    sandbox.WriteFile("t/p.jpg", input);
    if (c.countIntoThumbnail != 0) {
        ASSERT_TRUE(SameBytes(ThumbnailOf(sandbox, input), thumbnail)) << "a viewer does not find the thumbnail";
    }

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

    EXPECT_TRUE(SecondRunChangesNothing(sandbox, {Shown("t")}, "t/p.jpg", result));
}

// How one file of the table below is made, besides its thumbnail.
enum ThumbnailFile {
    PLAIN,          // the EXIF data end with the thumbnail
    OVERRUN,        // 0x0202 runs 1000 bytes past the EXIF segment's end
    WITH_GAIN_MAP,  // an MPF index after the EXIF segment, a gain map after the picture
    CMYK_PICTURE,   // a CMYK picture (ImageMagick's), for which jpegtran writes its Adobe marker first
    EXIFTOOL_PADDED // an odd-length thumbnail put in by exiftool's own -ThumbnailImage<=, which ends
                    // the TIFF data with a zero byte after it
};

struct MadeFile {
    Bytes input;
    Bytes thumbnail;  // the thumbnail as the input holds it
    Bytes gainMap;    // the image after the picture, when there is one
};

MadeFile MakeThumbnailFile(const Sandbox& sandbox, const std::string& maker, bool bigEndian, int orientation,
                           ThumbnailFile kind)
{
    MadeFile made;
    // exiftool pads only a thumbnail of odd length: the first such one.
    for (uint32_t seed = 11; seed < 60; seed++) {
        const Bytes pixels = TestPpm(160, 120, seed, true);
        if (maker == "ImageMagick") {
            const std::string ppm = sandbox.Root() + "/thumbnail.ppm";
            EXPECT_TRUE(WriteBytes(ppm, pixels));
            EXPECT_EQ(RunHelper({CONVERT_BINARY, ppm, "-quality", "85", sandbox.Root() + "/thumbnail.jpg"}).status, 0);
            made.thumbnail = sandbox.ReadFile("../thumbnail.jpg");
        } else if (maker == "cjpeg -optimize")
            made.thumbnail = WithoutJfif(HelperOutputOn(sandbox, {CJPEG_BINARY, "-quality", "85", "-optimize"}, pixels));
        else
            made.thumbnail = WithoutJfif(HelperOutputOn(sandbox, {CJPEG_BINARY, "-quality", "85"}, pixels));
        if (kind != EXIFTOOL_PADDED || made.thumbnail.size() % 2 == 1)
            break;
    }
    if (kind == EXIFTOOL_PADDED) {
        // The picture without its JFIF marker, so that exiftool puts the
        // EXIF segment right after SOI, as a camera does.
        const Bytes picture = WithoutJfif(HelperOutputOn(sandbox, {CJPEG_BINARY, "-quality", "90"}, TestPpm(320, 240, 1, true)));
        const std::string thumbnailFile = sandbox.Root() + "/padded-thumbnail.jpg";
        const std::string pictureFile = sandbox.Root() + "/padded-picture.jpg";
        EXPECT_TRUE(WriteBytes(thumbnailFile, made.thumbnail));
        EXPECT_TRUE(WriteBytes(pictureFile, picture));
        EXPECT_EQ(RunHelper({EXIFTOOL_BINARY, "-q", "-overwrite_original", std::string("-ExifByteOrder=") + (bigEndian ? "MM" : "II"),
                             "-Orientation#=" + std::to_string(orientation), "-ThumbnailImage<=" + thumbnailFile, pictureFile})
                      .status,
                  0);
        made.input = sandbox.ReadFile("../padded-picture.jpg");
        // The fixture is what it claims: APP1 first, the thumbnail of odd
        // length one byte short of the TIFF data's end, a zero after it.
        const Bytes place = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-n", "-s3", "-ThumbnailOffset", "-ThumbnailLength"}, made.input);
        size_t fileOffset = 0, length = 0;
        EXPECT_EQ(sscanf(std::string(place.begin(), place.end()).c_str(), "%zu %zu", &fileOffset, &length), 2);
        EXPECT_TRUE(made.input.size() > 12 && made.input[3] == 0xE1);
        EXPECT_EQ(length % 2, 1u);
        EXPECT_EQ(fileOffset + length + 1, 4 + static_cast<size_t>(made.input[4] << 8 | made.input[5]));
        EXPECT_EQ(made.input.at(fileOffset + length), 0);
        return made;
    }
    ThumbnailExifLayout layout;
    layout.bigEndian = bigEndian;
    layout.orientation = orientation;
    layout.sizeType = TYPE_SHORT;
    layout.width = 160;
    layout.height = 120;
    const ThumbnailTiff built = BuildThumbnailTiff(layout, made.thumbnail);
    Bytes app1 = ExifWithThumbnail(layout, made.thumbnail);
    if (kind == OVERRUN)
        Store32(&app1, 10 + built.lengthEntryOffset + 8, bigEndian, static_cast<uint32_t>(made.thumbnail.size() + 1000));
    // With a gain map, a picture large enough that what follows the EXIF
    // segment moves on in several steps.
    Bytes picture = HelperOutputOn(sandbox, {CJPEG_BINARY, "-quality", "95"},
                                   kind == WITH_GAIN_MAP ? TestPpm(640, 480, 1, false) : TestPpm(320, 240, 1, true));
    if (kind == CMYK_PICTURE) {
        const std::string ppm = sandbox.Root() + "/picture.ppm";
        EXPECT_TRUE(WriteBytes(ppm, TestPpm(320, 240, 1, true)));
        EXPECT_EQ(RunHelper({CONVERT_BINARY, ppm, "-colorspace", "CMYK", "-quality", "90", sandbox.Root() + "/picture.jpg"})
                      .status,
                  0);
        picture = sandbox.ReadFile("../picture.jpg");
    }
    made.input = SpliceApp1(picture, app1);
    if (kind == WITH_GAIN_MAP) {
        made.gainMap = HelperOutputOn(sandbox, {CJPEG_BINARY, "-quality", "90", "-grayscale"}, TestPpm(80, 60, 5, true));
        TrailerPart image;
        image.bytes = made.gainMap;
        image.indexed = true;
        made.input = BuildMpfFile(made.input, bigEndian, {image}).bytes;
        EXPECT_GT(made.input.size(), 3u << 16);
    }
    return made;
}

// The length of the result's EXIF APP1 as its length field says.
size_t ExifSegmentLength(const Bytes& file)
{
    return file.size() > 6 ? static_cast<size_t>(file[4] << 8 | file[5]) : 0;
}

// Every file: its thumbnail turned (never dropped: the EXIF data end with it,
// so a turn that needs more room than it had grows the segment), decoding
// to jpegtran's -trim turn of the old one and beginning as it did; the
// picture jpegtran's; a second run finds it upright and changes nothing.
void ExpectThumbnailTurned(const std::string& maker, bool bigEndian, int orientation, ThumbnailFile kind,
                           int* grown)
{
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const MadeFile made = MakeThumbnailFile(sandbox, maker, bigEndian, orientation, kind);
    sandbox.WriteFile("t/p.jpg", made.input);

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1));
    const Bytes result = sandbox.ReadFile("t/p.jpg");
    EXPECT_EQ(ExiftoolOrientation(sandbox.Work() + "/t/p.jpg"), "1");
    const Bytes jpegtranAlone = JpegtranOutput(sandbox, orientation, {"-copy", "all"}, made.input);
    EXPECT_EQ(DecodedPixels(sandbox, result), DecodedPixels(sandbox, jpegtranAlone));
    if (ExifSegmentLength(result) > ExifSegmentLength(made.input))
        (*grown)++;

    const Bytes turned = ThumbnailOf(sandbox, result);
    ASSERT_GT(turned.size(), 4u) << "exiftool finds no thumbnail";
    EXPECT_EQ(DecodedPixels(sandbox, turned),
              DecodedPixels(sandbox, JpegtranOutput(sandbox, orientation, {"-trim"}, made.thumbnail)));
    EXPECT_TRUE(SameBytes(Bytes(turned.begin(), turned.begin() + 4), Bytes(made.thumbnail.begin(), made.thumbnail.begin() + 4)))
        << "the turned thumbnail begins otherwise than the old one";
    EXPECT_LE(ExiftoolWarnings(sandbox, result), ExiftoolWarnings(sandbox, made.input));
    if (kind == EXIFTOOL_PADDED) {
        // The padding byte is room the thumbnail had: the segment grows by
        // what the turned one needs beyond it, if anything.
        const size_t room = made.thumbnail.size() + 1;
        EXPECT_EQ(ExifSegmentLength(result), ExifSegmentLength(made.input) + (turned.size() > room ? turned.size() - room : 0));
    }

    if (kind == WITH_GAIN_MAP) {
        // The index stays true: the picture's length is the grown one, and
        // the gain map lies where its offset says.
        const Bytes lengths = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-n", "-s3", "-a", "-MPImageLength"}, result);
        const std::string pictureLength = std::to_string(result.size() - made.gainMap.size());
        EXPECT_EQ(std::string(lengths.begin(), lengths.end()).substr(0, pictureLength.size() + 1), pictureLength + "\n");
        const Bytes found = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-b", "-MPImage2"}, result);
        EXPECT_EQ(found.size(), made.gainMap.size());
        EXPECT_EQ(DecodedPixels(sandbox, found),
                  DecodedPixels(sandbox, JpegtranOutput(sandbox, orientation, {"-copy", "all"}, made.gainMap)));
    }

    EXPECT_TRUE(SecondRunChangesNothing(sandbox, {Shown("t")}, "t/p.jpg", result));
}

TEST(ThumbnailMakers, EveryWritersThumbnailTurnsInEveryOperation)
{
    if (access(CONVERT_BINARY, X_OK) != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    int grown = 0;
    for (const char* maker : {"cjpeg", "cjpeg -optimize", "ImageMagick"}) {
        for (bool bigEndian : {false, true}) {
            for (int orientation = 2; orientation <= 8; orientation++) {
                SCOPED_TRACE(std::string(maker) + (bigEndian ? ", MM" : ", II") + ", Orientation "
                             + std::to_string(orientation));
                ExpectThumbnailTurned(maker, bigEndian, orientation, PLAIN, &grown);
            }
        }
    }
    EXPECT_GT(grown, 0) << "no thumbnail needed more room: the growing is not shown";
}

// A 0x0202 past the segment's end, a grown thumbnail in a file whose MPF
// index counts the picture's length, in a CMYK picture whose Adobe marker
// goes behind the grown segment, and one exiftool put in and padded, in
// both byte orders; flip horizontal is where optimized thumbnails run over
// their space.
TEST(ThumbnailMakers, OverrunAndMpfIndexedFilesTurnToo)
{
    if (access(CONVERT_BINARY, X_OK) != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const struct {
        const char* name;
        const char* maker;
        ThumbnailFile kind;
        bool grows;
    } cases[] = {
        {"0x0202 past the segment", "cjpeg", OVERRUN, false},
        {"0x0202 past the segment, grown", "ImageMagick", OVERRUN, true},
        {"a gain map and its index, grown", "ImageMagick", WITH_GAIN_MAP, true},
        {"a gain map and its index", "cjpeg", WITH_GAIN_MAP, false},
        {"a CMYK picture, grown", "ImageMagick", CMYK_PICTURE, true},
        {"a CMYK picture", "cjpeg", CMYK_PICTURE, false},
        {"exiftool's padded thumbnail, grown", "ImageMagick", EXIFTOOL_PADDED, true},
        {"exiftool's padded optimized thumbnail, grown", "cjpeg -optimize", EXIFTOOL_PADDED, true},
        {"exiftool's padded thumbnail", "cjpeg", EXIFTOOL_PADDED, false},
    };
    for (const auto& c : cases) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", MM" : ", II"));
            int grown = 0;
            ExpectThumbnailTurned(c.maker, bigEndian, 2, c.kind, &grown);
            EXPECT_EQ(grown, c.grows ? 1 : 0);
        }
    }
}

// The file cannot grow (a file size limit at the copy's length, as jpegtran
// and the bytes after the picture leave it): the move of what follows the
// EXIF segment fails, the copy goes and the input stays as it was. With
// room under the limit, the same file turns.
TEST(ThumbnailMakers, GrowthThatCannotBeWrittenLeavesTheInput)
{
    if (access(CONVERT_BINARY, X_OK) != 0 || access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "ImageMagick's convert or util-linux's prlimit is not installed";
    for (bool room : {false, true}) {
        SCOPED_TRACE(room ? "room for the growth" : "no room");
        Sandbox sandbox;
        sandbox.UseRealTool();
        sandbox.MakeFolder("t");
        MadeFile made = MakeThumbnailFile(sandbox, "ImageMagick", false, 2, PLAIN);
        // A trailer that brings the copy to a whole number of 512-byte
        // blocks, the limit's unit.
        const size_t turned = JpegtranOutput(sandbox, 2, {"-copy", "all"}, made.input).size();
        const size_t limit = turned + 512 - turned % 512;
        made.input.insert(made.input.end(), limit - turned, 0x33);
        sandbox.WriteFile("t/p.jpg", made.input);
        RunOptions options;
        options.args = {Shown("t")};
        options.wrapper = {"/bin/sh", "-c",
                           "trap '' XFSZ; exec /usr/bin/prlimit --fsize=" + std::to_string(room ? limit + 4096 : limit)
                               + " -- \"$0\" \"$@\""};
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"p.jpg"}) << "no copy is left behind";
        if (room) {
            EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), 2) + CountLine(1));
            EXPECT_GT(ExifSegmentLength(sandbox.ReadFile("t/p.jpg")), ExifSegmentLength(made.input))
                << "the thumbnail did not need to grow";
        } else {
            EXPECT_EQ(Printed(run.out), ResetFailedLine(Shown("t/p.jpg"), 2) + CountLine(0));
            EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"), made.input));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RealTool, Thumbnail, testing::ValuesIn(THUMBNAIL_CASES),
                         [](const testing::TestParamInfo<ThumbnailCase>& param) { return param.param.name; });

}  // namespace
}  // namespace e2e
