// What follows a picture's EOI survives its turn: further images an MPF
// index points to (HDR gain maps, large previews) come back turned with the
// picture and the index made true, and everything else after the picture (a
// motion photo's video, a maker's trailer) comes over byte for byte, last.
// A file whose index cannot be kept true is not turned at all. Real pictures
// from cjpeg, the real jpegtran; pixels compared through djpeg, the index
// read back through exiftool.
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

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

// Whether the program can hold its input alone in this sandbox: the Windows
// build always can (its open without write sharing); the Linux one where
// the runner gets a read lease on a local file system.
bool InputCanBeHeldAlone(const Sandbox& sandbox)
{
    if (ProgramFlavor().windows)
        return true;
    const std::string path = sandbox.Root() + "/lease-probe";
    if (!WriteBytes(path, {0}))
        return false;
    const int fd = open(path.c_str(), O_RDONLY);
    struct statfs fs;
    const bool local = fd >= 0 && fstatfs(fd, &fs) == 0
                       && (fs.f_type == 0xEF53 || fs.f_type == 0x01021994 || fs.f_type == 0x58465342
                           || fs.f_type == 0x9123683E);
    const bool leased = local && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (leased)
        (void)fcntl(fd, F_SETLEASE, F_UNLCK);
    if (fd >= 0)
        (void)close(fd);
    (void)unlink(path.c_str());
    return leased;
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

    // An entry wholly past the file's end is an image gone for good where
    // no writer can still be adding it: the bytes after the picture are
    // then carried as they are.
    const bool absent = c.entryOutside && InputCanBeHeldAlone(sandbox);
    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    const Bytes result = sandbox.ReadFile("t/p.jpg");
    EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"p.jpg"}) << "no copy is left behind";
    if (!c.turned && !absent) {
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
    if (absent) {
        EXPECT_TRUE(SameBytes(Bytes(result.end() - static_cast<long>(second.size()), result.end()), second))
            << "the bytes after the picture come over as they were";
    } else if (c.secondImage) {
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

// A writer's index whose MP Index IFD lies at 10, not 8, with its attribute
// IFD after the entries but its link left at `back` bytes before their end
// (where the attribute IFD would lie had the index IFD been at 8): read
// there, the attribute IFD's count is the last entry's dependent-image
// field (back 2), which the patch never writes, or its offset field (back 6).
void IndexAtTenShape(MpfLayout* layout, uint32_t back)
{
    layout->ifdGap = 2;
    const size_t entriesEnd = MpfEntriesDataOffset(*layout) - MPF_HEADER_DATA_OFFSET + 16 * layout->entries.size();
    layout->nextIfdOffset = static_cast<uint32_t>(entriesEnd - back);
    // Count 1, MPFVersion "0100", a link of 0.
    const bool big = layout->bigEndian;
    layout->tail = big ? Bytes{0, 1, 0xB0, 0, 0, 7, 0, 0, 0, 4, '0', '1', '0', '0', 0, 0, 0, 0}
                       : Bytes{1, 0, 0, 0xB0, 7, 0, 4, 0, 0, 0, '0', '1', '0', '0', 0, 0, 0, 0};
}

// An index whose MP entries lie over its own MP header (big-endian, the IFD
// at header offset 32, MPEntry at 0: the first entry's attribute is
// "MM\0*", its size field the header's IFD offset), its second entry the
// gain map's true place: writing the picture's new length would overwrite
// the IFD offset, so the file is not turned; nor is one whose attribute IFD
// is read from the offset field the patch writes. The same picture and gain
// map with an ordinary index are turned, and with an attribute IFD read
// from the dependent-image field alone; a second run changes nothing.
TEST(AfterPictureIndex, EntriesOverTheIndexLeaveTheFileAlone)
{
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const Bytes picture = WithExifOrientation(Cjpeg(sandbox, {}, 64, 48, 1), true, 6);
    TrailerPart gainMap;
    gainMap.bytes = Cjpeg(sandbox, {}, 32, 24, 2);
    gainMap.indexed = true;

    Bytes crafted = {0x4D, 0x50, 0x46, 0x00, 0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x4E,
                     0x00, 0x00, 0x02, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xB0, 0x01, 0x00, 0x04,
                     0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0xB0, 0x02, 0x00, 0x07, 0x00, 0x00,
                     0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const size_t place = SegmentEnd(picture);
    const Bytes segment = MarkerSegment(0xE2, crafted);
    const size_t pictureLength = picture.size() + segment.size();
    Store32(&crafted, 4 + 20, true, static_cast<uint32_t>(gainMap.bytes.size()));
    Store32(&crafted, 4 + 24, true, static_cast<uint32_t>(pictureLength - (place + MPF_HEADER_SEGMENT_OFFSET)));
    const Bytes craftedFile = Concat(Concat(Concat(Prefix(picture, place), MarkerSegment(0xE2, crafted)),
                                            Bytes(picture.begin() + static_cast<std::ptrdiff_t>(place), picture.end())),
                                     gainMap.bytes);
    auto dependentField = [](MpfLayout* layout) { IndexAtTenShape(layout, 2); };
    auto offsetField = [](MpfLayout* layout) { IndexAtTenShape(layout, 6); };

    struct IndexCase {
        const char* name;
        Bytes input;
        bool turned;
    };
    const IndexCase cases[] = {
        {"entries over the MP header", craftedFile, false},
        {"an ordinary index", BuildMpfFile(picture, true, {gainMap}).bytes, true},
        {"the index IFD at 10, the attribute IFD over a dependent-image field (MM)",
         BuildMpfFile(picture, true, {gainMap}, dependentField).bytes, true},
        {"the index IFD at 10, the attribute IFD over a dependent-image field (II)",
         BuildMpfFile(picture, false, {gainMap}, dependentField).bytes, true},
        {"the index IFD at 10, the attribute IFD over an offset field (MM)",
         BuildMpfFile(picture, true, {gainMap}, offsetField).bytes, false},
        {"the index IFD at 10, the attribute IFD over an offset field (II)",
         BuildMpfFile(picture, false, {gainMap}, offsetField).bytes, false},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.WriteFile("t/p.jpg", c.input);
        RunResult run = sandbox.Run({Shown("t")});
        EXPECT_EQ(run.status, 0);
        const Bytes result = sandbox.ReadFile("t/p.jpg");
        EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"p.jpg"}) << "no copy is left behind";
        if (!c.turned) {
            EXPECT_EQ(Printed(run.out), ToolFailedLine(Shown("t/p.jpg"), 6) + CountLine(0));
            EXPECT_TRUE(SameBytes(result, c.input));
            continue;
        }
        EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), 6) + CountLine(1));
        const Bytes found = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-b", "-MPImage2"}, result);
        EXPECT_EQ(DecodedPixels(sandbox, found),
                  DecodedPixels(sandbox, JpegtranOutput(sandbox, 6, {"-copy", "all"}, gainMap.bytes)));
        const Bytes lengths = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-n", "-s3", "-a", "-MPImageLength"}, result);
        EXPECT_EQ(std::string(lengths.begin(), lengths.end()),
                  std::to_string(result.size() - gainMap.bytes.size()) + "\n" + std::to_string(gainMap.bytes.size()) + "\n");
        EXPECT_LE(ExiftoolWarnings(sandbox, result), ExiftoolWarnings(sandbox, c.input));

        EXPECT_TRUE(SecondRunChangesNothing(sandbox, {Shown("t")}, "t/p.jpg", result));
    }
}

