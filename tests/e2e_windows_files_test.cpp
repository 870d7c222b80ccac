// What of a file the Windows program keeps across its turn and whom it lets
// in: the copy takes the input's DACL as it is; a picture another program
// holds open for writing is left for the next run; paths and names are
// measured in UTF-16 units as Windows measures them, and the folder listing
// hands on names longer than 259 bytes. Under wine, with a helper of the
// test's own that reads and sets DACLs and holds files through the Windows
// API.
#include <sys/stat.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

#ifdef E2E_UNDER_WINE
const std::vector<std::string> WineEnv = {"WINEPREFIX=" WINE_PREFIX_FOLDER, "WINEDEBUG=-all",
                                          "WINEDLLOVERRIDES=mscoree,mshtml=", "PATH=/usr/bin:/bin"};

// The helper's standard output for `args`; a failure fails the test.
std::string Helper(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {WINE_BINARY, WIN_FILE_HELPER_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult run = RunCommand(WINE_BINARY, argv, WineEnv, "");
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.out << run.err;
    return run.out;
}

// A path of exactly `units` UTF-16 units under the folder "j", in Japanese
// characters (one unit, three UTF-8 bytes each), ending in ".jpg": folders
// of 80 characters (240 bytes, within a Linux name's 255), then the file.
std::string JapanesePath(size_t units)
{
    std::string path = "j";
    size_t left = units - 1;
    std::string folder;
    for (int i = 0; i < 80; i++)
        folder += "日";
    while (left > 86) {
        path += "/" + folder;
        left -= 81;
    }
    path += "/";
    for (size_t i = 0; i < left - 5; i++)
        path += "本";
    return path + ".jpg";
}

// The UTF-16 units of a UTF-8 text of characters in the Basic Multilingual
// Plane: its bytes that begin a character.
size_t Units(const std::string& text)
{
    size_t units = 0;
    for (unsigned char c : text)
        units += (c & 0xC0) != 0x80 ? 1 : 0;
    return units;
}
#endif

// A DACL given to the input, as a user or a tool stores it: protected with
// one explicit entry (a photo made private in a shared folder), and not
// protected, with entries marked inherited that are not the folder's (a
// photo moved in from a folder that everyone may change). Wine keeps no
// descriptor of its own: it reads one back from the file's mode, which a
// DACL set through it changes, so there the cases show that the copy takes
// the input's access rules, not that the flags and inherited entries come
// over as they are, which Windows shows.
TEST(WindowsSecurity, CopyTakesTheInputsDaclAsItIs)
{
#ifndef E2E_UNDER_WINE
    GTEST_SKIP() << "security descriptors are the Windows program's";
#else
    const struct {
        const char* name;
        const char* dacl;
    } cases[] = {
        {"protected, one explicit entry", "D:P(A;;FA;;;{me})"},
        {"inherited entries not the folder's", "D:AI(A;;FA;;;{me})(A;ID;FA;;;WD)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.UseRealTool();
        sandbox.MakeFolder("t");
        const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
        sandbox.WriteFile("t/p.jpg", photo);
        sandbox.WriteFile("t/fresh", photo);
        const std::string input = Shown(sandbox.Work() + "/t/p.jpg");
        (void)Helper({"set-dacl", input, c.dacl});
        const std::string before = Helper({"dacl", input});
        // What a new file in the folder gets: the copy's DACL without the carry.
        const std::string fresh = Helper({"dacl", Shown(sandbox.Work() + "/t/fresh")});
        ASSERT_NE(before, fresh) << "the input's DACL reads back as a new file's: the case shows nothing";

        RunResult run = sandbox.Run({Shown("t")});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), 6) + CountLine(1));
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"),
                              ReferenceRotation(sandbox, photo, 6, OrientationByteOffset(LITTLE_ENDIAN_FIRST))));
        EXPECT_EQ(Helper({"dacl", input}), before);
    }
#endif
}

