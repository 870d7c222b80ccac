// What the program hands jpegtran and what it makes of each way a run of the
// tool can end, shown with the recording fake tool: the exact arguments,
// paths that hold blanks, quotes or a leading '-', where the tool is looked
// for, a tool that is missing, fails, dies or writes a wrong copy, and the
// order of the program's text and the tool's own.
#include <sys/stat.h>

#include <cstring>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

// The command line the program starts the tool with for `orientation`: the
// input and the copy are its standard input and output, so no path is on it.
std::vector<std::string> ToolCommand(const std::string& tool, int orientation)
{
    std::vector<std::string> command = {tool};
    for (const std::string& argument : OperationArguments(orientation))
        command.push_back(argument);
    command.push_back("-copy");
    command.push_back("all");
    return command;
}

// t holds five upright files and `input`, Orientation 6, in the middle of its
// listing; the program runs over t with the fake tool in `mode`. The middle
// file's line is `line`, the folder stops there, nothing is counted, the
// input is byte for byte as it was and nothing is left under the copy's name.
void ExpectMiddleFileLeftAlone(Sandbox& sandbox, const Bytes& input, const std::string& mode,
                               std::string (*line)(const std::string& path, int orientation))
{
    const std::string middle = sandbox.FolderWithMiddleFile("t", 5);
    const std::string path = "t/" + middle;
    sandbox.WriteFile(path, input);
    const std::vector<std::string> order = sandbox.ListingOrder("t");
    std::map<std::string, Visit> visits;
    for (const std::string& name : order)
        visits[name] = {UprightLine(Shown("t/" + name))};
    visits[middle] = {line(Shown(path), 6)};

    RunOptions options;
    options.args = {Shown("t")};
    options.toolMode = mode;
    RunResult run = sandbox.Run(options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(0));
    EXPECT_TRUE(SameBytes(sandbox.ReadFile(path), input));
    EXPECT_FALSE(sandbox.Exists(path + ".r"));
}

// `bytes` with the Orientation byte at `offset` set to 1: what the program
// leaves of a copy the fake tool made byte for byte.
Bytes WithOrientationOne(Bytes bytes, size_t offset)
{
    bytes[offset] = 1;
    return bytes;
}

TEST(Tool, ArgumentsForEachValue)
{
    for (int orientation = 2; orientation <= 8; orientation++) {
        SCOPED_TRACE("Orientation " + std::to_string(orientation));
        Sandbox sandbox;
        sandbox.UseFakeTool();
        sandbox.MakeFolder("t");
        const Bytes input = ExifHeaderOnly(orientation);
        sandbox.WriteFile("t/x.jpg", input);

        RunResult run = sandbox.Run({Shown("t")});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/x.jpg"), orientation) + CountLine(1));
        const std::vector<std::vector<std::string>> expected = {
            ToolCommand(sandbox.ShownProgramFolder() + ProgramFlavor().toolFileName, orientation)};
        EXPECT_EQ(sandbox.ToolRuns(), expected);
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/x.jpg"), WithOrientationOne(input, 30)));
    }
}

// No path reaches the tool, so one with blanks or quotes, or one that would
// read as a switch, changes nothing on its command line; the line shows the
// path as it was given.
TEST(Tool, PathsNeverReachTheTool)
{
    const struct {
        const char* name;
        std::string folder;    // as made
        std::string argument;  // the folder argument, as given
    } cases[] = {
        {"blanks", "my  photos ", "my  photos "},
        {"quotes", "say \"cheese\" 'now'", "say \"cheese\" 'now'"},
        {"a switch's name", "-outfile", "-outfile"},
        {"a switch with a blank", "-rotate 90", "-rotate 90"},
        {"a trailing separator", "t", "t/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (ProgramFlavor().windows && c.folder.find('"') != std::string::npos)
            continue;  // no Windows name holds a double quote
        Sandbox sandbox;
        sandbox.UseFakeTool();
        sandbox.MakeFolder(c.folder);
        sandbox.WriteFile(c.folder + "/x.jpg", ExifHeaderOnly(6));

        RunResult run = sandbox.Run({Shown(c.argument)});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Printed(run.out), RotatedLine(Shown(c.argument + "/x.jpg"), 6) + CountLine(1));
        const std::vector<std::vector<std::string>> expected = {
            ToolCommand(sandbox.ShownProgramFolder() + ProgramFlavor().toolFileName, 6)};
        EXPECT_EQ(sandbox.ToolRuns(), expected);
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(c.folder + "/x.jpg"), WithOrientationOne(ExifHeaderOnly(6), 30)));
        EXPECT_FALSE(sandbox.Exists(c.folder + "/x.jpg.r"));
    }
}

