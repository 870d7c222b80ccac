// The program's run as a user meets it: the banner and the usage, the walk's
// naming rules and its going on past every file that is not turned and
// every folder that cannot be listed, the folder argument as given, the
// count and the pause.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "cjpeg_pictures.h"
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
// reader they would print a line of their own.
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

// Whatever one file's outcome, the walk goes on with the rest of its folder:
// in a folder that lists, in this order, a file with that outcome, then
// files that need a turn and a subfolder with one more, each later file
// gets its line and is turned where it can be. The outcome's file is made
// last (a tmpfs lists the newest first); where the file system lists it
// after everything else, more files and subfolders come until both a file
// and a subfolder follow it.
TEST(Walk, EveryOutcomeLeavesTheRestOfTheFolderToWalk)
{
    enum Outcome { UNREADABLE, TOOL_FAILED, NOT_REPLACED, TOOL_MISSING, RESET_FAILED, PATH_TOO_LONG };
    const struct {
        const char* name;
        Outcome outcome;
    } cases[] = {
        {"no Orientation to read", UNREADABLE},
        {"jpegtran fails on it", TOOL_FAILED},
        {"read-only, not replaced", NOT_REPLACED},
        {"no jpegtran anywhere", TOOL_MISSING},
        {"the copy's Orientation cannot be reset", RESET_FAILED},
        {"the copy's name would be too long", PATH_TOO_LONG},
    };
    const std::string toolName = ProgramFlavor().toolFileName;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        // The fake copies bytes and flips the byte at 30: the outcome's file
        // keeps its Orientation there, the others at 54, out of its way.
        const bool fake = c.outcome == RESET_FAILED;
        if (fake)
            sandbox.UseFakeTool();
        else if (c.outcome == TOOL_MISSING)
            sandbox.RemoveTool();
        const ExifPlace place = fake ? LITTLE_ENDIAN_THIRD : LITTLE_ENDIAN_FIRST;
        std::string failing = "t/0.jpg";
        if (c.outcome == PATH_TOO_LONG) {
            // Its name all '0's, so that it sorts first too.
            failing = PathOfLength(ProgramFlavor().maxPathLength - 1, "t");
            const size_t name = failing.rfind('/') + 1;
            failing.replace(name, failing.size() - name - 4, failing.size() - name - 4, '0');
        }
        const std::string folder = failing.substr(0, failing.rfind('/'));
        sandbox.MakeFolder(folder);

        // The files that need a turn, by their path under the folder.
        std::map<std::string, Bytes> others;
        int next = 0;
        auto addOthers = [&]() {
            const int orientation = 2 + next % 7;
            const std::string name = std::to_string(next);
            const Bytes bytes = fake ? ExifHeaderOnly(orientation, place) : Photo(orientation, place);
            sandbox.WriteFile(folder + "/m" + name + ".jpg", bytes);
            others["m" + name + ".jpg"] = bytes;
            sandbox.MakeFolder(folder + "/s" + name);
            sandbox.WriteFile(folder + "/s" + name + "/q.jpg", bytes);
            others["s" + name + "/q.jpg"] = bytes;
            next++;
        };
        addOthers();
        addOthers();

        Bytes failingBytes;
        std::string failingLine;
        switch (c.outcome) {
        case UNREADABLE:
            failingBytes = NoExif();
            failingLine = UnreadableLine(Shown(failing));
            break;
        case TOOL_FAILED:  // an EXIF head and no picture: jpegtran refuses it
            failingBytes = ExifHeaderOnly(6);
            failingLine = ToolFailedLine(Shown(failing), 6);
            break;
        case NOT_REPLACED:
            failingBytes = Photo(6, LITTLE_ENDIAN_FIRST);
            failingLine = NotReplacedLine(Shown(failing), 6);
            break;
        case TOOL_MISSING:
            failingBytes = Photo(6, LITTLE_ENDIAN_FIRST);
            failingLine = ToolMissingLine(Shown(failing), sandbox.ShownProgramFolder() + toolName);
            break;
        case RESET_FAILED:
            failingBytes = ExifHeaderOnly(6, LITTLE_ENDIAN_FIRST);
            failingLine = ResetFailedLine(Shown(failing), 6);
            break;
        case PATH_TOO_LONG:
            failingBytes = Photo(6, LITTLE_ENDIAN_FIRST);
            failingLine = PathTooLongLine(Shown(failing));
            break;
        }
        sandbox.WriteFile(failing, failingBytes);
        if (c.outcome == NOT_REPLACED)
            sandbox.SetMode(failing, 0444);
        const std::string failingName = failing.substr(folder.size() + 1);
        std::vector<std::string> order = sandbox.ListingOrder(folder);
        auto followed = [&order, &failingName](char initial) {
            bool after = false;
            for (const std::string& name : order) {
                if (name == failingName)
                    after = true;
                else if (after && name[0] == initial)
                    return true;
            }
            return false;
        };
        while (!(followed('m') && followed('s')) && next < 40) {
            addOthers();
            order = sandbox.ListingOrder(folder);
        }
        ASSERT_TRUE(followed('m') && followed('s')) << "nothing is listed after " << failingName;

        std::map<std::string, Visit> visits = {{failingName, {failingLine}}};
        std::map<std::string, Bytes> results;
        for (const auto& other : others) {
            const std::string path = folder + "/" + other.first;
            const int orientation = other.second[OrientationByteOffset(place)];
            std::string line;
            Bytes result = other.second;
            if (c.outcome == TOOL_MISSING) {
                line = ToolMissingLine(Shown(path), sandbox.ShownProgramFolder() + toolName);
            } else {
                line = RotatedLine(Shown(path), orientation);
                if (fake) {
                    result[30] ^= 0xFF;
                    result[OrientationByteOffset(place)] = 1;
                } else {
                    result = ReferenceRotation(sandbox, other.second, orientation, OrientationByteOffset(place));
                }
            }
            results[path] = result;
            const std::string entry = other.first.substr(0, other.first.find('/'));
            visits[entry] = {line};
        }
        // The folders above the outcome's folder hold nothing but the way down.
        const std::string expected = InListingOrder(order, visits)
                                     + CountLine(c.outcome == TOOL_MISSING ? 0 : static_cast<int>(others.size()));

        RunOptions options;
        options.args = {Shown("t")};
        if (fake)
            options.toolMode = "badbyte";
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Printed(run.out), expected);
        for (const auto& result : results) {
            SCOPED_TRACE(result.first);
            EXPECT_TRUE(SameBytes(sandbox.ReadFile(result.first), result.second));
        }
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(failing), failingBytes));
        EXPECT_EQ(sandbox.Exists(failing + ".r"), c.outcome == NOT_REPLACED);
    }
}

