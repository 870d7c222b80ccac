// The program's run as a user meets it: the banner and the usage, the walk's
// naming rules and its going on past every file that is not turned and
// every folder that cannot be listed, the folder argument as given, the
// count and the pause.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

TEST(Usage, NoArgumentPrintsUsageWithoutLineEndOrPause)
{
    Sandbox sandbox;
    // argv[0] is printed as it was written, not as the program found itself.
    const struct {
        const char* name;
        std::string argv0;
    } cases[] = {
        {"full path", Shown(sandbox.Bin() + "/" + ProgramFlavor().programFileName)},
        {"relative path", Shown("../bin/") + ProgramFlavor().programFileName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.argv0 = c.argv0;
        options.prompt = false;
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(Printed(run.out), UsageText(c.argv0));
    }
}

TEST(Walk, SecondArgumentIsIgnored)
{
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    sandbox.MakeFolder("other");
    sandbox.WriteFile("t/a.jpg", ExifHeaderOnly(1));
    sandbox.WriteFile("other/b.jpg", ExifHeaderOnly(1));

    RunResult run = sandbox.Run({Shown("t"), Shown("other")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), UprightLine(Shown("t/a.jpg")) + CountLine(0));
}

// The entries the walk must pass over hold no EXIF data: handed to the
// reader they would print a line of their own.
TEST(Walk, TakesJpgFilesAndFoldersByTheirNames)
{
    Sandbox sandbox;
    sandbox.MakeFolder("t/old.jpg");
    sandbox.MakeFolder("t/.cache");
    sandbox.MakeFolder("elsewhere");
    for (const char* taken : {"t/IMG.JPG", "t/a.Jpg", "t/a.jpg", "t/old.jpg/inner.jpg", "elsewhere/l.jpg"})
        sandbox.WriteFile(taken, ExifHeaderOnly(1));
    for (const char* passed : {"t/x.jpeg", "t/.hidden.jpg", "t/.jpg", "t/jpg", "t/x.jpg.r", "t/.cache/c.jpg"})
        sandbox.WriteFile(passed, NoExif());
    // Windows has no FIFOs, and wine shows a link as what it names.
    if (!ProgramFlavor().windows) {
        sandbox.MakeFifo("t/fifo.jpg");                          // would hang a reader that opened it
        sandbox.MakeLink("../elsewhere", "t/link");              // a link to a folder is walked
        sandbox.MakeLink("../elsewhere/l.jpg", "t/linked.jpg");  // a link to a file is a file
        sandbox.MakeLink("nowhere.jpg", "t/dangling.jpg");       // names nothing
    }
    const std::string walked = InListingOrder(sandbox.ListingOrder("t"),
        {
            {"IMG.JPG", {UprightLine(Shown("t/IMG.JPG"))}},
            {"a.Jpg", {UprightLine(Shown("t/a.Jpg"))}},
            {"a.jpg", {UprightLine(Shown("t/a.jpg"))}},
            {"old.jpg", {UprightLine(Shown("t/old.jpg/inner.jpg"))}},
            {"link", {UprightLine(Shown("t/link/l.jpg"))}},
            {"linked.jpg", {UprightLine(Shown("t/linked.jpg"))}},
        });

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), walked + CountLine(0));
}