// The index of `file` as exiftool reads it: each image's MPImageLength and
// MPImageStart (a file offset, 0 for the picture), in entry order.
struct ReadIndex {
    std::vector<uint64_t> lengths;
    std::vector<uint64_t> starts;
};

ReadIndex ExiftoolIndex(const Sandbox& sandbox, const Bytes& file)
{
    const Bytes text = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-n", "-a", "-s", "-MPImageLength", "-MPImageStart"},
                                      file);
    std::istringstream lines(std::string(text.begin(), text.end()));
    ReadIndex index;
    std::string tag, colon;
    uint64_t value;
    while (lines >> tag >> colon >> value)
        (tag == "MPImageLength" ? index.lengths : index.starts).push_back(value);
    return index;
}

// A picture with a gain map whose bytes after the picture were cut away
// by a tool that kept the index: where no writer can still be adding them,
// the gain map is gone and the file turns without it (an image still there
// turned as ever), its entry moved so
// that it lies as far past the copy's end as past the input's, and the
// result, set sideways again, turns again. A cut inside the gain map, or a
// file that may still be written, is left alone.
struct AbsentCase {
    const char* name;
    bool bigEndian;
    bool previewKept;    // another image, before the gain map, stays whole
    size_t cutIntoGainMap;  // bytes of the gain map left in the file
    bool turned;         // where the input is held alone
};

void PrintTo(const AbsentCase& c, std::ostream* out)
{
    *out << c.name;
}

