// CMYK, YCCK and RGB-coded pictures, for which jpegtran writes its own Adobe
// marker ahead of the copied EXIF segment: the program gives the copy back
// the input's layout (SOI, then the EXIF APP1), sets the Orientation byte to
// 1 where it lay in the input and changes nothing else, so that a second
// run over the folder finds the file upright and leaves it be. Made with
// ImageMagick, cjpeg and exiftool, as a prepress workflow or a scanner would
// leave them; ordinary pictures beside them as the control.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

// What exiftool reads of the tags a turn must leave alone, one line each.
std::string OtherTags(const std::string& file)
{
    RunResult read = RunHelper({EXIFTOOL_BINARY, "-n", "-s", "-Make", "-Model", "-DateTimeOriginal", "-Software",
                                "-ExifByteOrder", file});
    EXPECT_EQ(read.status, 0) << read.err;
    return read.out;
}

// The lines of a run's output, sorted: a folder's files come in the order
// the file system lists them.
std::vector<std::string> SortedLines(const std::string& printed)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(printed.substr(start, end - start));
    if (start < printed.size())
        lines.push_back(printed.substr(start));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The kinds of picture: ImageMagick stores a CMYK picture as YCCK (Adobe
// transform 2); with the transform byte set to 0 the same data reads as
// plain CMYK; cjpeg -rgb writes RGB-coded data with an Adobe marker of
// transform 0. For each jpegtran writes its own marker, with its own
// transform. An ordinary picture (YCbCr) gets none.
enum PictureKind { YCCK, CMYK, RGB, ORDINARY };

TEST(Cmyk, TurnedWithOrientationOneAndEveryOtherTagKept)
{
    if (access(CONVERT_BINARY, X_OK) != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    // The tags exiftool writes lie in IFD0 in tag order: Orientation comes
    // first alone, third after Make and Model, or last after Software too.
    const struct {
        const char* name;
        const char* byteOrder;
        std::vector<std::string> tags;
    } cases[] = {
        {"little-endian, Orientation alone", "II", {}},
        {"big-endian, Orientation alone", "MM", {}},
        {"little-endian, after Make and Model", "II", {"-Make=Nikon", "-Model=D70"}},
        {"big-endian, after Make and Model", "MM", {"-Make=Nikon", "-Model=D70"}},
        {"big-endian, among many", "MM",
         {"-Make=Nikon", "-Model=D70", "-Software=scan 1.0", "-DateTimeOriginal=2001:02:03 04:05:06"}},
    };
    const struct {
        const char* name;
        PictureKind kind;
        int orientation;
    } variants[] = {{"YCCK", YCCK, 3}, {"YCCK", YCCK, 8}, {"CMYK", CMYK, 3}, {"CMYK", CMYK, 8},
                    {"RGB", RGB, 6},   {"RGB", RGB, 5},   {"ordinary", ORDINARY, 8}, {"ordinary", ORDINARY, 2}};
    for (const auto& c : cases) {
        for (const auto& variant : variants) {
            const int orientation = variant.orientation;
            SCOPED_TRACE(std::string(c.name) + ", " + variant.name + ", Orientation " + std::to_string(orientation));
            Sandbox sandbox;
            sandbox.UseRealTool();
            sandbox.MakeFolder("t");
            const std::string made = sandbox.Root() + "/made.jpg";
            if (variant.kind == RGB) {
                const Bytes rgb =
                    HelperOutputOn(sandbox, {CJPEG_BINARY, "-rgb", "-quality", "90"}, TestPpm(64, 40, 3, true));
                ASSERT_TRUE(WriteBytes(made, rgb));
            } else {
                std::vector<std::string> convert = {CONVERT_BINARY, "-size", "64x40", "gradient:red-blue"};
                if (variant.kind != ORDINARY)
                    convert.insert(convert.end(), {"-colorspace", "CMYK"});
                convert.insert(convert.end(), {"-quality", "90", made});
                ASSERT_EQ(RunHelper(convert).status, 0);
            }
            std::vector<std::string> exiftool = {EXIFTOOL_BINARY, "-q", "-overwrite_original",
                                                 std::string("-ExifByteOrder=") + c.byteOrder,
                                                 "-Orientation#=" + std::to_string(orientation)};
            exiftool.insert(exiftool.end(), c.tags.begin(), c.tags.end());
            exiftool.push_back(made);
            ASSERT_EQ(RunHelper(exiftool).status, 0);
            const std::string tagsBefore = OtherTags(made);
            // ImageMagick's JFIF APP0 goes: a camera writes its EXIF first.
            Bytes photo = WithoutJfif(sandbox.ReadFile("../made.jpg"));
            // The Adobe APP14: FF EE, length 14, "Adobe", version (2), flags (2 + 2), transform.
            bool marked = false;
            for (size_t i = 2; i + 15 < photo.size() && !marked; i++) {
                if (photo[i] == 0xFF && photo[i + 1] == 0xEE && memcmp(&photo[i + 4], "Adobe", 5) == 0) {
                    ASSERT_EQ(photo[i + 15], variant.kind == YCCK || variant.kind == CMYK ? 2 : 0)
                        << "not the picture asked for";
                    if (variant.kind == CMYK)
                        photo[i + 15] = 0;
                    marked = true;
                }
            }
            ASSERT_EQ(marked, variant.kind != ORDINARY) << "an Adobe marker where none was asked for, or none";
            ASSERT_TRUE(WriteBytes(made, photo));
            const std::string input = sandbox.Work() + "/t/p.jpg";
            sandbox.WriteFile("t/p.jpg", photo);
            ASSERT_EQ(photo[3], 0xE1) << "exiftool did not put the EXIF segment first";

            RunResult run = sandbox.Run({Shown("t")});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1));
            EXPECT_EQ(ExiftoolOrientation(input), "1");
            EXPECT_EQ(OtherTags(input), tagsBefore);
            // jpegtran's own copy, with the marker it put ahead of the EXIF
            // segment moved behind it, byte for byte, but for the one
            // Orientation byte, which lies where it lay in the input and
            // holds the input's value in jpegtran's copy and 1 in the result.
            const std::string reference = sandbox.Root() + "/reference.jpg";
            ASSERT_EQ(RunHelper(JpegtranCommand(orientation, reference, made)).status, 0);
            Bytes expected = sandbox.ReadFile("../reference.jpg");
            ASSERT_GT(expected.size(), 20u);
            if (variant.kind != ORDINARY) {
                ASSERT_EQ(expected[3], 0xEE) << "jpegtran wrote no Adobe marker first";
                const size_t adobeEnd = 4 + (expected[4] << 8 | expected[5]);
                const size_t exifEnd = adobeEnd + 2 + (expected[adobeEnd + 2] << 8 | expected[adobeEnd + 3]);
                std::rotate(expected.begin() + 2, expected.begin() + static_cast<std::ptrdiff_t>(adobeEnd),
                            expected.begin() + static_cast<std::ptrdiff_t>(exifEnd));
            }
            const Bytes result = sandbox.ReadFile("t/p.jpg");
            ASSERT_EQ(result.size(), expected.size());
            size_t differences = 0;
            for (size_t i = 0; i < result.size(); i++) {
                if (result[i] == expected[i])
                    continue;
                differences++;
                EXPECT_EQ(expected[i], orientation) << "at " << i;
                EXPECT_EQ(photo[i], orientation) << "not the input's Orientation byte, at " << i;
                EXPECT_EQ(result[i], 1) << "at " << i;
            }
            EXPECT_EQ(differences, 1u);

            // A sideways picture added to the folder: the next run turns it
            // alike, finds the turned one upright and leaves it be.
            sandbox.WriteFile("t/q.jpg", photo);
            RunResult again = sandbox.Run({Shown("t")});
            EXPECT_EQ(again.status, 0);
            EXPECT_EQ(SortedLines(Printed(again.out)),
                      SortedLines(UprightLine(Shown("t/p.jpg")) + RotatedLine(Shown("t/q.jpg"), orientation)
                                  + CountLine(1)));
            EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"), result)) << "the turned picture changed";
            EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/q.jpg"), result));
        }
    }
}

}  // namespace
}  // namespace e2e