// Whatever one file's outcome, the walk goes on with the rest of its folder:
// in a folder that lists, in this order, a file with that outcome, then
// files that need a turn and a subfolder with one more, each later file
// gets its line and is turned where it can be. The outcome's file is made
// last (a tmpfs lists the newest first); where the file system lists it
// after everything else, more files and subfolders come until both a file
// and a subfolder follow it.
TEST(Walk, EveryOutcomeLeavesTheRestOfTheFolderToWalk)
{
    enum Outcome { UNREADABLE, TOOL_FAILED, NOT_REPLACED, TOOL_MISSING, RESET_FAILED, PATH_TOO_LONG };
    const struct {
        const char* name;
        Outcome outcome;
    } cases[] = {
        {"no Orientation to read", UNREADABLE},
        {"jpegtran fails on it", TOOL_FAILED},
        {"read-only, not replaced", NOT_REPLACED},
        {"no jpegtran anywhere", TOOL_MISSING},
        {"the copy's Orientation cannot be reset", RESET_FAILED},
        {"the copy's name would be too long", PATH_TOO_LONG},
    };
    const std::string toolName = ProgramFlavor().toolFileName;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        // The fake copies bytes and flips the byte at 30: the outcome's file
        // keeps its Orientation there, the others at 54, out of its way.
        const bool fake = c.outcome == RESET_FAILED;
        if (fake)
            sandbox.UseFakeTool();
        else if (c.outcome == TOOL_MISSING)
            sandbox.RemoveTool();
        const ExifPlace place = fake ? LITTLE_ENDIAN_THIRD : LITTLE_ENDIAN_FIRST;
        const std::string failing =
            c.outcome == PATH_TOO_LONG ? PathOfLength(ProgramFlavor().maxPathLength - 1, "t") : "t/0.jpg";
        const std::string folder = failing.substr(0, failing.rfind('/'));
        sandbox.MakeFolder(folder);

        // The files that need a turn, by their path under the folder.
        std::map<std::string, Bytes> others;
        int next = 0;
        auto addOthers = [&]() {
            const int orientation = 2 + next % 7;
            const std::string name = std::to_string(next);
            const Bytes bytes = fake ? ExifHeaderOnly(orientation, place) : Photo(orientation, place);
            sandbox.WriteFile(folder + "/m" + name + ".jpg", bytes);
            others["m" + name + ".jpg"] = bytes;
            sandbox.MakeFolder(folder + "/s" + name);
            sandbox.WriteFile(folder + "/s" + name + "/q.jpg", bytes);
            others["s" + name + "/q.jpg"] = bytes;
            next++;
        };
        addOthers();
        addOthers();

        Bytes failingBytes;
        std::string failingLine;
        switch (c.outcome) {
        case UNREADABLE:
            failingBytes = NoExif();
            failingLine = UnreadableLine(Shown(failing));
            break;
        case TOOL_FAILED:  // an EXIF head and no picture: jpegtran refuses it
            failingBytes = ExifHeaderOnly(6);
            failingLine = ToolFailedLine(Shown(failing), 6);
            break;
        case NOT_REPLACED:
            failingBytes = Photo(6, LITTLE_ENDIAN_FIRST);
            failingLine = NotReplacedLine(Shown(failing), 6);
            break;
        case TOOL_MISSING:
            failingBytes = Photo(6, LITTLE_ENDIAN_FIRST);
            failingLine = ToolMissingLine(Shown(failing), sandbox.ShownProgramFolder() + toolName);
            break;
        case RESET_FAILED:
            failingBytes = ExifHeaderOnly(6, LITTLE_ENDIAN_FIRST);
            failingLine = ResetFailedLine(Shown(failing), 6);
            break;
        case PATH_TOO_LONG:
            failingBytes = Photo(6, LITTLE_ENDIAN_FIRST);
            failingLine = PathTooLongLine(Shown(failing));
            break;
        }
        sandbox.WriteFile(failing, failingBytes);
        if (c.outcome == NOT_REPLACED)
            sandbox.SetMode(failing, 0444);
        const std::string failingName = failing.substr(folder.size() + 1);
        std::vector<std::string> order = sandbox.ListingOrder(folder);
        auto followed = [&order, &failingName](char initial) {
            bool after = false;
            for (const std::string& name : order) {
                if (name == failingName)
                    after = true;
                else if (after && name[0] == initial)
                    return true;
            }
            return false;
        };
        while (!(followed('m') && followed('s')) && next < 40) {
            addOthers();
            order = sandbox.ListingOrder(folder);
        }
        ASSERT_TRUE(followed('m') && followed('s')) << "nothing is listed after " << failingName;

        std::map<std::string, Visit> visits = {{failingName, {failingLine}}};
        std::map<std::string, Bytes> results;
        for (const auto& other : others) {
            const std::string path = folder + "/" + other.first;
            const int orientation = other.second[OrientationByteOffset(place)];
            std::string line;
            Bytes result = other.second;
            if (c.outcome == TOOL_MISSING) {
                line = ToolMissingLine(Shown(path), sandbox.ShownProgramFolder() + toolName);
            } else {
                line = RotatedLine(Shown(path), orientation);
                if (fake) {
                    result[30] ^= 0xFF;
                    result[OrientationByteOffset(place)] = 1;
                } else {
                    result = ReferenceRotation(sandbox, other.second, orientation, OrientationByteOffset(place));
                }
            }
            results[path] = result;
            const std::string entry = other.first.substr(0, other.first.find('/'));
            visits[entry] = {line};
        }
        // The folders above the outcome's folder hold nothing but the way down.
        const std::string expected = InListingOrder(order, visits)
                                     + CountLine(c.outcome == TOOL_MISSING ? 0 : static_cast<int>(others.size()));

        RunOptions options;
        options.args = {Shown("t")};
        if (fake)
            options.toolMode = "badbyte";
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Printed(run.out), expected);
        for (const auto& result : results) {
            SCOPED_TRACE(result.first);
            EXPECT_TRUE(SameBytes(sandbox.ReadFile(result.first), result.second));
        }
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(failing), failingBytes));
        EXPECT_EQ(sandbox.Exists(failing + ".r"), c.outcome == NOT_REPLACED);
    }
}