// The bundled samples, every file under `folder` in SAMPLES_FOLDER, by their
// paths below it.
std::map<std::string, Bytes> Samples(const std::string& folder = "")
{
    std::map<std::string, Bytes> samples;
    const std::string full = std::string(SAMPLES_FOLDER) + (folder.empty() ? "" : "/" + folder);
    DIR* dir = opendir(full.c_str());
    EXPECT_NE(dir, nullptr) << full << ": " << strerror(errno);
    if (dir == nullptr)
        return samples;
    while (const struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string path = folder.empty() ? name : folder + "/" + name;
        struct stat status;
        if (name[0] == '.' || stat((full + "/" + name).c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            for (const auto& inner : Samples(path))
                samples.insert(inner);
        } else if (S_ISREG(status.st_mode)) {
            std::ifstream in(full + "/" + name, std::ios::binary);
            samples[path] = Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    (void)closedir(dir);
    return samples;
}

// Each file's text in the output of a run over `top`, by its path: from
// " <path>" at a line's start to the next file's. `paths` are all the files
// the run may name.
std::map<std::string, std::string> TextOfEachFile(const std::string& printed, const std::vector<std::string>& paths)
{
    std::map<size_t, std::string> starts;
    for (const std::string& path : paths) {
        const std::string shown = " " + Shown(path);
        for (size_t at = printed.find(shown); at != std::string::npos; at = printed.find(shown, at + 1)) {
            const char next = at + shown.size() < printed.size() ? printed[at + shown.size()] : '\n';
            if ((at == 0 || printed[at - 1] == '\n') && (next == '-' || next == '\n' || next == Shown(path)[0]))
                starts[at] = path;
        }
    }
    std::map<std::string, std::string> texts;
    const size_t end = printed.rfind('\n', printed.size() - 2) + 1;  // the count line
    for (auto start = starts.begin(); start != starts.end(); ++start) {
        auto next = std::next(start);
        const size_t to = next == starts.end() ? end : next->first;
        EXPECT_EQ(texts.count(start->second), 0u) << start->second << " has two lines";
        texts[start->second] = printed.substr(start->first, to - start->first);
    }
    return texts;
}

// A library as people keep one: many photos to a folder (the bundled
// samples, photos of every Orientation in two layouts, cjpeg's pictures
// without EXIF data as scans and downloads have them, one whose picture
// jpegtran refuses), an EXIF-less file made last in each folder and named
// to sort first (a tmpfs lists the newest first, wine sorts), and a
// subfolder under one. Every file gets exactly one line, the same as when
// it is alone in a folder of its own, and ends as it ends there.
TEST(Walk, EveryPhotoOfALibraryIsReached)
{
    Sandbox sandbox;
    std::map<std::string, Bytes> files = Samples();
    ASSERT_FALSE(files.empty());
    for (int orientation = 1; orientation <= 8; orientation++) {
        files["le" + std::to_string(orientation) + ".jpg"] = Photo(orientation, LITTLE_ENDIAN_FIRST);
        files["be" + std::to_string(orientation) + ".jpg"] = Photo(orientation, BIG_ENDIAN_FIRST);
    }
    for (const std::string& name : CjpegPictureNames())
        files["scan-" + name + ".jpg"] = CjpegPicture(name);
    files["refused.jpg"] = ExifHeaderOnly(6);

    // The library: two folders of all of them, a third under the second;
    // and the same files each alone in a folder.
    std::vector<std::string> libraryFolders = {"lib/a", "lib/b", "lib/b/sub"};
    std::map<std::string, std::string> aloneOf;  // library path -> path alone
    std::vector<std::string> libraryPaths, alonePaths;
    int next = 0;
    for (const std::string& folder : libraryFolders) {
        for (const auto& file : files) {
            const std::string name = file.first.substr(file.first.rfind('/') + 1);
            const std::string path = folder + "/" + file.first;
            sandbox.MakeFolder(path.substr(0, path.rfind('/')));
            sandbox.WriteFile(path, file.second);
            const std::string alone = "alone/" + std::to_string(next++) + "/" + name;
            sandbox.MakeFolder(alone.substr(0, alone.rfind('/')));
            sandbox.WriteFile(alone, file.second);
            aloneOf[path] = alone;
            libraryPaths.push_back(path);
            alonePaths.push_back(alone);
        }
        const std::string first = folder + "/0-scan.jpg";
        const std::string alone = "alone/" + std::to_string(next++) + "/0-scan.jpg";
        for (const std::string& path : {first, alone}) {
            sandbox.MakeFolder(path.substr(0, path.rfind('/')));
            sandbox.WriteFile(path, NoExif());
        }
        aloneOf[first] = alone;
        libraryPaths.push_back(first);
        alonePaths.push_back(alone);
    }

    const RunResult aloneRun = sandbox.Run({Shown("alone")});
    ASSERT_EQ(aloneRun.status, 0) << aloneRun.out << aloneRun.err;
    const std::string alonePrinted = Printed(aloneRun.out);
    const std::map<std::string, std::string> aloneTexts = TextOfEachFile(alonePrinted, alonePaths);
    ASSERT_EQ(aloneTexts.size(), alonePaths.size()) << alonePrinted;

    const RunResult run = sandbox.Run({Shown("lib")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string printed = Printed(run.out);
    const std::map<std::string, std::string> texts = TextOfEachFile(printed, libraryPaths);
    EXPECT_EQ(texts.size(), libraryPaths.size()) << "every file gets a line";
    for (const std::string& path : libraryPaths) {
        SCOPED_TRACE(path);
        const std::string& alone = aloneOf[path];
        std::string expected = aloneTexts.at(alone);
        for (size_t at = expected.find(Shown(alone)); at != std::string::npos;
             at = expected.find(Shown(alone), at + 1))
            expected.replace(at, Shown(alone).size(), Shown(path));
        EXPECT_EQ(texts.count(path) ? texts.at(path) : "(no line)", expected);
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(path), sandbox.ReadFile(alone)));
    }
    // Both runs turned as many: the count lines are the same.
    EXPECT_EQ(printed.substr(printed.rfind('\n', printed.size() - 2) + 1),
              alonePrinted.substr(alonePrinted.rfind('\n', alonePrinted.size() - 2) + 1));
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

// A subfolder the system will not list gets a line that says why, and the
// walk goes on: one whose path is longer than the system takes (for root
// too; on Windows the listing's pattern, "\\*.*" after the path, must fit
// too) and, for other users, one of mode 000 (root lists it all the same).
TEST(Walk, SubfolderThatCannotBeListedHasItsLine)
{
    Sandbox sandbox;
    sandbox.FolderWithMiddleFile("t", 5);
    const size_t patternLength = ProgramFlavor().windows ? 4 : 0;
    std::string deep = "t/deep";
    std::string unlisted;
    while (unlisted.empty()) {
        deep += "/" + std::string(200, 'd');
        if (deep.size() + patternLength > ProgramFlavor().maxPathLength)
            unlisted = deep;
    }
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
    visits["deep"] = {FolderCannotOpenLine(Shown(unlisted), strerror(ENAMETOOLONG))};
    visits["closed"] = {geteuid() == 0 ? UnreadableLine(Shown("t/closed/y.jpg"))
                                       : FolderCannotOpenLine(Shown("t/closed"), strerror(EACCES))};

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(0));
}

// A listing that breaks off (a failing disk, a stale network share) says
// so after the lines of what it gave: strace makes the folder's second read
// fail, as the first has listed every entry.
TEST(Walk, ListingThatBreaksOffHasItsLine)
{
    if (ProgramFlavor().windows)
        GTEST_SKIP() << "strace stands between the program and Linux";
    if (access(STRACE_BINARY, X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    Sandbox sandbox;
    sandbox.FolderWithMiddleFile("t", 5);
    const std::vector<std::string> order = sandbox.ListingOrder("t");
    std::string expected;
    for (const std::string& name : order)
        expected += UprightLine(Shown("t/" + name));
    expected += FolderCannotOpenLine(Shown("t"), strerror(EIO));

    RunOptions options;
    options.args = {Shown("t")};
    options.wrapper = {STRACE_BINARY, "-qq", "-o", "/dev/null", "-e", "trace=getdents64",
                       "-e", "inject=getdents64:error=EIO:when=2"};
    RunResult run = sandbox.Run(options);
    // The leak checker of a sanitized build will not run under a tracer.
    if (run.status != 0 && run.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "the program cannot run under strace here: " << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Printed(run.out), expected + CountLine(0));
}

// A folder argument that cannot be listed says so, and the run, which did
// nothing, ends with status 1 after the count and the pause. An empty
// folder is no failure.
TEST(Walk, FolderArgumentThatCannotBeListedSaysSo)
{
    Sandbox sandbox;
    sandbox.WriteFile("file.jpg", ExifHeaderOnly(1));
    sandbox.MakeFolder("empty");
    const struct {
        const char* argument;
        int error;  // 0: listed
    } cases[] = {
        {"missing", ENOENT},
        {"missing/", ENOENT},
        // Windows says ERROR_DIRECTORY of a file listed as a folder, wine
        // ERROR_INVALID_NAME.
        {"file.jpg", ProgramFlavor().windows ? EINVAL : ENOTDIR},
        {"empty", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        RunOptions options;
        options.args = {Shown(c.argument)};
        options.prompt = false;
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, c.error == 0 ? 0 : 1);
        const std::string line = c.error == 0 ? "" : FolderCannotOpenLine(Shown(c.argument), strerror(c.error));
        EXPECT_EQ(Printed(run.out), line + CountLine(0) + PauseText);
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
