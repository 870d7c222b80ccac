// Real photographs turned by the real jpegtran: every Orientation value in
// both byte orders gives jpegtran's own result with the tag set to 1, keeps
// the file's times, mode and owner, and leaves no copy behind; and the inputs
// the program must leave alone: read-only, cut short, unopenable, too long.
#include <unistd.h>

#include <cstring>
#include <tuple>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

// A modification time long past and an access time an hour ahead, both with
// nanoseconds. The access time lies after the change time that setting it
// makes, so that the program's own reads of the input do not step it on a
// relatime file system.
struct FileTimes {
    struct timespec access;
    struct timespec modification;
};

FileTimes OddTimes(int seed)
{
    static const time_t anHourAhead = time(nullptr) + 3600;
    FileTimes times;
    times.access.tv_sec = anHourAhead + seed;
    times.access.tv_nsec = 987654321 - seed;
    times.modification.tv_sec = 981173106 + seed;  // 3 February 2001
    times.modification.tv_nsec = 123456789 + seed;
    return times;
}

void SetFileTimes(const Sandbox& sandbox, const std::string& path, const FileTimes& times)
{
    const struct timespec both[2] = {times.access, times.modification};
    sandbox.SetTimes(path, both);
}

// `times` on a file the program turned, as it can carry them (Windows keeps
// them in steps of 100 ns, so what lies below a step is gone), or on one it
// left alone (`carried` false), as they were set.
void ExpectFileTimes(const struct stat& status, const FileTimes& times, bool carried = true)
{
    const long step = carried ? ProgramFlavor().fileTimeStep : 1;
    EXPECT_EQ(status.st_atim.tv_sec, times.access.tv_sec);
    EXPECT_EQ(status.st_atim.tv_nsec, times.access.tv_nsec / step * step);
    EXPECT_EQ(status.st_mtim.tv_sec, times.modification.tv_sec);
    EXPECT_EQ(status.st_mtim.tv_nsec, times.modification.tv_nsec / step * step);
}

const char* PlaceName(ExifPlace place)
{
    switch (place) {
    case LITTLE_ENDIAN_FIRST:
        return "LittleEndianFirstEntry";
    case BIG_ENDIAN_FIRST:
        return "BigEndianFirstEntry";
    case LITTLE_ENDIAN_THIRD:
        return "LittleEndianThirdEntry";
    }
    return "?";
}

class EveryOrientation : public testing::TestWithParam<std::tuple<int, ExifPlace>> {};

TEST_P(EveryOrientation, GivesJpegtransResultWithOrientationOne)
{
    const int orientation = std::get<0>(GetParam());
    const ExifPlace place = std::get<1>(GetParam());
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    const Bytes photo = Photo(orientation, place);
    sandbox.WriteFile("t/p.jpg", photo);
    const FileTimes times = OddTimes(orientation);
    SetFileTimes(sandbox, "t/p.jpg", times);
    const std::string full = sandbox.Work() + "/t/p.jpg";
    ASSERT_EQ(ExiftoolOrientation(full), std::to_string(orientation)) << "the fixture is not what it should be";
    const struct stat before = sandbox.Stat("t/p.jpg");

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const struct stat after = sandbox.Stat("t/p.jpg");
    if (orientation == 1) {
        EXPECT_EQ(Printed(run.out), UprightLine(Shown("t/p.jpg")) + CountLine(0));
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"), photo));
        EXPECT_EQ(after.st_ino, before.st_ino) << "an upright file is left where it is";
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    } else {
        EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1));
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"),
                              ReferenceRotation(sandbox, photo, orientation, OrientationByteOffset(place))));
        EXPECT_EQ(ExiftoolOrientation(full), "1");
        ExpectFileTimes(after, times);
    }
    EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"p.jpg"}) << "no copy is left behind";
}

INSTANTIATE_TEST_SUITE_P(RealTool, EveryOrientation,
                         testing::Combine(testing::Range(1, 9),
                                          testing::Values(LITTLE_ENDIAN_FIRST, BIG_ENDIAN_FIRST, LITTLE_ENDIAN_THIRD)),
                         [](const testing::TestParamInfo<std::tuple<int, ExifPlace>>& param) {
                             return "Orientation" + std::to_string(std::get<0>(param.param)) + "_"
                                    + PlaceName(std::get<1>(param.param));
                         });

