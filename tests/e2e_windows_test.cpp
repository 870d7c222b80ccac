// What only the Windows program has to keep: a hidden picture stays hidden
// after its turn, and its times come over while another program (a viewer,
// a scanner) has it open with sharing. Windows refuses to replace a file
// that is open, so that picture's turned copy waits under its ".r" name,
// with the times. Under wine, whose cmd sets and shows the attributes and
// whose server keeps the sharing rules between its programs.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "e2e_harness.h"

extern char** environ;

namespace e2e {
namespace {

#ifdef E2E_UNDER_WINE
// `command` run by wine's cmd in the build's prefix; what it printed.
std::string WineCmd(const std::string& command)
{
    RunResult run = RunCommand(WINE_BINARY, {WINE_BINARY, "cmd", "/c", command},
                               {"WINEPREFIX=" WINE_PREFIX_FOLDER, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
                                "PATH=/usr/bin:/bin"},
                               "");
    EXPECT_EQ(run.status, 0) << command << ": " << run.out << run.err;
    return run.out;
}

// The attribute letters cmd's attrib shows for `path`, without the path.
std::string Attributes(const std::string& path)
{
    const std::string shown = WineCmd("attrib " + Shown(path));
    return shown.substr(0, shown.find(Shown(path)));
}
#endif

TEST(WindowsFile, KeepsItsAttributesAndTimesWhileAnotherProgramHoldsIt)
{
#ifndef E2E_UNDER_WINE
    GTEST_SKIP() << "Windows attributes and sharing are the Windows program's";
#else
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t/a");
    sandbox.MakeFolder("t/b");
    sandbox.WriteFile("t/a/hidden.jpg", Photo(6, LITTLE_ENDIAN_FIRST));
    const Bytes photo = Photo(3, BIG_ENDIAN_FIRST);
    sandbox.WriteFile("t/b/held.jpg", photo);
    const struct timespec times[2] = {{1700000000, 500000000}, {981173106, 123456700}};
    sandbox.SetTimes("t/b/held.jpg", times);
    const std::string hidden = sandbox.Work() + "/t/a/hidden.jpg";
    const std::string held = sandbox.Work() + "/t/b/held.jpg";
    (void)WineCmd("attrib +h " + Shown(hidden));
    const std::vector<std::string> order = sandbox.ListingOrder("t");
    ASSERT_NE(Attributes(hidden).find('H'), std::string::npos) << "wine keeps no hidden attribute here: " << WineCmd("attrib " + Shown(hidden));

    // The holder, a Windows program of its own, keeps held.jpg open until
    // the ready file it makes is deleted.
    const std::string ready = sandbox.Root() + "/held-ready";
    std::vector<std::string> argv = {WINE_BINARY, FAKE_TOOL_BINARY, Shown(ready)};
    std::vector<std::string> env = {"WINEPREFIX=" WINE_PREFIX_FOLDER, "WINEDEBUG=-all",
                                    "WINEDLLOVERRIDES=mscoree,mshtml=", "FAKE_TOOL_HOLD=" + Shown(held)};
    std::vector<char*> argPointers = Pointers(argv), envPointers = Pointers(env);
    pid_t holder;
    ASSERT_EQ(posix_spawn(&holder, WINE_BINARY, nullptr, nullptr, argPointers.data(), envPointers.data()), 0);
    for (int i = 0; i < 1500 && access(ready.c_str(), F_OK) != 0; i++)
        SleepMilliseconds(20);
    const bool holding = access(ready.c_str(), F_OK) == 0;
    RunResult run;
    if (holding)
        run = sandbox.Run({Shown("t")});
    (void)unlink(ready.c_str());
    int status = 0;
    (void)waitpid(holder, &status, 0);
    ASSERT_TRUE(holding) << "the holder did not start";
    EXPECT_EQ(DecodeStatus(status), 0);

    std::map<std::string, Visit> visits = {{"a", {RotatedLine(Shown("t/a/hidden.jpg"), 6)}},
                                           {"b", {NotReplacedLine(Shown("t/b/held.jpg"), 3)}}};
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(1));
    const std::string attributes = Attributes(hidden);
    EXPECT_NE(attributes.find('H'), std::string::npos) << attributes;
    EXPECT_NE(attributes.find('A'), std::string::npos) << attributes;
    EXPECT_EQ(attributes.find('R'), std::string::npos) << attributes;
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/b/held.jpg"), photo));
    const struct stat copy = sandbox.Stat("t/b/held.jpg.r");
    EXPECT_EQ(copy.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(copy.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(ExiftoolOrientation(held + ".r"), "1");
#endif
}

}  // namespace
}  // namespace e2e
