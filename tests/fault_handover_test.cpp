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

// While jpegtran writes the copy, held after its first 64 KiB, a link to a
// photograph outside the tree takes the copy's name, and the tool then
// writes the rest. The program's copy is no longer under its name when the
// tool ends, so nothing replaces the input, the link goes, and the
// photograph it points to stays byte for byte.
TEST(Handover, LinkPlantedUnderTheCopysNameWhileTheToolWrites)
{
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    sandbox.MakeFolder("outside");
    sandbox.WriteFile("outside/victim.jpg", Photo(6, LITTLE_ENDIAN_FIRST));
    Inputs inputs;
    AddPhoto(sandbox, &inputs, "t/a.jpg", NoisePhoto(6, 512), 6, LITTLE_ENDIAN_FIRST);
    ASSERT_GT(inputs["t/a.jpg"].result.size(), 65536u) << "the copy must go on after the link is planted";
    const Tree before = ReadTree(sandbox);
    UseToolScript(sandbox, "\"$real\" \"$@\" | {\n"
                           "  head -c 65536\n"
                           "  rm -f \"$input.r\" && ln -s ../outside/victim.jpg \"$input.r\" || exit 9\n"
                           "  cat\n"
                           "}\n");

    RunOptions options;
    options.args = {Shown("t")};
    RunResult run = RunProgram(sandbox, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), ResetFailedLine(Shown("t/a.jpg"), 6) + CountLine(0)) << run.err;
    (void)Audit(sandbox, before, inputs, run.out, RUN_FINISHED);
}

// Another file takes the input's name while the input is turned: a FIFO
// before jpegtran starts (the tool reads the picture the program holds, and
// nothing waits), or a newer version of the photo renamed over it once the
// tool is done, as a tag editor or a sync tool saves. The name keeps what
// was put there, the turned copy of the picture it took the place of waits
// under its ".r" name, and the rest of the folder turns as usual.
struct RenamedOverCase {
    const char* name;
    const char* script;
    bool fifo;  // what takes the name is a FIFO, not the newer photo
};

void PrintTo(const RenamedOverCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenamedOver : public testing::TestWithParam<RenamedOverCase> {};

TEST_P(RenamedOver, NeitherTheNewerFileNorTheTurnedOneIsLost)
{
    const RenamedOverCase& c = GetParam();
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    Inputs inputs;
    AddPhoto(sandbox, &inputs, "t/a.jpg", Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    AddPhoto(sandbox, &inputs, "t/b.jpg", Photo(3, BIG_ENDIAN_FIRST), 3, BIG_ENDIAN_FIRST);
    const Bytes newer = Photo(8, BIG_ENDIAN_FIRST);
    sandbox.WriteFile("newer", newer);
    const std::vector<std::string> order = sandbox.ListingOrder("t");
    UseToolScript(sandbox, c.script);

    RunOptions options;
    options.args = {Shown("t")};
    RunResult run = RunProgram(sandbox, options, {}, 20);
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, Visit> visits = {{"a.jpg", {NotReplacedLine(Shown("t/a.jpg"), 6)}},
                                           {"b.jpg", {RotatedLine(Shown("t/b.jpg"), 3)}}};
    EXPECT_EQ(Body(run.out), InListingOrder(order, visits) + CountLine(1)) << run.err;

    const std::string a = sandbox.Work() + "/t/a.jpg";
    struct stat status;
    ASSERT_EQ(lstat(a.c_str(), &status), 0);
    if (c.fifo)
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO keeps the name";
    else
        EXPECT_EQ(sandbox.ReadFile("t/a.jpg"), newer) << "the newer photo keeps the name";
    EXPECT_EQ(sandbox.ReadFile("t/a.jpg.r"), inputs["t/a.jpg"].result) << "the turned picture waits beside it";
    EXPECT_EQ(sandbox.ReadFile("t/b.jpg"), inputs["t/b.jpg"].result);
}

INSTANTIATE_TEST_SUITE_P(
    Handover, RenamedOver,
    testing::Values(RenamedOverCase{"FifoBeforeTheToolStarts",
                                    "if [ \"${input##*/}\" = a.jpg ]; then\n"
                                    "  mkfifo \"$input.fifo\" && mv -f \"$input.fifo\" \"$input\" || exit 9\n"
                                    "  [ -p \"$input\" ] || exit 9\n"
                                    "fi\n"
                                    "exec \"$real\" \"$@\"",
                                    true},
                    RenamedOverCase{"NewerPhotoOnceTheToolIsDone",
                                    "\"$real\" \"$@\" || exit\n"
                                    "[ \"${input##*/}\" != a.jpg ] || mv -f newer \"$input\" || exit 9",
                                    false}),
    [](const testing::TestParamInfo<RenamedOverCase>& param) { return std::string(param.param.name); });

// Run by a user who may write the folder but not the file: the picture is
// not the runner's to replace, and a copy the runner would own cannot stand
// in for it, so it stays its owner's, with its mode, and no copy is kept.
TEST(Handover, FileOfAnotherUserIsNeverReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can run the program as another user here";
    if (access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    Sandbox sandbox;
    // The other user must reach the program, its tool and the tree.
    OpenToOthers(sandbox);
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure())
        return;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("t/a.jpg", photo);
    sandbox.SetMode("t/a.jpg", 0644);
    sandbox.SetMode("t", 0777);

    RunOptions options;
    options.args = {"t"};
    options.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    RunResult run = sandbox.Run(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Printed(run.out), ToolFailedLine("t/a.jpg", 6) + CountLine(0));
    EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"a.jpg"}) << "no copy is left behind";

    const struct stat input = sandbox.Stat("t/a.jpg");
    EXPECT_EQ(input.st_uid, 0u);
    EXPECT_EQ(input.st_gid, 0u);
    EXPECT_EQ(input.st_mode & 07777, 0644u);
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/a.jpg"), photo));
}

}  // namespace
}  // namespace fault
}  // namespace e2e