// One walk over all eight values: seven files turned and counted, and each
// keeps its own mode bits, times and (where the system lets the program
// give files away, as root) its owner and group. Windows files have times
// but neither mode bits nor owners for the program to carry.
TEST(Rotate, FolderOfEveryValueKeepsModesTimesAndOwners)
{
    const mode_t modes[9] = {0, 0644, 0600, 0640, 0604, 0755, 0700, 0660, 0664};
    const bool posix = !ProgramFlavor().windows;
    const bool root = posix && geteuid() == 0;
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    std::map<std::string, Visit> visits;
    std::vector<Bytes> photos(9);
    for (int value = 1; value <= 8; value++) {
        const std::string name = "v" + std::to_string(value) + ".jpg";
        const std::string path = "t/" + name;
        photos[value] = Photo(value, value % 2 == 0 ? LITTLE_ENDIAN_FIRST : BIG_ENDIAN_FIRST);
        sandbox.WriteFile(path, photos[value]);
        if (posix)
            sandbox.SetMode(path, modes[value]);
        SetFileTimes(sandbox, path, OddTimes(value));
        if (root && chown((sandbox.Work() + "/" + path).c_str(), 1000 + value, 2000 + value) != 0)
            ADD_FAILURE() << "can't give " << path << " away: " << strerror(errno);
        visits[name] = {value == 1 ? UprightLine(Shown(path)) : RotatedLine(Shown(path), value)};
    }
    const std::string walked = InListingOrder(sandbox.ListingOrder("t"), visits) + CountLine(7);

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), walked);
    for (int value = 1; value <= 8; value++) {
        SCOPED_TRACE("Orientation " + std::to_string(value));
        const std::string path = "t/v" + std::to_string(value) + ".jpg";
        const struct stat status = sandbox.Stat(path);
        if (posix) {
            EXPECT_EQ(status.st_mode & 07777, modes[value]);
        }
        ExpectFileTimes(status, OddTimes(value), value != 1);
        if (root) {
            EXPECT_EQ(status.st_uid, static_cast<uid_t>(1000 + value));
            EXPECT_EQ(status.st_gid, static_cast<gid_t>(2000 + value));
        }
        const ExifPlace place = value % 2 == 0 ? LITTLE_ENDIAN_FIRST : BIG_ENDIAN_FIRST;
        const Bytes expected =
            value == 1 ? photos[1] : ReferenceRotation(sandbox, photos[value], value, OrientationByteOffset(place));
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(path), expected));
        EXPECT_FALSE(sandbox.Exists(path + ".r"));
    }
}

// An input without its owner's write bit is not replaced, even by root: the
// turned copy stays beside it under the ".r" name, and the rest of the
// folder is walked, so that each read-only photo of a folder (a CD's, say)
// has its copy. A second run makes each copy anew rather than adding one.
// Under wine the mode reads as the read-only attribute; wine run as root
// would replace such a file all the same, so what refuses there is the
// program's own look at the attribute.
TEST(Rotate, ReadOnlyInputsKeepTheTurnedCopiesBesideThem)
{
    Sandbox sandbox;
    const std::string middle = sandbox.FolderWithMiddleFile("t", 5);
    const struct {
        std::string name;
        Bytes photo;
        int orientation;
        ExifPlace place;
    } readOnly[] = {
        {middle, Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST},
        {"r.jpg", Photo(3, BIG_ENDIAN_FIRST), 3, BIG_ENDIAN_FIRST},
    };
    for (const auto& file : readOnly) {
        sandbox.WriteFile("t/" + file.name, file.photo);
        sandbox.SetMode("t/" + file.name, 0444);
    }
    const std::vector<std::string> order = sandbox.ListingOrder("t");
    std::map<std::string, Visit> visits;
    for (const std::string& name : order)
        visits[name] = {UprightLine(Shown("t/" + name))};
    for (const auto& file : readOnly)
        visits[file.name] = {NotReplacedLine(Shown("t/" + file.name), file.orientation)};

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "first run" : "second run");
        RunResult run = sandbox.Run({Shown("t")});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(0));
        for (const auto& file : readOnly) {
            const std::string path = "t/" + file.name;
            EXPECT_TRUE(SameBytes(sandbox.ReadFile(path), file.photo));
            EXPECT_EQ(sandbox.Stat(path).st_mode & 07777, 0444u);
            ASSERT_TRUE(sandbox.Exists(path + ".r"));
            EXPECT_TRUE(SameBytes(sandbox.ReadFile(path + ".r"),
                                  ReferenceRotation(sandbox, file.photo, file.orientation,
                                                    OrientationByteOffset(file.place))));
        }
        EXPECT_EQ(sandbox.ListingOrder("t").size(), order.size() + 2) << "one copy for each read-only photo";
    }
}