// A program that has the picture open for writing (a copy still coming in)
// keeps it from the turn: the file is left as it is for the next run, with
// the line of a failed turn and no copy beside it.
// Once the writer is gone, the next run turns it.
TEST(WindowsFile, PictureOpenForWritingIsLeftForTheNextRun)
{
#ifndef E2E_UNDER_WINE
    GTEST_SKIP() << "share modes are the Windows program's";
#else
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("t/p.jpg", photo);
    const std::string ready = sandbox.Root() + "/writer-ready";
    std::vector<std::string> argv = {WINE_BINARY, WIN_FILE_HELPER_BINARY, "hold-write",
                                     Shown(sandbox.Work() + "/t/p.jpg"), Shown(ready)};
    std::vector<char*> argPointers = Pointers(argv), envPointers = Pointers(WineEnv);
    pid_t writer;
    ASSERT_EQ(posix_spawn(&writer, WINE_BINARY, nullptr, nullptr, argPointers.data(), envPointers.data()), 0);
    for (int i = 0; i < 1500 && access(ready.c_str(), F_OK) != 0; i++)
        SleepMilliseconds(20);
    const bool holding = access(ready.c_str(), F_OK) == 0;
    RunResult held;
    if (holding)
        held = sandbox.Run({Shown("t")});
    (void)unlink(ready.c_str());
    int status = 0;
    (void)waitpid(writer, &status, 0);
    ASSERT_TRUE(holding) << "the writer did not start";
    EXPECT_EQ(DecodeStatus(status), 0);

    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(Printed(held.out), ToolFailedLine(Shown("t/p.jpg"), 6) + CountLine(0));
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"), photo));
    EXPECT_FALSE(sandbox.Exists("t/p.jpg.r"));

    RunResult next = sandbox.Run({Shown("t")});
    EXPECT_EQ(Printed(next.out), RotatedLine(Shown("t/p.jpg"), 6) + CountLine(1));
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"),
                          ReferenceRotation(sandbox, photo, 6, OrientationByteOffset(LITTLE_ENDIAN_FIRST))));
#endif
}

// A picture changed while jpegtran reads it (here its write time, set by
// the tool itself through a handle for the attributes, which the share mode
// lets in) is not replaced: the copy is deleted and the line is that of a
// failed turn.
TEST(WindowsFile, PictureChangedDuringItsTurnIsNotReplaced)
{
#ifndef E2E_UNDER_WINE
    GTEST_SKIP() << "the Windows program's check, under wine";
#else
    Sandbox sandbox;
    sandbox.RemoveTool();
    ASSERT_EQ(symlink(WIN_FILE_HELPER_BINARY, sandbox.ToolPath().c_str()), 0) << strerror(errno);
    sandbox.MakeFolder("t");
    const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("t/p.jpg", photo);
    RunOptions options;
    options.args = {Shown("t")};
    options.env = {"WIN_FILE_HELPER_TOUCH=" + Shown(sandbox.Work() + "/t/p.jpg")};

    RunResult run = sandbox.Run(options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), ToolFailedLine(Shown("t/p.jpg"), 6) + CountLine(0));
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"), photo));
    EXPECT_EQ(sandbox.Stat("t/p.jpg").st_mtim.tv_sec, 981158400) << "the tool did not set the write time";
    EXPECT_FALSE(sandbox.Exists("t/p.jpg.r"));
#endif
}

