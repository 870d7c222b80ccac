// CMYK and YCCK pictures, for which jpegtran writes its own Adobe marker
// ahead of the copied EXIF segment, so that the Orientation byte lies further on in the
// copy than in the input: the program finds it where the copy has it, sets
// it to 1 and changes nothing else. Made with ImageMagick and exiftool, as
// a prepress workflow or a scanner would leave them.
#include <unistd.h>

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
    // ImageMagick stores a CMYK picture as YCCK (Adobe transform 2); with the
    // transform byte set to 0 the same data reads as plain CMYK, for which
    // jpegtran writes the same marker with its own transform.
    const struct {
        int transform;
        int orientation;
    } variants[] = {{2, 3}, {2, 8}, {0, 3}, {0, 8}};
    for (const auto& c : cases) {
        for (const auto& variant : variants) {
            const int transform = variant.transform;
            const int orientation = variant.orientation;
            SCOPED_TRACE(std::string(c.name) + (transform == 2 ? ", YCCK" : ", CMYK") + ", Orientation "
                         + std::to_string(orientation));
            Sandbox sandbox;
            sandbox.UseRealTool();
            sandbox.MakeFolder("t");
            const std::string made = sandbox.Root() + "/made.jpg";
            ASSERT_EQ(RunHelper({CONVERT_BINARY, "-size", "64x40", "gradient:red-blue", "-colorspace", "CMYK",
                                 "-quality", "90", made})
                          .status,
                      0);
            std::vector<std::string> exiftool = {EXIFTOOL_BINARY, "-q", "-overwrite_original",
                                                 std::string("-ExifByteOrder=") + c.byteOrder,
                                                 "-Orientation#=" + std::to_string(orientation)};
            exiftool.insert(exiftool.end(), c.tags.begin(), c.tags.end());
            exiftool.push_back(made);
            ASSERT_EQ(RunHelper(exiftool).status, 0);
            const std::string tagsBefore = OtherTags(made);
            Bytes photo = sandbox.ReadFile("../made.jpg");
            // The Adobe APP14: FF EE, length 14, "Adobe", version (2), flags (2 + 2), transform.
            bool marked = false;
            for (size_t i = 2; i + 15 < photo.size() && !marked; i++) {
                if (photo[i] == 0xFF && photo[i + 1] == 0xEE && memcmp(&photo[i + 4], "Adobe", 5) == 0) {
                    ASSERT_EQ(photo[i + 15], 2) << "ImageMagick wrote no YCCK picture";
                    photo[i + 15] = static_cast<unsigned char>(transform);
                    marked = true;
                }
            }
            ASSERT_TRUE(marked) << "no Adobe marker in ImageMagick's picture";
            ASSERT_TRUE(WriteBytes(made, photo));
            const std::string input = sandbox.Work() + "/t/p.jpg";
            sandbox.WriteFile("t/p.jpg", photo);
            ASSERT_EQ(photo[3], 0xE1) << "exiftool did not put the EXIF segment first";

            RunResult run = sandbox.Run({Shown("t")});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1));
            EXPECT_EQ(ExiftoolOrientation(input), "1");
            EXPECT_EQ(OtherTags(input), tagsBefore);
            // jpegtran's own copy, byte for byte, but for the one Orientation
            // byte, which it holds as the input's value and the result as 1.
            const std::string reference = sandbox.Root() + "/reference.jpg";
            ASSERT_EQ(RunHelper(JpegtranCommand(orientation, reference, made)).status, 0);
            const Bytes expected = sandbox.ReadFile("../reference.jpg");
            const Bytes result = sandbox.ReadFile("t/p.jpg");
            ASSERT_EQ(result.size(), expected.size());
            size_t differences = 0;
            for (size_t i = 0; i < result.size(); i++) {
                if (result[i] == expected[i])
                    continue;
                differences++;
                EXPECT_EQ(expected[i], orientation) << "at " << i;
                EXPECT_EQ(result[i], 1) << "at " << i;
            }
            EXPECT_EQ(differences, 1u);
        }
    }
}

}  // namespace
}  // namespace e2e