// A file that ends inside the bytes the reader reads is reported like any
// unreadable one, the walk goes on, and the count and the pause follow.
TEST(Rotate, FileCutShortIsReportedAndTheWalkGoesOn)
{
    const Bytes whole = ExifHeaderOnly(6);
    const size_t segmentEnd = SegmentEnd(whole);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"three bytes", Prefix(whole, 3)},
        {"cut in the segment length", Prefix(whole, 5)},
        {"cut in the Exif header", Prefix(whole, 9)},
        {"cut in the TIFF header", Prefix(whole, 16)},
        {"cut after the Orientation entry", Prefix(whole, segmentEnd - 2)},
        {"one byte short of the segment end", Prefix(whole, segmentEnd - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        std::map<std::string, Visit> visits;
        for (int i = 0; i < 5; i++) {
            const std::string folder = "d" + std::to_string(i);
            sandbox.MakeFolder("t/" + folder);
            sandbox.WriteFile("t/" + folder + "/p.jpg", Photo(6, LITTLE_ENDIAN_FIRST));
            visits[folder] = {RotatedLine(Shown("t/" + folder + "/p.jpg"), 6)};
        }
        const std::vector<std::string> order = sandbox.ListingOrder("t");
        const std::string middle = MiddleOf(order);
        const std::string path = "t/" + middle + "/p.jpg";
        sandbox.WriteFile(path, c.bytes);
        visits[middle] = {UnreadableLine(Shown(path))};

        RunOptions options;
        options.args = {Shown("t")};
        options.prompt = false;
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(4) + PauseText);
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(path), c.bytes));
        EXPECT_FALSE(sandbox.Exists(path + ".r"));
    }
}

// A file the program may not open: its line names the failure. Root opens
// anything, so this shows only for other users.
TEST(Rotate, FileThatCannotBeOpenedIsReported)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens a file of mode 000";
    Sandbox sandbox;
    const std::string middle = sandbox.FolderWithMiddleFile("t", 5);
    const std::string path = "t/" + middle;
    sandbox.WriteFile(path, Photo(6, LITTLE_ENDIAN_FIRST));
    sandbox.SetMode(path, 0);
    const std::vector<std::string> order = sandbox.ListingOrder("t");
    std::map<std::string, Visit> visits;
    for (const std::string& name : order)
        visits[name] = {UprightLine(Shown("t/" + name))};
    visits[middle] = {CannotOpenLine(Shown(path), strerror(EACCES))};

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(0));
}

// Paths at the system's limit (PATH_MAX bytes with the terminator, MAX_PATH
// on Windows): an input whose copy name just fits is turned; one whose copy
// name would not fit is left alone with a message of its own; one the system
// cannot open at all gets the open failure, for root too. A folder whose
// name begins with '-' changes nothing: no path reaches the tool.
TEST(Rotate, PathsAtTheSystemsLimit)
{
    const size_t limit = ProgramFlavor().maxPathLength;
    const struct {
        const char* name;
        const char* top;
        size_t length;
        bool turned;
    } cases[] = {
        {"copy name at the limit", "L", limit - 2, true},
        {"copy name one past the limit", "L", limit - 1, false},
        {"input at the limit", "L", limit, false},
        {"input past the limit", "L", limit + 1, false},
        {"copy name at the limit under a '-' folder", "-L", limit - 2, true},
        {"copy name one past the limit under a '-' folder", "-L", limit - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const std::string path = PathOfLength(c.length, c.top);
        ASSERT_EQ(path.size(), c.length);
        sandbox.MakeFolder(path.substr(0, path.rfind('/')));
        const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
        sandbox.WriteFile(path, photo);

        RunResult run = sandbox.Run({Shown(c.top)});
        EXPECT_EQ(run.status, 0);
        std::string expected;
        Bytes result = photo;
        if (c.turned) {
            expected = RotatedLine(Shown(path), 6) + CountLine(1);
            result = ReferenceRotation(sandbox, photo, 6, OrientationByteOffset(LITTLE_ENDIAN_FIRST));
        } else if (c.length <= limit) {
            expected = PathTooLongLine(Shown(path)) + CountLine(0);
        } else {
            expected = CannotOpenLine(Shown(path), strerror(ENAMETOOLONG)) + CountLine(0);
        }
        EXPECT_EQ(Printed(run.out), expected);
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(path), result));
        EXPECT_EQ(sandbox.ListingOrder(path.substr(0, path.rfind('/'))).size(), 1u) << "no copy is left behind";
    }
}

}  // namespace
}  // namespace e2e