// Windows counts a path's MAX_PATH and a name's 255 in UTF-16 units: a
// Japanese path of 200 units (600 bytes) is turned, and so is one whose copy
// is 259 units; a copy of 260 or 261 units is too long for the system, and
// so is a copy whose own name would be 256 units in a short path.
TEST(WindowsNames, PathLimitsCountUtf16Units)
{
#ifndef E2E_UNDER_WINE
    GTEST_SKIP() << "UTF-16 units are what Windows counts";
#else
    const struct {
        std::string name;
        std::string path;
        size_t units;
        bool turned;
    } cases[] = {
        {"Japanese, 200 units", JapanesePath(200), 200, true},
        {"Japanese, the copy at the limit", JapanesePath(257), 257, true},
        {"Japanese, the copy one past the limit", JapanesePath(258), 258, false},
        {"Japanese, the copy two past the limit", JapanesePath(259), 259, false},
        {"the copy's name at 255 units", "j/" + std::string(249, 'a') + ".jpg", 255, true},
        {"the copy's name at 256 units", "j/" + std::string(250, 'a') + ".jpg", 256, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.UseRealTool();
        const std::string& path = c.path;
        ASSERT_EQ(Units(path), c.units);
        sandbox.MakeFolder(path.substr(0, path.rfind('/')));
        const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
        sandbox.WriteFile(path, photo);

        RunResult run = sandbox.Run({Shown("j")});
        EXPECT_EQ(run.status, 0);
        if (c.turned) {
            EXPECT_EQ(Printed(run.out), RotatedLine(Shown(path), 6) + CountLine(1));
            EXPECT_TRUE(SameBytes(sandbox.ReadFile(path), ReferenceRotation(sandbox, photo, 6,
                                                                            OrientationByteOffset(LITTLE_ENDIAN_FIRST))));
        } else {
            EXPECT_EQ(Printed(run.out), PathTooLongLine(Shown(path)) + CountLine(0));
            EXPECT_TRUE(SameBytes(sandbox.ReadFile(path), photo));
        }
        EXPECT_EQ(sandbox.ListingOrder(path.substr(0, path.rfind('/'))).size(), 1u) << "no copy is left behind";
    }
#endif
}

#ifdef E2E_UNDER_WINE
// An NTFS image, made with mkntfs and mounted with ntfs-3g on `folder` for
// the object's life: a file system that takes names of 255 UTF-16 units,
// where Linux ones take 255 bytes.
class NtfsMount {
public:
    NtfsMount(const std::string& image, const std::string& folder) : folder_(folder)
    {
        const std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "no /dev/fuse to mount an NTFS image on";
            return;
        }
        RunResult made = RunCommand("/bin/sh", {"/bin/sh", "-c", "truncate -s 16M \"$0\" && mkntfs -F -Q -q \"$0\"", image},
                                    env, "", true);
        if (made.status != 0) {
            why_ = "mkntfs cannot make an NTFS image: " + made.out;
            return;
        }
        RunResult mounted = RunCommand("/bin/sh", {"/bin/sh", "-c", "ntfs-3g \"$0\" \"$1\"", image, folder}, env, "",
                                       true);
        if (mounted.status != 0) {
            why_ = "ntfs-3g cannot mount the image here: " + mounted.out;
            return;
        }
        mounted_ = true;
    }
    ~NtfsMount()
    {
        if (mounted_)
            (void)RunCommand("/bin/sh", {"/bin/sh", "-c", "umount \"$0\" || umount -l \"$0\"", folder_},
                             {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, "", true);
    }
    NtfsMount(const NtfsMount&) = delete;
    NtfsMount& operator=(const NtfsMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string why_;
};
#endif

// A folder named with 120 Japanese characters (120 units, 360 bytes, more
// than the 259 bytes of the A form's listing entry) is listed and walked,
// and its picture turned.
TEST(WindowsNames, FolderNameOf120JapaneseCharactersIsWalked)
{
#ifndef E2E_UNDER_WINE
    GTEST_SKIP() << "names of 255 UTF-16 units are the Windows program's";
#else
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("n");
    NtfsMount mount(sandbox.Root() + "/ntfs.img", sandbox.Work() + "/n");
    if (!mount.Mounted())
        GTEST_SKIP() << mount.Why();
    std::string name;
    for (int i = 0; i < 120; i++)
        name += "写";
    const std::string path = "n/" + name + "/p.jpg";
    sandbox.MakeFolder("n/" + name);
    const Bytes photo = Photo(8, BIG_ENDIAN_FIRST);
    sandbox.WriteFile(path, photo);

    RunResult run = sandbox.Run({Shown("n")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), RotatedLine(Shown(path), 8) + CountLine(1));
    EXPECT_TRUE(SameBytes(sandbox.ReadFile(path),
                          ReferenceRotation(sandbox, photo, 8, OrientationByteOffset(BIG_ENDIAN_FIRST))));
    EXPECT_EQ(sandbox.ListingOrder("n/" + name), std::vector<std::string>{"p.jpg"});
#endif
}

}  // namespace
}  // namespace e2e