// No tool beside the program and none on PATH: the message names where it
// was looked for beside the program (for a bare name, the folder of the
// program's own file), no operation is printed, nothing is touched, and the
// folder stops. An upright file needs no tool and is reported as usual.
TEST(Tool, MissingToolIsNamedAndNothingIsTouched)
{
    const std::string program = ProgramFlavor().programFileName;
    const std::string tool = ProgramFlavor().toolFileName;
    Sandbox sandbox;
    sandbox.RemoveTool();
    const std::string middle = sandbox.FolderWithMiddleFile("t", 5);
    const std::string path = "t/" + middle;
    sandbox.WriteFile(path, ExifHeaderOnly(6));
    const struct {
        const char* name;
        std::string argv0;
        std::string toolPath;  // as the message names it
    } cases[] = {
        {"started by its full path", Shown(sandbox.Bin() + "/" + program), sandbox.ShownProgramFolder() + tool},
        {"started by a relative path", Shown("../bin/") + program, Shown("../bin/") + tool},
        {"started by a bare name", program, sandbox.ShownImageFolder() + tool},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> order = sandbox.ListingOrder("t");
        std::map<std::string, Visit> visits;
        for (const std::string& name : order)
            visits[name] = {UprightLine(Shown("t/" + name))};
        visits[middle] = {ToolMissingLine(Shown(path), c.toolPath)};

        RunOptions options;
        options.args = {Shown("t")};
        options.argv0 = c.argv0;
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(0));
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(path), ExifHeaderOnly(6)));
        EXPECT_FALSE(sandbox.Exists(path + ".r"));
    }
}

// The tool beside the program comes first; without it, the first executable
// jpegtran on PATH. A program started by a bare name looks beside its own
// file, and never in the current folder, even with a tool there.
TEST(Tool, WhereTheToolIsLookedFor)
{
    const std::string tool = ProgramFlavor().toolFileName;
    enum Found { BESIDE_THE_PROGRAM, IN_P1, NOWHERE };
    const struct {
        const char* name;
        bool beside;                    // the fake beside the program
        std::vector<std::string> path;  // PATH folders under the work folder, in order
        bool bareName;                  // the program (a copy in bin/) started as "vellumark", a fake in
                                        // the current folder
        Found found;                    // which one the program starts
    } cases[] = {
        {"beside the program, before PATH", true, {"p1"}, false, BESIDE_THE_PROGRAM},
        {"on PATH", false, {"p1"}, false, IN_P1},
        {"on PATH after an empty folder", false, {"p0", "p1"}, false, IN_P1},
        {"on PATH after one that is not executable", false, {"px", "p1"}, false, IN_P1},
        {"beside its own file for a bare program name", true, {"p1"}, true, BESIDE_THE_PROGRAM},
        {"on PATH, not in the current folder, for a bare program name", false, {"p1"}, true, IN_P1},
        {"nowhere, not in the current folder, for a bare program name", false, {}, true, NOWHERE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (ProgramFlavor().windows && c.found == IN_P1)
            continue;  // the Windows program never looks on PATH (nor does wine hand Linux's on)
        Sandbox sandbox;
        if (c.bareName)
            sandbox.CopyProgram();
        if (c.beside)
            sandbox.UseFakeTool();
        else
            sandbox.RemoveTool();
        sandbox.MakeFolder("p0");
        sandbox.MakeFolder("p1");
        sandbox.MakeFolder("px");
        sandbox.MakeLink(FAKE_TOOL_BINARY, "p1/" + tool);
        sandbox.WriteFile("px/" + tool, ExifHeaderOnly(1));  // a file of that name, mode 0644
        if (c.bareName)
            sandbox.MakeLink(FAKE_TOOL_BINARY, tool);
        sandbox.MakeFolder("t");
        sandbox.WriteFile("t/x.jpg", ExifHeaderOnly(6));

        RunOptions options;
        options.args = {Shown("t")};
        for (const std::string& folder : c.path)
            options.searchPath += (options.searchPath.empty() ? "" : ":") + sandbox.Work() + "/" + folder;
        if (c.bareName)
            options.argv0 = ProgramFlavor().programFileName;
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, 0);
        const std::vector<std::vector<std::string>> runs = sandbox.ToolRuns();
        if (c.found == NOWHERE) {
            EXPECT_EQ(Printed(run.out),
                      ToolMissingLine(Shown("t/x.jpg"), sandbox.ShownImageFolder() + tool) + CountLine(0));
            EXPECT_EQ(runs.size(), 0u);
            continue;
        }
        EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/x.jpg"), 6) + CountLine(1));
        const std::string started = c.found == BESIDE_THE_PROGRAM ? sandbox.ShownProgramFolder() + tool
                                                                  : sandbox.Work() + "/p1/" + tool;
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0][0], started);
    }
}

