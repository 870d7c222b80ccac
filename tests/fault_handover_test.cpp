// jpegtran is handed the program's own open files, never a path: names
// changed while it runs can make it neither write outside the tree nor wait
// on a FIFO, and a file the runner may not write is never taken from its
// owner by a rename.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "fault_support.h"

namespace e2e {
namespace fault {
namespace {

// While jpegtran writes a large copy, a loop puts a link to a photograph
// outside the tree under the copy's name again and again. The program's copy
// is no longer under its name when the tool ends, so nothing replaces the
// input, the link goes, and the photograph it points to stays byte for byte.
TEST(Handover, LinkPlantedUnderTheCopysNameWhileTheToolWrites)
{
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    sandbox.MakeFolder("outside");
    sandbox.WriteFile("outside/victim.jpg", Photo(6, LITTLE_ENDIAN_FIRST));
    Inputs inputs;
    AddPhoto(sandbox, &inputs, "t/a.jpg", NoisePhoto(6, 2048), 6, LITTLE_ENDIAN_FIRST);
    const Tree before = ReadTree(sandbox);
    UseToolScript(sandbox, "exec 3<&0 4>&1\n"
                           "\"$real\" \"$@\" <&3 >&4 &\n"
                           "tool=$!\n"
                           "planted=0\n"
                           "while kill -0 $tool 2>/dev/null; do\n"
                           "  rm -f \"$input.r\" && ln -s ../outside/victim.jpg \"$input.r\" && planted=1\n"
                           "done\n"
                           "wait $tool || exit\n"
                           "[ $planted = 1 ] || { echo 'the tool ended before a link was planted' >&2; exit 9; }\n");

    RunOptions options;
    options.args = {Shown("t")};
    RunResult run = RunProgram(sandbox, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), ResetFailedLine(Shown("t/a.jpg"), 6) + CountLine(0)) << run.err;
    (void)Audit(sandbox, before, inputs, run.out, RUN_FINISHED);
}

// The input's name is given to a FIFO after the program has opened the
// input and before jpegtran starts: the tool reads the picture the program
// holds, nothing waits, and the turned picture takes the name.
TEST(Handover, FifoPutUnderTheInputsNameBeforeTheToolStarts)
{
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    Inputs inputs;
    AddPhoto(sandbox, &inputs, "t/a.jpg", Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    AddPhoto(sandbox, &inputs, "t/b.jpg", Photo(3, BIG_ENDIAN_FIRST), 3, BIG_ENDIAN_FIRST);
    const Tree before = ReadTree(sandbox);
    const std::vector<std::string> order = sandbox.ListingOrder("t");
    UseToolScript(sandbox, "mkfifo \"$input.fifo\" && mv -f \"$input.fifo\" \"$input\" || exit 9\n"
                           "[ -p \"$input\" ] || exit 9\n"
                           "exec \"$real\" \"$@\"");

    RunOptions options;
    options.args = {Shown("t")};
    RunResult run = RunProgram(sandbox, options, {}, 20);
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, Visit> visits = {{"a.jpg", {RotatedLine(Shown("t/a.jpg"), 6)}},
                                           {"b.jpg", {RotatedLine(Shown("t/b.jpg"), 3)}}};
    EXPECT_EQ(Body(run.out), InListingOrder(order, visits) + CountLine(2)) << run.err;
    (void)Audit(sandbox, before, inputs, run.out, RUN_FINISHED);
}

// Run by a user who may write the folder but not the file: the picture is
// not the runner's to replace, so it stays its owner's, with its mode, and
// the turned copy waits beside it.
TEST(Handover, FileOfAnotherUserIsNeverReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can run the program as another user here";
    if (access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    Sandbox sandbox;
    const std::string& root = sandbox.Root();
    for (std::string folder = root.substr(0, root.rfind('/')); folder.size() > 1;
         folder = folder.substr(0, folder.rfind('/'))) {
        struct stat status;
        if (stat(folder.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0)
            GTEST_SKIP() << "another user cannot reach the test's folder: " << folder << " is closed to others";
    }
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("t/a.jpg", photo);
    sandbox.SetMode("t/a.jpg", 0644);
    sandbox.SetMode("t", 0777);
    // The other user must reach the program, its tool and the tree.
    for (const std::string& folder : {sandbox.Root(), sandbox.Bin(), sandbox.Work()})
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder << ": " << strerror(errno);

    RunOptions options;
    options.args = {"t"};
    options.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    RunResult run = sandbox.Run(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Printed(run.out), NotReplacedLine("t/a.jpg", 6) + CountLine(0));

    const struct stat input = sandbox.Stat("t/a.jpg");
    EXPECT_EQ(input.st_uid, 0u);
    EXPECT_EQ(input.st_gid, 0u);
    EXPECT_EQ(input.st_mode & 07777, 0644u);
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/a.jpg"), photo));
    EXPECT_EQ(sandbox.Stat("t/a.jpg.r").st_uid, 65534u) << "the turned copy is the runner's own";
}

}  // namespace
}  // namespace fault
}  // namespace e2e
