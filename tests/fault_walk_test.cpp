// Files and folders that change under the walk, and folders the program may
// not read. The change is made by a stand-in jpegtran for a file the walk
// meets earlier, so that it falls between the listing and the read every
// time: the folder's listing is already in the program's hands (a small
// folder is listed in one read), while the entry itself is gone or another.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "fault_support.h"

namespace e2e {
namespace fault {
namespace {

// A stand-in that runs `mischief` (shell lines, in the work folder) when its
// input ends in `/trigger`, and then, for every input, the real jpegtran.
void MischiefBefore(const Sandbox& sandbox, const std::string& trigger, const std::string& mischief)
{
    UseToolScript(sandbox, "case \"$input\" in\n"
                           "*/" + trigger + ")\n" + mischief + "\n;;\n"
                           "esac\n"
                           "exec \"$real\" \"$@\"");
}

std::string LastName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

enum Replacement {
    DELETED,      // the name is gone
    PHOTO,        // another photograph, laid out otherwise, with another value
    NOT_A_PHOTO,  // a JFIF file
    FOLDER,       // a folder holding a photograph
    FIFO          // a FIFO with no writer: reading it must not wait
};

struct Change {
    const char* name;
    Replacement replacement;
};

void PrintTo(const Change& change, std::ostream* out)
{
    *out << change.name;
}

class FileChanges : public testing::TestWithParam<Change> {};

// In t, listed in this order: an upright file, the trigger (a photograph to
// turn), two upright files, the victim (a photograph whose value 2 would
// turn), three upright files. The trigger's tool run changes the victim.
TEST_P(FileChanges, BetweenListingAndReading)
{
    const Replacement replacement = GetParam().replacement;
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    for (int i = 0; i < 8; i++)
        sandbox.WriteFile("t/f" + std::to_string(i) + ".jpg", ExifHeaderOnly(1));
    const std::vector<std::string> order = sandbox.ListingOrder("t");
    const std::string trigger = "t/" + order[1];
    const std::string victim = "t/" + order[4];
    Inputs inputs;
    AddPhoto(sandbox, &inputs, trigger, Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile(victim, Photo(2, LITTLE_ENDIAN_FIRST));

    sandbox.MakeFolder("spare");
    const Bytes other = Photo(8, BIG_ENDIAN_FIRST);
    if (replacement == PHOTO) {
        sandbox.WriteFile("spare/x", other);
    } else if (replacement == NOT_A_PHOTO) {
        sandbox.WriteFile("spare/x", NoExif());
    } else if (replacement == FOLDER) {
        sandbox.MakeFolder("spare/x");
        sandbox.WriteFile("spare/x/inner.jpg", Photo(5, LITTLE_ENDIAN_FIRST));  // the listing said file: not walked
    }
    MischiefBefore(sandbox, order[1],
                   "rm -f " + ShellQuoted(victim)
                       + (replacement == DELETED ? ""
                          : replacement == FIFO  ? " && mkfifo -m 644 " + ShellQuoted(victim)
                                                 : " && mv spare/x " + ShellQuoted(victim)));
    Tree before = ReadTree(sandbox);
    if (replacement == DELETED || replacement == FIFO)
        ForgetUnder(&before, victim);
    else
        MoveUnder(&before, "spare/x", victim);
    if (replacement == FIFO) {
        before[victim].kind = TreeEntry::OTHER;
        before[victim].mode = 0644;
    }

    std::string victimLine;
    bool turned = false;
    switch (replacement) {
    case DELETED:
        victimLine = CannotOpenLine(Shown(victim), strerror(ENOENT));
        break;
    case PHOTO:
        victimLine = RotatedLine(Shown(victim), 8);
        turned = true;
        inputs[victim] = {8, ResultOf(sandbox, other, 8, BIG_ENDIAN_FIRST)};
        break;
    case NOT_A_PHOTO:
    case FOLDER:  // a folder opens for reading; its first read fails
    case FIFO:    // opened without waiting, it holds no bytes
        victimLine = UnreadableLine(Shown(victim));
        break;
    }
    std::string expected;
    for (size_t i = 0; i < order.size(); i++) {
        const std::string path = "t/" + order[i];
        if (path == trigger) {
            expected += RotatedLine(Shown(path), 6);
        } else if (path == victim) {
            expected += victimLine;
        } else {
            expected += UprightLine(Shown(path));
        }
    }
    expected += CountLine(turned ? 2 : 1);

    RunOptions options;
    options.args = {Shown("t")};
    RunResult run = RunProgram(sandbox, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), expected);
    (void)Audit(sandbox, before, inputs, run.out, RUN_FINISHED);
}

const Change CHANGES[] = {
    {"Deleted", DELETED},
    {"ReplacedByAnotherPhoto", PHOTO},
    {"ReplacedByAFileThatIsNoPhoto", NOT_A_PHOTO},
    {"ReplacedByAFolder", FOLDER},
    {"ReplacedByAFifo", FIFO},
};

INSTANTIATE_TEST_SUITE_P(UnderTheWalk, FileChanges, testing::ValuesIn(CHANGES),
                         [](const testing::TestParamInfo<Change>& param) { return param.param.name; });

// t holds six folders, each with an upright file; the second in t's listing
// also holds a photograph whose tool run removes the fourth. The walk meets
// the fourth's name in the listing it already read, says that the folder
// cannot be opened, as of any it cannot list, and goes on with the rest.
TEST(FolderRemoved, BeforeTheWalkReachesIt)
{
    Sandbox sandbox;
    for (int i = 0; i < 6; i++) {
        sandbox.MakeFolder("t/d" + std::to_string(i));
        sandbox.WriteFile("t/d" + std::to_string(i) + "/u.jpg", ExifHeaderOnly(1));
    }
    const std::vector<std::string> order = sandbox.ListingOrder("t");
    const std::string triggerFolder = "t/" + order[1];
    const std::string removed = "t/" + order[3];
    Inputs inputs;
    AddPhoto(sandbox, &inputs, triggerFolder + "/p.jpg", Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    MischiefBefore(sandbox, LastName(triggerFolder) + "/p.jpg", "rm -r " + ShellQuoted(removed));
    Tree before = ReadTree(sandbox);
    ForgetUnder(&before, removed);

    std::map<std::string, Visit> visits;
    for (const std::string& name : order)
        visits[name] = {UprightLine(Shown("t/" + name + "/u.jpg"))};
    visits[order[1]] = {InListingOrder(sandbox.ListingOrder(triggerFolder),
                                       {{"u.jpg", {UprightLine(Shown(triggerFolder + "/u.jpg"))}},
                                        {"p.jpg", {RotatedLine(Shown(triggerFolder + "/p.jpg"), 6)}}})};
    visits[order[3]] = {FolderCannotOpenLine(Shown(removed), strerror(ENOENT))};
    const std::string expected = InListingOrder(order, visits) + CountLine(1);

    RunOptions options;
    options.args = {Shown("t")};
    RunResult run = RunProgram(sandbox, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), expected);
    (void)Audit(sandbox, before, inputs, run.out, RUN_FINISHED);
}

// t/gone holds four folders s0..s3 (an upright file in each) and four upright
// files f0..f3. In the first folder of its listing that has a file after it,
// a photograph's tool run writes the copy and then removes all of t/gone.
// The copy cannot be patched (its folder is gone), so it never replaces
// anything; the listings already read go on: each entry after it names
// something gone, a folder that cannot be listed or a file that cannot be
// opened, and says so. The rest of t is walked.
TEST(FolderRemoved, WhileTheWalkIsInIt)
{
    Sandbox sandbox;
    for (int i = 0; i < 4; i++) {
        const std::string n = std::to_string(i);
        sandbox.MakeFolder("t/gone/s" + n);
        sandbox.WriteFile("t/gone/s" + n + "/u.jpg", ExifHeaderOnly(1));
        sandbox.WriteFile("t/gone/f" + n + ".jpg", ExifHeaderOnly(1));
    }
    for (const char* folder : {"t/d0", "t/d1"}) {
        sandbox.MakeFolder(folder);
        sandbox.WriteFile(std::string(folder) + "/u.jpg", ExifHeaderOnly(1));
    }
    const std::vector<std::string> order = sandbox.ListingOrder("t/gone");
    size_t trigger = order.size();
    for (size_t i = order.size(); i-- > 0;) {
        bool fileAfter = false;
        for (size_t j = i + 1; j < order.size(); j++)
            fileAfter = fileAfter || order[j][0] == 'f';
        if (order[i][0] == 's' && fileAfter)
            trigger = i;
    }
    ASSERT_LT(trigger, order.size()) << "every folder comes after every file in this listing";
    const std::string triggerFolder = "t/gone/" + order[trigger];
    sandbox.WriteFile(triggerFolder + "/p.jpg", Photo(6, LITTLE_ENDIAN_FIRST));
    MischiefBefore(sandbox, order[trigger] + "/p.jpg", "\"$real\" \"$@\" || exit\nrm -r t/gone\nexit 0");
    Tree before = ReadTree(sandbox);
    ForgetUnder(&before, "t/gone");

    std::string inGone;
    for (size_t i = 0; i < order.size(); i++) {
        const std::string path = "t/gone/" + order[i];
        if (i == trigger) {
            const std::vector<std::string> inTrigger = sandbox.ListingOrder(path);
            const bool uprightFirst = inTrigger.at(0) == "u.jpg";
            inGone += InListingOrder(inTrigger, {{"u.jpg", {uprightFirst ? UprightLine(Shown(path + "/u.jpg"))
                                                                         : CannotOpenLine(Shown(path + "/u.jpg"),
                                                                                          strerror(ENOENT))}},
                                                 {"p.jpg", {ResetFailedLine(Shown(path + "/p.jpg"), 6)}}});
        } else if (i < trigger) {
            inGone += UprightLine(Shown(order[i][0] == 's' ? path + "/u.jpg" : path));
        } else if (order[i][0] == 'f') {
            inGone += CannotOpenLine(Shown(path), strerror(ENOENT));
        } else {
            inGone += FolderCannotOpenLine(Shown(path), strerror(ENOENT));
        }
    }
    const std::string expected = InListingOrder(sandbox.ListingOrder("t"),
                                                {{"gone", {inGone}},
                                                 {"d0", {UprightLine(Shown("t/d0/u.jpg"))}},
                                                 {"d1", {UprightLine(Shown("t/d1/u.jpg"))}}})
                                 + CountLine(0);

    RunAndAudit(sandbox, "t", expected, before, {});
}

enum Denial {
    FOLDER_MODE_000,          // neither listed nor entered: its line says it cannot be opened
    FOLDER_MODE_311,          // entered but not listed: the same
    FOLDER_MODE_444,          // listed but not entered: its file cannot be opened
    PHOTO_MODE_000,           // a folder as usual, its photograph unreadable
    FOLDER_MODE_555           // read, but the tool cannot write its copy there
};

struct Closed {
    const char* name;
    Denial denial;
};

void PrintTo(const Closed& closed, std::ostream* out)
{
    *out << closed.name;
}

class CannotBeRead : public testing::TestWithParam<Closed> {};

// In t, six upright files and six folders c0..c5; the one chosen has files
// both before and after it in t's listing and holds a photograph to turn.
// The program runs without root's right to pass over mode bits, so that
// they stop it as they stop any other user.
TEST_P(CannotBeRead, ALineSaysWhyAndTheWalkGoesOn)
{
    const Denial denial = GetParam().denial;
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    for (int i = 0; i < 6; i++) {
        sandbox.WriteFile("t/f" + std::to_string(i) + ".jpg", ExifHeaderOnly(1));
        sandbox.MakeFolder("t/c" + std::to_string(i));
    }
    const std::vector<std::string> order = sandbox.ListingOrder("t");
    std::string closed;
    for (size_t i = 1; i + 1 < order.size() && closed.empty(); i++) {
        bool before = false, after = false;
        for (size_t j = 0; j < order.size(); j++) {
            if (order[j][0] == 'f')
                (j < i ? before : after) = true;
        }
        if (order[i][0] == 'c' && before && after)
            closed = order[i];
    }
    ASSERT_FALSE(closed.empty()) << "no folder lies between files in this listing";
    const std::string folder = "t/" + closed;
    const std::string photo = folder + "/x.jpg";
    sandbox.WriteFile(photo, Photo(6, LITTLE_ENDIAN_FIRST));
    const mode_t folderModes[] = {0, 0311, 0444, 0755, 0555};
    if (denial == PHOTO_MODE_000)
        sandbox.SetMode(photo, 0);
    sandbox.SetMode(folder, folderModes[denial]);
    const Tree before = ReadTree(sandbox);

    std::string inClosed;
    if (denial == FOLDER_MODE_000 || denial == FOLDER_MODE_311)
        inClosed = FolderCannotOpenLine(Shown(folder), strerror(EACCES));
    else if (denial == FOLDER_MODE_444 || denial == PHOTO_MODE_000)
        inClosed = CannotOpenLine(Shown(photo), strerror(EACCES));
    else if (denial == FOLDER_MODE_555)
        inClosed = ToolFailedLine(Shown(photo), 6);
    std::map<std::string, Visit> visits = {{closed, {inClosed}}};
    for (const std::string& name : order) {
        if (name[0] == 'f')
            visits[name] = {UprightLine(Shown("t/" + name))};
    }

    RunOptions options;
    options.args = {Shown("t")};
    LaunchOptions launchOptions;
    launchOptions.withoutDacOverride = geteuid() == 0;
    RunResult run = RunProgram(sandbox, options, launchOptions);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), InListingOrder(order, visits) + CountLine(0));
    (void)Audit(sandbox, before, {}, run.out, RUN_FINISHED);
}

const Closed CLOSED[] = {
    {"FolderOfMode000", FOLDER_MODE_000},
    {"FolderOfMode311EnteredNotListed", FOLDER_MODE_311},
    {"FolderOfMode444ListedNotEntered", FOLDER_MODE_444},
    {"PhotoOfMode000", PHOTO_MODE_000},
    {"FolderOfMode555TheToolCannotWriteIn", FOLDER_MODE_555},
};

INSTANTIATE_TEST_SUITE_P(Denied, CannotBeRead, testing::ValuesIn(CLOSED),
                         [](const testing::TestParamInfo<Closed>& param) { return param.param.name; });

}  // namespace
}  // namespace fault
}  // namespace e2e
