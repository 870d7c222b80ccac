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

// --- Links back into the walk ---------------------------------------------

struct FolderLinks {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // {where, its target}
};

void PrintTo(const FolderLinks& links, std::ostream* out)
{
    *out << links.name;
}

const FolderLinks FOLDER_LINKS[] = {
    {"TwoSelfLinks", {{"t/a", "."}, {"t/b", "."}}},
    {"LinkToASibling", {{"t/s2/to-s1", "../s1"}}},
    {"SiblingsLinkedBothWays", {{"t/s1/to-s2", "../s2"}, {"t/s2/to-s1", "../s1"}}},
    {"LinkToAnAncestor", {{"t/s1/deep/up", "../.."}}},
    {"TwoLinksToOneFolderOutsideTheTree", {{"t/s1/out", "../../outside"}, {"t/s2/out", "../../outside"}}},
};

class Links : public testing::TestWithParam<FolderLinks> {};

// `path` (relative to the work folder) with every link resolved, relative
// to the work folder again.
std::string Resolved(const Sandbox& sandbox, const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath((sandbox.Work() + "/" + path).c_str(), resolved) == nullptr) {
        ADD_FAILURE() << "can't resolve " << path << ": " << strerror(errno);
        return path;
    }
    const std::string full = resolved;
    return full == sandbox.Work() ? "" : full.substr(sandbox.Work().size() + 1);
}

// What the walk prints over `folder` when it enters each folder once, by the
// first path that leads there in depth-first listing order; `entered` holds
// the folders entered so far (resolved), `met` the photographs turned. u.jpg
// is upright; every other file a photograph of `inputs`.
std::string EachFolderOnce(const Sandbox& sandbox, const std::string& folder, const Inputs& inputs,
                           std::set<std::string>* entered, std::set<std::string>* met)
{
    std::string text;
    for (const std::string& name : sandbox.ListingOrder(folder)) {
        const std::string path = folder + "/" + name;
        const std::string resolved = Resolved(sandbox, path);
        if (S_ISDIR(sandbox.Stat(path).st_mode)) {
            if (entered->insert(resolved).second)
                text += EachFolderOnce(sandbox, path, inputs, entered, met);
        } else if (name == "u.jpg") {
            text += UprightLine(Shown(path));
        } else {
            text += RotatedLine(Shown(path), inputs.at(resolved).orientation);
            met->insert(resolved);
        }
    }
    return text;
}

// t holds a photograph and an upright file, and two folders: s1 with a
// photograph and a folder deep/ with an upright file, s2 with an upright
// file; outside t, a folder with a photograph. The links of the case are
// followed as any folder is, but no folder is entered twice: the walk ends
// as usual and each photograph is turned once.
TEST_P(Links, EachFolderIsWalkedOnce)
{
    Sandbox sandbox;
    for (const char* folder : {"t/s1/deep", "t/s2", "outside"})
        sandbox.MakeFolder(folder);
    Inputs inputs;
    AddPhoto(sandbox, &inputs, "t/p.jpg", Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    AddPhoto(sandbox, &inputs, "t/s1/q.jpg", Photo(8, BIG_ENDIAN_FIRST), 8, BIG_ENDIAN_FIRST);
    AddPhoto(sandbox, &inputs, "outside/o.jpg", Photo(3, LITTLE_ENDIAN_THIRD), 3, LITTLE_ENDIAN_THIRD);
    for (const char* upright : {"t/u.jpg", "t/s1/deep/u.jpg", "t/s2/u.jpg"})
        sandbox.WriteFile(upright, ExifHeaderOnly(1));
    for (const auto& link : GetParam().links)
        sandbox.MakeLink(link.second, link.first);
    const Tree before = ReadTree(sandbox);

    std::set<std::string> entered = {"t"}, met;
    const std::string walk = EachFolderOnce(sandbox, "t", inputs, &entered, &met);
    for (auto input = inputs.begin(); input != inputs.end();)
        input = met.count(input->first) != 0 ? std::next(input) : inputs.erase(input);

    RunAndAudit(sandbox, "t", walk + CountLine(static_cast<int>(inputs.size())), before, inputs);
    for (const auto& input : inputs)
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(input.first), input.second.result)) << input.first;
}

INSTANTIATE_TEST_SUITE_P(Hostile, Links, testing::ValuesIn(FOLDER_LINKS),
                         [](const testing::TestParamInfo<FolderLinks>& param) { return param.param.name; });

// --- Names that would write on the terminal -------------------------------

// A name that, printed raw, ends its line, forges a count and then clears
// the screen, sets the window's title and turns the text red.
const std::string FORGING_NAME = "x\n5 files rotated\r\n\x1b[2J\x1b]0;owned\x07\x1b[31m\x7f.jpg";

// `text` as a terminal must show it: each control character as '?'.
std::string Masked(const std::string& text)
{
    std::string masked = text;
    for (char& c : masked) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return masked;
}

