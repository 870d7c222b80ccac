// The program's run as a user meets it: the banner and the usage, the walk's
// naming rules and the rule that a failing file ends its own folder's
// listing, the folder argument as given, the count and the pause.
#include <unistd.h>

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
// reader they would print a line of their own and stop the folder.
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

// A failing file ends the listing of its own folder: the files and
// subfolders after it are not visited, those before it are, and the parent
// folder's listing goes on. Which entries come before and after depends on
// the file system's order, so the test reads that order and makes a file in
// the middle of it the failing one.
TEST(Walk, FailingFileEndsOnlyItsOwnFolder)
{
    Sandbox sandbox;
    // t holds five folders d0..d4; the one in the middle of t's listing stops.
    for (int i = 0; i < 5; i++) {
        sandbox.MakeFolder("t/d" + std::to_string(i));
        sandbox.WriteFile("t/d" + std::to_string(i) + "/u.jpg", ExifHeaderOnly(1));
    }
    const std::vector<std::string> topOrder = sandbox.ListingOrder("t");
    const std::string stopping = MiddleOf(topOrder);
    const std::string folder = "t/" + stopping;

    // In it, besides its u.jpg, eight upright files and two subfolders with
    // one upright file each.
    std::map<std::string, Visit> visits = {{"u.jpg", {UprightLine(Shown(folder + "/u.jpg"))}}};
    for (int i = 0; i < 8; i++) {
        const std::string name = "n" + std::to_string(i) + ".jpg";
        sandbox.WriteFile(folder + "/" + name, ExifHeaderOnly(1));
        visits[name] = {UprightLine(Shown(folder + "/" + name))};
    }
    for (const char* sub : {"s0", "s1"}) {
        sandbox.MakeFolder(folder + "/" + sub);
        sandbox.WriteFile(folder + "/" + sub + "/w.jpg", ExifHeaderOnly(1));
        visits[sub] = {UprightLine(Shown(folder + "/" + sub + "/w.jpg"))};
    }
    // The failing file: one of the n files with another n file and a
    // subfolder after it and, where the order allows, something before it.
    const std::vector<std::string> order = sandbox.ListingOrder(folder);
    auto comesLater = [&order](size_t i, char initial) {
        for (size_t j = i + 1; j < order.size(); j++) {
            if (order[j][0] == initial)
                return true;
        }
        return false;
    };
    std::string failing;
    for (bool somethingBefore : {true, false}) {
        for (size_t i = 0; i < order.size() && failing.empty(); i++) {
            if (order[i][0] == 'n' && (i > 0 || !somethingBefore) && comesLater(i, 'n') && comesLater(i, 's'))
                failing = order[i];
        }
    }
    if (failing.empty())
        failing = "n0.jpg";
    sandbox.WriteFile(folder + "/" + failing, NoExif());
    visits[failing] = {UnreadableLine(Shown(folder + "/" + failing)), true};

    std::map<std::string, Visit> top;
    for (int i = 0; i < 5; i++) {
        const std::string name = "d" + std::to_string(i);
        top[name] = {UprightLine(Shown("t/" + name + "/u.jpg"))};
    }
    top[stopping] = {InListingOrder(order, visits)};

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), InListingOrder(topOrder, top) + CountLine(0));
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

// A subfolder the system will not list is passed over in silence and the
// walk goes on: one whose path is longer than the system takes (for root
// too) and, for other users, one of mode 000.
TEST(Walk, SubfolderThatCannotBeListedIsPassedOver)
{
    Sandbox sandbox;
    sandbox.FolderWithMiddleFile("t", 5);
    std::string deep = "t/deep";
    while (deep.size() <= 4095)
        deep += "/" + std::string(200, 'd');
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
    if (geteuid() == 0)
        visits["closed"] = {UnreadableLine(Shown("t/closed/y.jpg"))};  // root lists it all the same

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(0));
}

TEST(Walk, FolderArgumentThatCannotBeListedGivesCountOfNone)
{
    Sandbox sandbox;
    sandbox.WriteFile("file.jpg", ExifHeaderOnly(1));
    sandbox.MakeFolder("empty");
    for (const char* argument : {"missing", "file.jpg", "empty", "missing/"}) {
        SCOPED_TRACE(argument);
        RunOptions options;
        options.args = {Shown(argument)};
        options.prompt = false;
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Printed(run.out), CountLine(0) + PauseText);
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
