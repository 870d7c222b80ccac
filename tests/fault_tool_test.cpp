// jpegtran failing in the middle of its work on a library: killed while it
// writes, ending with an error after half a copy, warning about a picture cut
// short after writing a whole copy, meeting a full disk. Each time the input
// is as it was, its line says the tool failed, nothing is left under the
// copy's name, and the walk goes on in the other folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "fault_support.h"

namespace e2e {
namespace fault {
namespace {

// `top`/a holds five upright files and, in the middle of its listing, the
// victim, a photograph to turn whose tool run fails; `top`/b and `top`/c hold
// one photograph each that turns as usual.
struct Library {
    std::string top;
    std::string victim;
    Inputs inputs;  // the files that turn
};

Library MakeLibrary(const Sandbox& sandbox, const std::string& top, const Bytes& victim)
{
    Library library;
    library.top = top;
    library.victim = top + "/a/" + sandbox.FolderWithMiddleFile(top + "/a", 5);
    sandbox.WriteFile(library.victim, victim);
    for (const char* folder : {"/b", "/c"}) {
        sandbox.MakeFolder(top + folder);
        AddPhoto(sandbox, &library.inputs, top + folder + "/p.jpg", Photo(3, BIG_ENDIAN_FIRST), 3, BIG_ENDIAN_FIRST);
    }
    return library;
}

// What the walk prints over the library when the victim's tool run fails:
// its folder with the victim's line among the others, and the other two
// turned, or failing as well when `othersFail`. It reads the listings: call it before the run.
std::string ExpectedWalk(const Sandbox& sandbox, const Library& library, bool othersFail)
{
    const std::string a = library.top + "/a";
    std::map<std::string, Visit> inA;
    for (const std::string& name : sandbox.ListingOrder(a))
        inA[name] = {UprightLine(Shown(a + "/" + name))};
    inA[library.victim.substr(a.size() + 1)] = {ToolFailedLine(Shown(library.victim), 6)};

    std::map<std::string, Visit> top = {{"a", {InListingOrder(sandbox.ListingOrder(a), inA)}}};
    for (const char* folder : {"b", "c"}) {
        const std::string photo = Shown(library.top + "/" + folder + "/p.jpg");
        top[folder] = {othersFail ? ToolFailedLine(photo, 3) : RotatedLine(photo, 3)};
    }
    return InListingOrder(sandbox.ListingOrder(library.top), top) + CountLine(othersFail ? 0 : 2);
}

// The script's first lines: every input but the victim goes straight to the
// real jpegtran; for the victim the lines after these do their mischief.
std::string ForVictimOnly(const Library& library)
{
    const std::string name = library.victim.substr(library.victim.rfind('/') + 1);
    return "case \"$input\" in\n"
           "*/" + name + ") ;;\n"
           "*) exec \"$real\" \"$@\" ;;\n"
           "esac\n";
}

struct ToolFault {
    const char* name;
    int side;            // the victim is a picture of noise this wide and high
    bool cutPicture;     // its picture data ends early (the reader's bytes are all there)
    const char* script;  // the mischief for the victim; null: the real jpegtran alone
    enum { NONE, KILLED, HALF } record;  // what the length the script records in $record must show
};

void PrintTo(const ToolFault& fault, std::ostream* out)
{
    *out << fault.name;
}

const ToolFault TOOL_FAULTS[] = {
    // The tool is held after the first 64 KiB of the real one's copy, of
    // about 240 KB, and killed there: it dies in the middle of its write
    // however quick or slow the machine is.
    {"KilledWhileItWrites", 512, false,
     "\"$real\" \"$@\" | head -c 65536\n"
     "wc -c < \"$input.r\" > \"$record\"\n"
     "kill -KILL $$\n",
     ToolFault::KILLED},
    {"HalfACopyThenStatus1", 256, false,
     "\"$real\" \"$@\" || exit 3\n"
     "truncate -s $(($(wc -c < \"$input.r\") / 2)) \"$input.r\"\n"
     "wc -c < \"$input.r\" > \"$record\"\n"
     "exit 1\n",
     ToolFault::HALF},
    // No stand-in: jpegtran itself writes a whole copy of a picture that ends
    // early, grey below the cut, and warns with status 2.
    {"WholeCopyOfAPictureCutShortThenStatus2", 256, true, nullptr, ToolFault::NONE},
};

class ToolFails : public testing::TestWithParam<ToolFault> {};

TEST_P(ToolFails, InputStaysNoCopyIsLeftAndTheWalkGoesOn)
{
    const ToolFault& fault = GetParam();
    Sandbox sandbox;
    Bytes victim = NoisePhoto(6, fault.side);
    if (fault.cutPicture) {
        victim = Prefix(victim, victim.size() * 2 / 3);
        const std::string probe = sandbox.Root() + "/probe.jpg";
        ASSERT_TRUE(WriteBytes(probe, victim));
        RunResult alone = RunHelper({JPEGTRAN_BINARY, "-rotate", "90", "-copy", "all", "-outfile", probe + ".r", probe});
        ASSERT_EQ(alone.status, 2) << "jpegtran should warn about the cut picture: " << alone.err;
        ASSERT_GT(ReadEntry(probe + ".r").bytes.size(), victim.size() / 2) << "and write a whole copy all the same";
    }
    const Library library = MakeLibrary(sandbox, "lib", victim);
    const std::string record = sandbox.Root() + "/copy-length";
    if (fault.script != nullptr)
        UseToolScript(sandbox, "record=" + ShellQuoted(record) + "\n" + ForVictimOnly(library) + fault.script);
    const Tree before = ReadTree(sandbox);

    RunAndAudit(sandbox, "lib", ExpectedWalk(sandbox, library, false), before, library.inputs);

    if (fault.record != ToolFault::NONE) {
        const Bytes written = ReadEntry(record).bytes;
        const long length = atol(std::string(written.begin(), written.end()).c_str());
        const long whole = static_cast<long>(ResultOf(sandbox, victim, 6, LITTLE_ENDIAN_FIRST).size());
        if (fault.record == ToolFault::KILLED) {
            EXPECT_GT(length, 0) << "the kill came before jpegtran wrote anything";
            EXPECT_LT(length, whole) << "jpegtran had finished its copy before the kill";
        } else {
            EXPECT_EQ(length, whole / 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RealJpegtran, ToolFails, testing::ValuesIn(TOOL_FAULTS),
                         [](const testing::TestParamInfo<ToolFault>& param) { return param.param.name; });

// Fills the file system holding `path` with one file of zeros, then gives
// back all but `leave` bytes of room.
void FillBytes(const std::string& path, off_t leave)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    static const char zeros[1 << 16] = {};
    off_t length = 0;
    for (;;) {
        const ssize_t wrote = write(fd, zeros, sizeof zeros);
        if (wrote <= 0)
            break;
        length += wrote;
    }
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ftruncate(fd, length > leave ? length - leave : 0), 0) << strerror(errno);
    (void)close(fd);
}

// Takes every free inode of the file system holding `folder` with empty files.
void FillNames(const std::string& folder)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << strerror(errno);
    for (int i = 0;; i++) {
        const int fd = open((folder + "/n" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            EXPECT_EQ(errno, ENOSPC);
            return;
        }
        (void)close(fd);
    }
}

enum Exhausted {
    ROOM_FOR_BYTES,  // 256 KiB free: the small photographs turn, the large one's copy meets ENOSPC
    ROOM_FOR_NAMES   // no inode free: no copy can even be made
};

class DiskFull : public testing::TestWithParam<Exhausted> {};

// A tmpfs mounted for the test (the tests run as root); where the mount is
// refused the test is skipped and says why, as no full disk can be made.
TEST_P(DiskFull, OnATmpfsTheToolFailsAndNothingIsLost)
{
    const bool bytes = GetParam() == ROOM_FOR_BYTES;
    Sandbox sandbox;
    SmallDisk disk(sandbox, "disk", bytes ? "size=8m" : "size=8m,nr_inodes=64");
    if (!disk.Mounted())
        GTEST_SKIP() << "tmpfs refused: " << disk.Refusal();
    Library library = MakeLibrary(sandbox, "disk/lib", NoisePhoto(6, 1024));
    const std::string mounted = sandbox.Work() + "/disk";
    if (bytes)
        FillBytes(mounted + "/filler", 256 * 1024);
    else
        FillNames(mounted + "/names");
    struct statvfs room;
    ASSERT_EQ(statvfs(mounted.c_str(), &room), 0) << strerror(errno);
    if (bytes)
        ASSERT_LT(room.f_bavail * room.f_bsize, sandbox.ReadFile(library.victim).size() / 2);
    else
        ASSERT_EQ(room.f_favail, 0u);
    const Tree before = ReadTree(sandbox);
    const std::string expected = ExpectedWalk(sandbox, library, !bytes);

    RunOptions options;
    options.args = {Shown("disk/lib")};
    RunResult run = RunProgram(sandbox, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), expected);
    if (!bytes)
        library.inputs.clear();  // none turned: each must hold its own bytes
    (void)Audit(sandbox, before, library.inputs, run.out, RUN_FINISHED);
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, DiskFull, testing::Values(ROOM_FOR_BYTES, ROOM_FOR_NAMES),
                         [](const testing::TestParamInfo<Exhausted>& param) {
                             return param.param == ROOM_FOR_BYTES ? "NoRoomForTheCopysBytes"
                                                                  : "NoRoomForTheCopysName";
                         });

// What may already stand under the copy's name when a photograph is to turn:
// a killed run's copy, or something planted there. The tool must write a
// file of its own, never through a link to a file outside the tree and never
// into a FIFO, which would hold the walk forever.
enum Planted {
    STALE_COPY,         // an earlier run's half-written copy
    LINK_TO_OUTSIDE,    // a link to a private file beside the tree
    DANGLING_LINK,      // a link to a name that does not exist yet
    FIFO_UNDER_THE_NAME
};

class PlantedCopyName : public testing::TestWithParam<Planted> {};

TEST_P(PlantedCopyName, ToolWritesANewFileAndNothingOutsideChanges)
{
    const Planted planted = GetParam();
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    sandbox.MakeFolder("other");
    const std::string notes = "private notes\n";
    sandbox.WriteFile("other/notes.txt", Bytes(notes.begin(), notes.end()));
    sandbox.SetMode("other/notes.txt", 0600);
    Inputs inputs;
    AddPhoto(sandbox, &inputs, "t/a.jpg", Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    switch (planted) {
    case STALE_COPY:
        sandbox.WriteFile("t/a.jpg.r", Bytes(100, 0xFF));
        break;
    case LINK_TO_OUTSIDE:
        sandbox.MakeLink("../other/notes.txt", "t/a.jpg.r");
        break;
    case DANGLING_LINK:
        sandbox.MakeLink("../other/new.txt", "t/a.jpg.r");
        break;
    case FIFO_UNDER_THE_NAME:
        sandbox.MakeFifo("t/a.jpg.r");
        break;
    }
    Tree before = ReadTree(sandbox);
    ForgetUnder(&before, "t/a.jpg.r");

    RunAndAudit(sandbox, "t", RotatedLine(Shown("t/a.jpg"), 6) + CountLine(1), before, inputs);
    EXPECT_EQ(ReadEntry(sandbox.Work() + "/t/a.jpg").kind, TreeEntry::FILE) << "the input's name holds a file, not a link";
}

INSTANTIATE_TEST_SUITE_P(BeforeTheTool, PlantedCopyName,
                         testing::Values(STALE_COPY, LINK_TO_OUTSIDE, DANGLING_LINK, FIFO_UNDER_THE_NAME),
                         [](const testing::TestParamInfo<Planted>& param) {
                             switch (param.param) {
                             case STALE_COPY:
                                 return "StaleCopy";
                             case LINK_TO_OUTSIDE:
                                 return "LinkToAFileOutside";
                             case DANGLING_LINK:
                                 return "DanglingLink";
                             case FIFO_UNDER_THE_NAME:
                                 break;
                             }
                             return "Fifo";
                         });

// Something put under the copy's name after jpegtran ended and before the
// program patches the copy: it is neither written through nor waited on,
// nothing outside the tree changes, and the input stays as it was.
enum Swapped {
    SWAPPED_FOR_A_LINK,  // to a photograph beside the tree, its value where the copy's is
    SWAPPED_FOR_A_FIFO
};

class CopySwapped : public testing::TestWithParam<Swapped> {};

TEST_P(CopySwapped, AfterTheToolTheResetRefusesIt)
{
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    sandbox.MakeFolder("other");
    sandbox.WriteFile("other/photo.jpg", Photo(6, LITTLE_ENDIAN_FIRST));
    sandbox.SetMode("other/photo.jpg", 0600);
    sandbox.WriteFile("t/a.jpg", Photo(6, LITTLE_ENDIAN_FIRST));
    const Tree before = ReadTree(sandbox);
    UseToolScript(sandbox, std::string("\"$real\" \"$@\" || exit\n"
                                       "rm -f t/a.jpg.r\n")
                               + (GetParam() == SWAPPED_FOR_A_LINK ? "ln -s ../other/photo.jpg t/a.jpg.r"
                                                                   : "mkfifo t/a.jpg.r"));

    RunOptions options;
    options.args = {Shown("t")};
    RunResult run = RunProgram(sandbox, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), ResetFailedLine(Shown("t/a.jpg"), 6) + CountLine(0));
    (void)Audit(sandbox, before, {}, run.out, RUN_FINISHED);
}

INSTANTIATE_TEST_SUITE_P(AfterTheTool, CopySwapped, testing::Values(SWAPPED_FOR_A_LINK, SWAPPED_FOR_A_FIFO),
                         [](const testing::TestParamInfo<Swapped>& param) {
                             return param.param == SWAPPED_FOR_A_LINK ? "ForALink" : "ForAFifo";
                         });

// A private photograph's copy is never readable by others, not even while
// jpegtran writes it: the tool makes it for its owner alone, and the input's
// own mode comes over afterwards.
TEST(PrivateCopy, IsOwnersAloneWhileTheToolWritesIt)
{
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    Inputs inputs;
    AddPhoto(sandbox, &inputs, "t/private.jpg", Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    sandbox.SetMode("t/private.jpg", 0600);
    AddPhoto(sandbox, &inputs, "t/shared.jpg", Photo(3, BIG_ENDIAN_FIRST), 3, BIG_ENDIAN_FIRST);
    sandbox.SetMode("t/shared.jpg", 0644);
    const Tree before = ReadTree(sandbox);
    // The mode of the copy as the tool leaves it, one line per run, noted
    // beside the work folder, which the audit looks at.
    UseToolScript(sandbox, "\"$real\" \"$@\" || exit\n"
                           "stat -c %a \"$input.r\" >> ../copy-modes");

    RunOptions options;
    options.args = {Shown("t")};
    RunResult run = RunProgram(sandbox, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(Body(run.out).find(CountLine(2)), std::string::npos) << run.out;
    const Bytes modes = ReadEntry(sandbox.Work() + "/../copy-modes").bytes;
    EXPECT_EQ(std::string(modes.begin(), modes.end()), "600\n600\n");
    (void)Audit(sandbox, before, inputs, run.out, RUN_FINISHED);
    EXPECT_EQ(sandbox.Stat("t/private.jpg").st_mode & 07777, 0600u);
    EXPECT_EQ(sandbox.Stat("t/shared.jpg").st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace fault
}  // namespace e2e