// Runs the program with its standard output into a pipe; returns all of it.
std::string PipeRun(const Sandbox& sandbox, const RunOptions& options)
{
    std::string file;
    std::vector<std::string> argv, env;
    sandbox.Command(options, &file, &argv, &env);
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return "";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    posix_spawn_file_actions_addchdir_np(&actions, sandbox.Work().c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> argPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);
    pid_t child;
    const int error = posix_spawn(&child, file.c_str(), &actions, &attributes, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    (void)close(ends[1]);
    std::string out;
    if (error != 0) {
        ADD_FAILURE() << "can't start " << file << ": " << strerror(error);
    } else {
        char buffer[4096];
        ssize_t got;
        while ((got = read(ends[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            out.append(buffer, got > 0 ? static_cast<size_t>(got) : 0);
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    (void)close(ends[0]);
    return out;
}

enum PrintedPath {
    FILE_LINE,      // a photograph's own line
    COPY_LINE,      // a read-only photograph's line, which names the copy too
    NOT_FOUND_LINE, // the program in a folder of such a name, with no jpegtran there
    USAGE_LINE      // the program started without a folder, by such a name
};

struct ForgedText {
    const char* name;
    PrintedPath where;
};

void PrintTo(const ForgedText& forged, std::ostream* out)
{
    *out << forged.name;
}

const ForgedText FORGED_TEXTS[] = {
    {"InAFilesLine", FILE_LINE},
    {"InTheCopysName", COPY_LINE},
    {"InTheFolderTheToolIsLookedFor", NOT_FOUND_LINE},
    {"InTheProgramsName", USAGE_LINE},
};

class Forged : public testing::TestWithParam<ForgedText> {};

// Sets up the case in `sandbox` and returns the options to run it with and
// what the program prints of `shownName` (FORGING_NAME as it must show).
RunOptions SetUpForgedText(Sandbox& sandbox, PrintedPath where, const std::string& shownName, std::string* expected)
{
    RunOptions options;
    const std::string photo = "t/" + FORGING_NAME;
    const std::string shownPhoto = Shown("t/" + shownName);
    sandbox.MakeFolder("t");
    switch (where) {
    case FILE_LINE:
        sandbox.WriteFile(photo, Photo(6, LITTLE_ENDIAN_FIRST));
        *expected = RotatedLine(shownPhoto, 6) + CountLine(1);
        break;
    case COPY_LINE:
        sandbox.WriteFile(photo, Photo(6, LITTLE_ENDIAN_FIRST));
        sandbox.SetMode(photo, 0444);
        *expected = NotReplacedLine(shownPhoto, 6) + CountLine(0);
        break;
    case NOT_FOUND_LINE: {
        sandbox.WriteFile("t/p.jpg", Photo(6, LITTLE_ENDIAN_FIRST));
        const std::string folder = sandbox.Root() + "/" + FORGING_NAME;
        EXPECT_EQ(mkdir(folder.c_str(), 0755), 0) << strerror(errno);
        options.program = folder + "/" + ProgramFlavor().programFileName;
        EXPECT_EQ(symlink(VELLUMARK_BINARY, options.program.c_str()), 0) << strerror(errno);
        options.argv0 = options.program;
        *expected = ToolMissingLine(Shown("t/p.jpg"), sandbox.Root() + "/" + shownName + "/" + ProgramFlavor().toolFileName)
                    + CountLine(0);
        break;
    }
    case USAGE_LINE:
        options.argv0 = FORGING_NAME;
        *expected = UsageText(shownName);
        return options;
    }
    options.args = {Shown("t")};
    return options;
}

// On a terminal every control character of a path shows as '?', so that
// the name forges no line and sends the terminal no escape sequence; into a
// pipe, the same run prints the name byte for byte.
TEST_P(Forged, ControlCharactersShowAsQuestionMarksOnATerminal)
{
    const PrintedPath where = GetParam().where;
    {
        SCOPED_TRACE("on a terminal");
        Sandbox sandbox;
        std::string expected;
        const RunOptions options = SetUpForgedText(sandbox, where, Masked(FORGING_NAME), &expected);
        TerminalRun terminal(sandbox, options);
        ASSERT_TRUE(terminal.Started());
        bool restored = false;
        EXPECT_EQ(terminal.Finish(&restored), where == USAGE_LINE ? 1 : 0);
        EXPECT_EQ(Printed(terminal.Output()), expected);
        EXPECT_EQ(terminal.Output().find('\x1b'), std::string::npos) << "an escape sequence reached the terminal";
    }
    {
        SCOPED_TRACE("into a pipe");
        Sandbox sandbox;
        std::string expected;
        const RunOptions options = SetUpForgedText(sandbox, where, FORGING_NAME, &expected);
        EXPECT_EQ(Printed(PipeRun(sandbox, options)), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, Forged, testing::ValuesIn(FORGED_TEXTS),
                         [](const testing::TestParamInfo<ForgedText>& param) { return param.param.name; });

}  // namespace
}  // namespace fault
}  // namespace e2e
