// What follows a picture's EOI survives its turn: further images an MPF
// index points to (HDR gain maps, large previews) come back turned with the
// picture and the index made true, and everything else after the picture (a
// motion photo's video, a maker's trailer) comes over byte for byte, last.
// A file whose index cannot be kept true is not turned at all. Real pictures
// from cjpeg, the real jpegtran; pixels compared through djpeg, the index
// read back through exiftool.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "trailer_builder.h"

namespace e2e {
namespace {

Bytes Cjpeg(const Sandbox& sandbox, const std::vector<std::string>& switches, int width, int height, uint32_t seed)
{
    std::vector<std::string> command = {CJPEG_BINARY, "-quality", "90"};
    command.insert(command.end(), switches.begin(), switches.end());
    return HelperOutputOn(sandbox, command, TestPpm(width, height, seed, false));
}

struct AfterCase {
    const char* name;
    bool bigEndian;
    bool progressive;       // the picture itself is progressive
    bool secondImage;       // an MPF index points at a second JPEG after the picture
    bool arithmeticSecond;  // that image is arithmetic-coded: turned, it no longer fits its place
    bool entryOutside;      // the second entry's offset points past the end of the file
    size_t appended;        // bytes of "video" after everything else
    bool indexed;           // an MPF index at all
    bool turned;            // what the program must do with the file
    bool secondHasExif = false;  // the second image has EXIF data of its own, Orientation 6
    bool bareSecond = false;     // that image has no marker of its own (optimized, its JFIF APP0 taken out):
                                 // turned, it fits its place only without the APP0 jpegtran adds
};

void PrintTo(const AfterCase& c, std::ostream* out)
{
    *out << c.name;
}

class AfterPicture : public testing::TestWithParam<AfterCase> {};

const AfterCase AFTER_CASES[] = {
    {"GainMapLittleEndian", false, false, true, false, false, 0, true, true},
    {"GainMapAndVideoBigEndian", true, false, true, false, false, 40000, true, true},
    {"ProgressivePictureWithVideo", false, true, false, false, false, 40000, false, true},
    {"IndexOfThePictureAloneNothingAfter", true, false, false, false, false, 0, true, true},
    {"EntryOutsideTheFile", false, false, true, false, true, 0, true, false},
    {"SecondImageNoLongerFits", true, false, true, true, false, 1000, true, false},
    {"PreviewWithItsOwnOrientation", false, false, true, false, false, 0, true, true, true},
    {"BareGainMapFitsWithoutTheAddedJfif", true, false, true, false, false, 0, true, true, false, true},
};

TEST_P(AfterPicture, IsCarriedOrTheFileIsLeftAlone)
{
    const AfterCase& c = GetParam();
    const int orientation = 6;
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");

    const Bytes picture = WithExifOrientation(
        Cjpeg(sandbox, c.progressive ? std::vector<std::string>{"-progressive"} : std::vector<std::string>{}, 96,
              64, 1),
        c.bigEndian, orientation);
    Bytes second = Cjpeg(sandbox, c.arithmeticSecond ? std::vector<std::string>{"-arithmetic"}
                                                      : std::vector<std::string>{},
                         48, 32, 2);
    if (c.secondHasExif)
        second = WithExifOrientation(second, c.bigEndian, orientation);
    // The first of a few optimized pictures that, turned, is longer than
    // itself only by jpegtran's APP0 or less.
    for (uint32_t seed = 2; c.bareSecond && seed < 40; seed++) {
        second = Cjpeg(sandbox, {"-optimize"}, 64, 48, seed);
        ASSERT_TRUE(second.size() > 6 && second[2] == 0xFF && second[3] == 0xE0);
        second.erase(second.begin() + 2, second.begin() + 4 + (second[4] << 8 | second[5]));
        const Bytes turned = JpegtranOutput(sandbox, orientation, {"-optimize", "-copy", "all"}, second);
        ASSERT_TRUE(turned.size() > 4 && turned[3] == 0xE0) << "jpegtran adds no JFIF marker here";
        if (turned.size() > second.size() && turned.size() - 18 <= second.size())
            break;
        ASSERT_LT(seed, 39u) << "no picture fits its place only without jpegtran's APP0";
    }
    Bytes video(c.appended);
    for (size_t i = 0; i < video.size(); i++)
        video[i] = static_cast<unsigned char>(i % 7 == 0 ? 0xFF : (i * 31) & 0xFF);  // FF D9 among them
    std::vector<TrailerPart> parts;
    if (c.secondImage) {
        TrailerPart image;
        image.bytes = second;
        image.indexed = true;
        if (c.entryOutside)
            image.offset = 0x7FFFFFF0;
        parts.push_back(image);
    }
    if (!video.empty()) {
        TrailerPart appended;
        appended.bytes = video;
        parts.push_back(appended);
    }
    Bytes input;
    if (c.indexed) {
        input = BuildMpfFile(picture, c.bigEndian, parts).bytes;
    } else {
        input = picture;
        input.insert(input.end(), video.begin(), video.end());
    }
    sandbox.WriteFile("t/p.jpg", input);
    const std::string path = sandbox.Work() + "/t/p.jpg";

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    const Bytes result = sandbox.ReadFile("t/p.jpg");
    EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"p.jpg"}) << "no copy is left behind";
    if (!c.turned) {
        EXPECT_EQ(Printed(run.out), ToolFailedLine(Shown("t/p.jpg"), orientation) + CountLine(0));
        EXPECT_TRUE(SameBytes(result, input));
        return;
    }
    EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1));
    EXPECT_EQ(ExiftoolOrientation(path), "1");
    EXPECT_EQ(DecodedPixels(sandbox, result), DecodedPixels(sandbox, JpegtranOutput(sandbox, orientation, {"-copy", "all"}, input)));
    ASSERT_GE(result.size(), video.size());
    EXPECT_TRUE(SameBytes(Bytes(result.end() - static_cast<long>(video.size()), result.end()), video))
        << "the bytes after the picture come last, as they were";
    EXPECT_LE(ExiftoolWarnings(sandbox, result), ExiftoolWarnings(sandbox, input));
    if (c.indexed) {
        // The first image's length is the turned picture's; the second is
        // found where the index now says, turned as the picture was.
        const Bytes lengths = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-n", "-s3", "-a", "-MPImageLength"}, result);
        const size_t pictureLength = result.size() - video.size() - (c.secondImage ? second.size() : 0);
        EXPECT_EQ(std::string(lengths.begin(), lengths.end()).substr(0, std::to_string(pictureLength).size() + 1),
                  std::to_string(pictureLength) + "\n");
    }
    if (c.secondImage) {
        const Bytes found = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-b", "-MPImage2"}, result);
        ASSERT_FALSE(found.empty()) << "exiftool finds no second image through the index";
        EXPECT_EQ(found.size(), second.size()) << "the image keeps its place's length, zero-padded";
        EXPECT_EQ(DecodedPixels(sandbox, found), DecodedPixels(sandbox, JpegtranOutput(sandbox, orientation, {"-copy", "all"}, second)));
        if (c.secondHasExif) {
            const Bytes value = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-n", "-s3", "-Orientation"}, found);
            EXPECT_EQ(std::string(value.begin(), value.end()), "1\n") << "the preview would be turned twice";
        }
        if (c.bareSecond) {
            EXPECT_NE(found[3], 0xE0) << "the image keeps jpegtran's JFIF marker";
            EXPECT_EQ(found[3], second[3]) << "the image begins as it did";
        }
    }
}