// A tool that does not start, ends with a status other than 0, or dies: the
// line says so, the input is byte for byte as it was, nothing is left under
// the copy's name, nothing is counted, and the folder stops.
TEST(Tool, FailingToolLeavesTheInputAndNoCopy)
{
    const struct {
        const char* name;
        std::string mode;  // FAKE_TOOL_MODE
        int placeInstead;  // 0: the fake; 1: a folder named jpegtran; 2: a file that cannot be run
        bool runs;         // whether the fake runs at all
    } cases[] = {
        {"status 3", "status:3", 0, true},
        {"half written, status 1", "partial", 0, true},
        {"killed in mid-write", "die", 0, true},
        {"a folder in the tool's place", "", 1, false},
        {"a file that cannot be run in the tool's place", "", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.UseFakeTool();
        if (c.placeInstead != 0) {
            sandbox.RemoveTool();
            if (c.placeInstead == 1)
                ASSERT_EQ(mkdir(sandbox.ToolPath().c_str(), 0755), 0) << strerror(errno);
            else
                ASSERT_TRUE(WriteBytes(sandbox.ToolPath(), ExifHeaderOnly(1)));
        }
        ExpectMiddleFileLeftAlone(sandbox, ExifHeaderOnly(6), c.mode, ToolFailedLine);
        EXPECT_EQ(sandbox.ToolRuns().size(), c.runs ? 1u : 0u);
    }
}

// Whatever stands under the copy's name when the tool fails goes, even a file
// that was there before the run; one beside an upright file stays.
TEST(Tool, FailingToolDeletesAnEarlierCopy)
{
    Sandbox sandbox;
    sandbox.UseFakeTool();
    sandbox.MakeFolder("t");
    sandbox.WriteFile("t/x.jpg", ExifHeaderOnly(6));
    sandbox.WriteFile("t/x.jpg.r", NoExif());
    sandbox.MakeFolder("u");
    sandbox.WriteFile("u/y.jpg", ExifHeaderOnly(1));
    sandbox.WriteFile("u/y.jpg.r", NoExif());

    RunOptions options;
    options.args = {Shown("t")};
    options.toolMode = "status:3";
    RunResult run = sandbox.Run(options);
    EXPECT_EQ(Printed(run.out), ToolFailedLine(Shown("t/x.jpg"), 6) + CountLine(0));
    EXPECT_FALSE(sandbox.Exists("t/x.jpg.r"));

    options.args = {Shown("u")};
    run = sandbox.Run(options);
    EXPECT_EQ(Printed(run.out), UprightLine(Shown("u/y.jpg")) + CountLine(0));
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("u/y.jpg.r"), NoExif()));
}

// A copy whose Orientation byte is not the input's value where the input had
// it, or no copy at all after a status of 0: the copy never replaces the
// input (its pixels would be turned while its tag still asks for a turn).
TEST(Tool, CopyThatCannotBeResetNeverReplacesTheInput)
{
    const struct {
        const char* name;
        std::string mode;
        ExifPlace place;
    } cases[] = {
        {"a different byte, little-endian", "badbyte:30", LITTLE_ENDIAN_FIRST},
        {"a different byte, big-endian", "badbyte:31", BIG_ENDIAN_FIRST},
        {"a different byte, third entry", "badbyte:54", LITTLE_ENDIAN_THIRD},
        {"no copy written", "nothing", LITTLE_ENDIAN_FIRST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.UseFakeTool();
        ExpectMiddleFileLeftAlone(sandbox, ExifHeaderOnly(6, c.place), c.mode, ResetFailedLine);
    }
}

// Into a file, the program's text goes out in blocks; what it has printed of
// a file's line must be out before the tool writes its own text (to its
// error output, which shares the file here), so that the tool's text
// follows the line it belongs to.
TEST(Tool, ProgramTextIsOutBeforeTheToolWrites)
{
    Sandbox sandbox;
    sandbox.UseFakeTool();
    sandbox.MakeFolder("t");
    sandbox.WriteFile("t/x.jpg", ExifHeaderOnly(6));

    RunOptions options;
    options.args = {Shown("t")};
    options.env = {"FAKE_TOOL_SAY=[the tool speaks]"};
    options.errorIntoOutput = true;
    RunResult run = sandbox.Run(options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), " " + Shown("t/x.jpg") + "--> rotate 90[the tool speaks]\n\n" + CountLine(1));
}

}  // namespace
}  // namespace e2e
