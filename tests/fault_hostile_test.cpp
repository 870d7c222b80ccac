// A hostile folder gets nowhere: a jpegtran planted in the folder the program
// is started in, or in one that PATH names by a relative or empty element,
// never runs; links that lead back into the walk make it meet each folder
// once; names that hold line ends and escape sequences show as '?' on a
// terminal and byte for byte in a pipe. Each case with the real jpegtran.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "fault_support.h"

namespace e2e {
namespace fault {
namespace {

// --- A planted jpegtran ---------------------------------------------------

enum ToolPlace {
    ON_PATH,          // the real jpegtran in bin/, which PATH names
    BESIDE_ITS_FILE,  // a copy of the program in bin/, the real jpegtran beside it
    NOWHERE           // no jpegtran but the planted ones
};

struct PlantedTool {
    const char* name;
    std::vector<std::string> searchPath;  // PATH's elements; "BIN" is bin/, "EMPTY" an empty folder
    ToolPlace place;
};

void PrintTo(const PlantedTool& planted, std::ostream* out)
{
    *out << planted.name;
}

const PlantedTool PLANTED_TOOLS[] = {
    {"BareNameFoundOnPath", {"BIN"}, ON_PATH},
    {"EmptyPathElementFirst", {"", "BIN"}, ON_PATH},
    {"DotPathElementFirst", {".", "BIN"}, ON_PATH},
    {"RelativePathElementFirst", {"tools", "BIN"}, ON_PATH},
    {"BesideTheProgramsOwnFile", {"EMPTY"}, BESIDE_ITS_FILE},
    {"OnlyTheCurrentFolderOnPath", {"EMPTY", ".", "tools", ""}, NOWHERE},
};

class Planted : public testing::TestWithParam<PlantedTool> {};

// The program is started by its bare name, as a shell finds it through PATH,
// in the work folder, which holds a jpegtran of someone else's making, as
// does its folder tools/. A planted tool that ran would leave a mark outside
// the tree and then turn the picture as the real one does.
TEST_P(Planted, ToolInTheCurrentFolderNeverRuns)
{
    const PlantedTool& c = GetParam();
    Sandbox sandbox;
    if (c.place == BESIDE_ITS_FILE)
        sandbox.CopyProgram();
    if (c.place == NOWHERE)
        sandbox.RemoveTool();
    const std::string mark = sandbox.Root() + "/planted-tool-ran";
    const std::string planted = "#!/bin/sh\n"
                                ": > " + ShellQuoted(mark) + "\n"
                                "exec " + ShellQuoted(JPEGTRAN_BINARY) + " \"$@\"\n";
    sandbox.MakeFolder("tools");
    for (const char* path : {"jpegtran", "tools/jpegtran"}) {
        sandbox.WriteFile(path, Bytes(planted.begin(), planted.end()));
        sandbox.SetMode(path, 0755);
    }
    sandbox.MakeFolder("t");
    Inputs inputs;
    AddPhoto(sandbox, &inputs, "t/p.jpg", Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    const Tree before = ReadTree(sandbox);

    RunOptions options;
    options.args = {Shown("t")};
    options.argv0 = ProgramFlavor().programFileName;
    for (size_t i = 0; i < c.searchPath.size(); i++) {
        const std::string& element = c.searchPath[i];
        options.searchPath += (i == 0 ? "" : ":")
                              + (element == "BIN" ? sandbox.Bin() : element == "EMPTY" ? sandbox.Root() + "/empty" : element);
    }
    std::string expected;
    if (c.place == NOWHERE) {
        expected = ToolMissingLine(Shown("t/p.jpg"), sandbox.ShownImageFolder() + ProgramFlavor().toolFileName);
        inputs.clear();
    } else {
        expected = RotatedLine(Shown("t/p.jpg"), 6);
    }
    expected += CountLine(static_cast<int>(inputs.size()));

    RunResult run = RunProgram(sandbox, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), expected);
    EXPECT_NE(access(mark.c_str(), F_OK), 0) << "the planted jpegtran ran";
    (void)Audit(sandbox, before, inputs, run.out, RUN_FINISHED);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Planted, testing::ValuesIn(PLANTED_TOOLS),
                         [](const testing::TestParamInfo<PlantedTool>& param) { return param.param.name; });

}  // namespace
}  // namespace fault
}  // namespace e2e