// An index that claims a second image of more than 64 MiB (here in a
// sparse file that holds one): the program would hold it all in memory to
// turn it, so the file is not turned, and nothing is left behind.
TEST(AfterPictureLimits, ImageTooLargeToTurnLeavesTheFileAlone)
{
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const Bytes picture = WithExifOrientation(Cjpeg(sandbox, {}, 96, 64, 1), false, 6);
    TrailerPart image;
    image.bytes = Cjpeg(sandbox, {}, 48, 32, 2);
    image.indexed = true;
    image.size = (64 << 20) + 1;
    const MpfFile built = BuildMpfFile(picture, false, {image});
    sandbox.WriteFile("t/p.jpg", built.bytes);
    const off_t length = static_cast<off_t>(built.partOffsets[0]) + (64 << 20) + 1;
    ASSERT_EQ(truncate((sandbox.Work() + "/t/p.jpg").c_str(), length), 0);
    const Bytes input = sandbox.ReadFile("t/p.jpg");

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), ToolFailedLine(Shown("t/p.jpg"), 6) + CountLine(0));
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"), input));
    EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"p.jpg"}) << "no copy is left behind";
}

INSTANTIATE_TEST_SUITE_P(RealTool, AfterPicture, testing::ValuesIn(AFTER_CASES),
                         [](const testing::TestParamInfo<AfterCase>& param) { return param.param.name; });

}  // namespace
}  // namespace e2e