// The folder argument is used as given: a trailing separator doubles in every
// path made from it, printed and handed to jpegtran alike.
TEST(Walk, TrailingSeparatorDoublesInEveryPath)
{
    Sandbox sandbox;
    sandbox.MakeFolder("t/sub");
    sandbox.WriteFile("t/a.jpg", ExifHeaderOnly(1));
    sandbox.WriteFile("t/sub/b.jpg", ExifHeaderOnly(1));
    const Bytes photo = Photo(3, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("t/c.jpg", photo);
    const std::string walked = InListingOrder(sandbox.ListingOrder("t"),
        {
            {"a.jpg", {UprightLine(Shown("t//a.jpg"))}},
            {"sub", {UprightLine(Shown("t//sub/b.jpg"))}},
            {"c.jpg", {RotatedLine(Shown("t//c.jpg"), 3)}},
        });

    RunResult run = sandbox.Run({Shown("t/")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), walked + CountLine(1));
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/c.jpg"),
                          ReferenceRotation(sandbox, photo, 3, OrientationByteOffset(LITTLE_ENDIAN_FIRST))));
}

// A subfolder the system will not list gets a line that says why, and the
// walk goes on: one whose path is longer than the system takes (for root
// too; on Windows the listing's pattern, "\\*.*" after the path, must fit
// too) and, for other users, one of mode 000 (root lists it all the same).
TEST(Walk, SubfolderThatCannotBeListedHasItsLine)
{
    Sandbox sandbox;
    sandbox.FolderWithMiddleFile("t", 5);
    const size_t patternLength = ProgramFlavor().windows ? 4 : 0;
    std::string deep = "t/deep";
    std::string unlisted;
    while (unlisted.empty()) {
        deep += "/" + std::string(200, 'd');
        if (deep.size() + patternLength > ProgramFlavor().maxPathLength)
            unlisted = deep;
    }
    sandbox.MakeFolder(deep);
    sandbox.WriteFile(deep + "/x.jpg", NoExif());
    sandbox.MakeFolder("t/closed");
    sandbox.WriteFile("t/closed/y.jpg", NoExif());
    sandbox.SetMode("t/closed", 0);
    const std::vector<std::string> order = sandbox.ListingOrder("t");
    std::map<std::string, Visit> visits;
    for (const std::string& name : order) {
        if (name[0] == 'f')
            visits[name] = {UprightLine(Shown("t/" + name))};
    }
    visits["deep"] = {FolderCannotOpenLine(Shown(unlisted), strerror(ENAMETOOLONG))};
    visits["closed"] = {geteuid() == 0 ? UnreadableLine(Shown("t/closed/y.jpg"))
                                       : FolderCannotOpenLine(Shown("t/closed"), strerror(EACCES))};

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(0));
}

// A folder argument that cannot be listed says so, and the run, which did
// nothing, ends with status 1 after the count and the pause. An empty
// folder is no failure.
TEST(Walk, FolderArgumentThatCannotBeListedSaysSo)
{
    Sandbox sandbox;
    sandbox.WriteFile("file.jpg", ExifHeaderOnly(1));
    sandbox.MakeFolder("empty");
    const struct {
        const char* argument;
        int error;  // 0: listed
    } cases[] = {
        {"missing", ENOENT},
        {"missing/", ENOENT},
        {"file.jpg", ENOTDIR},
        {"empty", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        RunOptions options;
        options.args = {Shown(c.argument)};
        options.prompt = false;
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, c.error == 0 ? 0 : 1);
        const std::string line = c.error == 0 ? "" : FolderCannotOpenLine(Shown(c.argument), strerror(c.error));
        EXPECT_EQ(Printed(run.out), line + CountLine(0) + PauseText);
    }
}

// The pause follows the count unless the environment holds PROMPT, its name
// taken without regard to case and an empty value counting. Without a
// terminal the wait ends at once, so each run ends by itself.
TEST(Walk, PauseUnlessPromptIsSet)
{
    const struct {
        const char* name;
        std::vector<std::string> env;
        bool pause;
    } cases[] = {
        {"no PROMPT", {}, true},
        {"PROMPT", {"PROMPT=$P$G"}, false},
        {"lower-case prompt", {"prompt=x"}, false},
        {"mixed-case Prompt", {"Prompt=$P$G"}, false},
        {"empty PROMPT", {"PROMPT="}, false},
        {"a longer name", {"PROMPTS=1"}, true},
        {"a name that ends in PROMPT", {"MYPROMPT=1"}, true},
        {"PROMPT only in a value", {"X=PROMPT=1"}, true},
    };
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    sandbox.WriteFile("t/a.jpg", ExifHeaderOnly(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.args = {Shown("t")};
        options.prompt = false;
        options.env = c.env;
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Printed(run.out), UprightLine(Shown("t/a.jpg")) + CountLine(0) + (c.pause ? PauseText : ""));
    }
}

}  // namespace
}  // namespace e2e