class AbsentImage : public testing::TestWithParam<AbsentCase> {};

const AbsentCase ABSENT_CASES[] = {
    {"GainMapCutAwayLittleEndian", false, false, 0, true},
    {"GainMapCutAwayBigEndian", true, false, 0, true},
    {"PreviewKeptGainMapCutAway", true, true, 0, true},
    {"CutInsideTheGainMapLittleEndian", false, false, 100, false},
    {"CutInsideTheGainMapBigEndian", true, true, 100, false},
};

TEST_P(AbsentImage, TurnsWithoutItOrIsLeftAlone)
{
    const AbsentCase& c = GetParam();
    const int orientation = 6;
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const bool turned = c.turned && InputCanBeHeldAlone(sandbox);

    const Bytes picture = WithExifOrientation(Cjpeg(sandbox, {}, 96, 64, 1), c.bigEndian, orientation);
    TrailerPart preview;
    preview.bytes = Cjpeg(sandbox, {}, 48, 32, 3);
    preview.indexed = true;
    TrailerPart gainMap;
    gainMap.bytes = Cjpeg(sandbox, {}, 48, 32, 2);
    gainMap.indexed = true;
    std::vector<TrailerPart> parts;
    if (c.previewKept)
        parts.push_back(preview);
    parts.push_back(gainMap);
    const MpfFile whole = BuildMpfFile(picture, c.bigEndian, parts);
    const Bytes input = Prefix(whole.bytes, whole.partOffsets.back() + c.cutIntoGainMap);
    sandbox.WriteFile("t/p.jpg", input);
    const ReadIndex before = ExiftoolIndex(sandbox, input);
    ASSERT_EQ(before.lengths.size(), parts.size() + 1) << "exiftool reads the cut file's index";
    ASSERT_EQ(before.starts.size(), parts.size() + 1);

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    Bytes result = sandbox.ReadFile("t/p.jpg");
    EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"p.jpg"}) << "no copy is left behind";
    if (!turned) {
        EXPECT_EQ(Printed(run.out), ToolFailedLine(Shown("t/p.jpg"), orientation) + CountLine(0));
        EXPECT_TRUE(SameBytes(result, input));
        return;
    }
    const size_t valueByte = TIFF_FILE_OFFSET + 8 + 2 + 8 + (c.bigEndian ? 1 : 0);
    for (int turn = 1; turn <= 2; turn++) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        ASSERT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1));
        ASSERT_GT(result.size(), valueByte);
        EXPECT_EQ(result[valueByte], 1);
        const ReadIndex after = ExiftoolIndex(sandbox, result);
        ASSERT_EQ(after.lengths.size(), parts.size() + 1) << "exiftool reads the turned file's index";
        ASSERT_EQ(after.starts.size(), parts.size() + 1);
        const size_t previewLength = c.previewKept ? preview.bytes.size() : 0;
        EXPECT_EQ(after.lengths[0], result.size() - previewLength) << "image 1 is the new picture";
        EXPECT_EQ(after.lengths.back(), gainMap.bytes.size()) << "the absent image keeps its size";
        EXPECT_EQ(after.starts.back() - result.size(), before.starts.back() - input.size())
            << "the absent image lies as far past the copy's end as past the input's";
        if (c.previewKept) {
            EXPECT_EQ(after.starts[1], result.size() - previewLength);
            const Bytes found = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-b", "-MPImage2"}, result);
            EXPECT_EQ(DecodedPixels(sandbox, found),
                      DecodedPixels(sandbox, JpegtranOutput(sandbox, turn == 1 ? orientation : 3, {"-copy", "all"},
                                                            preview.bytes)));
        }
        // Marked sideways again, as a photo manager sets the tag alone.
        result[valueByte] = orientation;
        sandbox.WriteFile("t/p.jpg", result);
        run = sandbox.Run({Shown("t")});
        EXPECT_EQ(run.status, 0);
        result = sandbox.ReadFile("t/p.jpg");
    }
}

INSTANTIATE_TEST_SUITE_P(RealTool, AbsentImage, testing::ValuesIn(ABSENT_CASES),
                         [](const testing::TestParamInfo<AbsentCase>& param) { return param.param.name; });

INSTANTIATE_TEST_SUITE_P(RealTool, AfterPicture, testing::ValuesIn(AFTER_CASES),
                         [](const testing::TestParamInfo<AfterCase>& param) { return param.param.name; });

}  // namespace
}  // namespace e2e
