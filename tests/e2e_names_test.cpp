// Names in any script, end to end: pictures and folders named in Japanese,
// Cyrillic, with accents and outside the Basic Multilingual Plane are turned
// by the real jpegtran and printed as their UTF-8 bytes; a program folder so
// named still finds its jpegtran; the Windows executables carry the UTF-8
// manifest that makes this work there; and the Windows console shows UTF-8
// while the program runs and gets its own code page back however it ends.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

// The names below are the UTF-8 bytes this source is written in.
static_assert(sizeof("é") == 3, "the source is read as UTF-8");

// One picture of the walk: where it lies under the folder walked, its
// Orientation value and where its value byte is.
struct Picture {
    std::string path;
    int orientation;
    ExifPlace place;
};

// A folder "photos" with three pictures and a subfolder, all named outside
// ASCII: CJK letters, Cyrillic letters (folder and file), a Latin letter with
// an accent, and an emoji (a surrogate pair in UTF-16) with a blank.
const std::vector<Picture> ScriptPictures = {
    {"東京.jpg", 6, LITTLE_ENDIAN_FIRST},
    {"Фото/Москва.jpg", 8, BIG_ENDIAN_FIRST},
    {"café.jpg", 3, LITTLE_ENDIAN_THIRD},
    {"😀 smile.jpg", 5, BIG_ENDIAN_FIRST},
};

TEST(Scripts, AllFourTurnedAndPrintedAsWritten)
{
    Sandbox sandbox;
    sandbox.MakeFolder("photos/Фото");
    std::map<std::string, Visit> visits;
    std::vector<Bytes> photos;
    for (const Picture& picture : ScriptPictures) {
        photos.push_back(Photo(picture.orientation, picture.place));
        sandbox.WriteFile("photos/" + picture.path, photos.back());
        // The walk meets the subfolder's one picture where it meets the folder.
        const std::string entry = picture.path.substr(0, picture.path.find('/'));
        visits[entry] = {RotatedLine(Shown("photos/" + picture.path), picture.orientation)};
    }

    const std::vector<std::string> order = sandbox.ListingOrder("photos");
    RunResult run = sandbox.Run({Shown("photos")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(4));
    for (size_t i = 0; i < ScriptPictures.size(); i++) {
        const Picture& picture = ScriptPictures[i];
        SCOPED_TRACE(picture.path);
        const std::string path = "photos/" + picture.path;
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(path), ReferenceRotation(sandbox, photos[i], picture.orientation,
                                                                        OrientationByteOffset(picture.place))));
        EXPECT_EQ(ExiftoolOrientation(sandbox.Work() + "/" + path), "1");
    }
    // No copy is left under a ".r" name.
    const std::vector<std::string> top = {"café.jpg", "Фото", "東京.jpg", "😀 smile.jpg"};
    std::vector<std::string> listed = sandbox.ListingOrder("photos");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, top);
    EXPECT_EQ(sandbox.ListingOrder("photos/Фото"), std::vector<std::string>{"Москва.jpg"});
}

// The program's folder, found from the path it is started by, holds letters
// outside ASCII and a blank; jpegtran beside the program is found there,
// whether the program is started by its full path or by its bare name from
// within that folder.
TEST(Scripts, ProgramFolderOutsideAsciiFindsItsTool)
{
    const std::string programFolder = "Мои программы/Vellumark ü";
    const struct {
        const char* name;
        bool bareName;
    } cases[] = {
        {"by its full path", false},
        {"by a bare name, in its folder", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        // Started by a bare name, the program looks beside its own file,
        // which must then be the one in bin/, beside its tool.
        sandbox.CopyProgram();
        sandbox.MakeFolder(programFolder);
        sandbox.MakeLink(sandbox.Bin() + "/" + ProgramFlavor().programFileName,
                         programFolder + "/" + ProgramFlavor().programFileName);
        sandbox.MakeLink(sandbox.ToolPath(), programFolder + "/" + ProgramFlavor().toolFileName);
        sandbox.MakeFolder("Фото");
        const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
        sandbox.WriteFile("Фото/東京.jpg", photo);

        RunOptions options;
        options.program = sandbox.Work() + "/" + programFolder + "/" + ProgramFlavor().programFileName;
        std::string argument = Shown("Фото");
        if (c.bareName) {
            options.argv0 = "vellumark";
            options.folder = sandbox.Work() + "/" + programFolder;
            argument = Shown(sandbox.Work() + "/Фото");
        }
        options.args = {argument};
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Printed(run.out), RotatedLine(argument + ProgramFlavor().separator + "東京.jpg", 6) + CountLine(1));
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("Фото/東京.jpg"),
                              ReferenceRotation(sandbox, photo, 6, OrientationByteOffset(LITTLE_ENDIAN_FIRST))));
        EXPECT_EQ(sandbox.ListingOrder("Фото"), std::vector<std::string>{"東京.jpg"});
    }
}

// jpegtran on its own opens and writes names outside ASCII: on Windows only
// with the manifest, without which it receives '?' for each such letter.
TEST(Scripts, JpegtranTakesNamesOutsideAscii)
{
    Sandbox sandbox;
    const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("東京.jpg", photo);
    sandbox.WriteFile("reference.jpg", photo);
    RunResult reference =
        RunHelper(JpegtranCommand(6, sandbox.Work() + "/turned.jpg", sandbox.Work() + "/reference.jpg"));
    ASSERT_EQ(reference.status, 0) << reference.err;

    RunOptions options;
    options.program = sandbox.ToolPath();
    std::vector<std::string> command = JpegtranCommand(6, Shown("東京 turned.jpg"), Shown("東京.jpg"));
    options.args.assign(command.begin() + 1, command.end());
    RunResult run = sandbox.Run(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("東京 turned.jpg"), sandbox.ReadFile("turned.jpg")));
}

TEST(Scripts, BothWindowsProgramsCarryTheUtf8Manifest)
{
    if (!ProgramFlavor().windows)
        GTEST_SKIP() << "a manifest is for Windows executables";
    EXPECT_TRUE(CarriesUtf8Manifest(VELLUMARK_BINARY));
#ifdef WINDOWS_JPEGTRAN_BINARY
    EXPECT_TRUE(CarriesUtf8Manifest(WINDOWS_JPEGTRAN_BINARY));
#endif
}

// --- The Windows console ---------------------------------------------------

// The fake tool's log, as far as it is written; empty before its first line.
std::string ToolLog(const Sandbox& sandbox)
{
    std::string text;
    if (FILE* log = fopen((sandbox.Root() + "/tool.log").c_str(), "rb")) {
        for (int c; (c = getc(log)) != EOF;)
            text += static_cast<char>(c);
        (void)fclose(log);
    }
    return text;
}

// The console code pages the fake tool's log holds: "console N" for each run
// of the tool (as it runs, inside the program), "after N" from the starter
// once the program has ended.
std::vector<std::string> LoggedCodePages(const Sandbox& sandbox)
{
    std::vector<std::string> pages;
    std::string line;
    for (char c : ToolLog(sandbox)) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.compare(0, 8, "console ") == 0 || line.compare(0, 6, "after ") == 0)
            pages.push_back(line);
        line.clear();
    }
    return pages;
}

// Whether the fake tool has written its whole record: the program has then
// reached the tool's run. False when the hang guard's time runs out first.
bool WaitForToolRecord(const Sandbox& sandbox)
{
    for (int tries = 0; tries < 6000; tries++) {
        if (ToolLog(sandbox).find("\nend\n") != std::string::npos)
            return true;
        SleepMilliseconds(20);
    }
    return false;
}

// The program is started in a console whose output code page is 850 (a
// Western European OEM one). While it runs, the console is UTF-8, as the tool
// sees it; once it has ended, the console has 850 again: after a plain end,
// after the key wait, and when Ctrl+C ends the program while the tool runs.
// Standard output goes to a file, where the names are their UTF-8 bytes.
TEST(Console, UsesUtf8ForTheRunAndIsGivenBackItsCodePage)
{
    if (!ProgramFlavor().windows)
        GTEST_SKIP() << "a terminal has no code page of the program's; the console's is Windows' own";
    const struct {
        const char* name;
        bool prompt;      // PROMPT set: no key wait
        std::string mode; // FAKE_TOOL_MODE
        char key;         // typed on the console once the tool runs; 0 for none
        bool turned;      // whether the run ends normally with the picture turned
    } cases[] = {
        {"a run that ends", true, "copy", 0, true},
        {"a key ends the wait", false, "copy", 'k', true},
        {"Ctrl+C while the tool runs", true, "wait", '\x03', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.UseFakeTool();
        sandbox.MakeFolder("Фото");
        sandbox.WriteFile("Фото/東京.jpg", ExifHeaderOnly(6));

        RunOptions options;
        options.args = {Shown("Фото")};
        options.prompt = c.prompt;
        options.toolMode = c.mode;
        options.env = {"FAKE_TOOL_CONSOLE=850"};
        // Through the fake tool's starter, which sets the console's code page
        // first and reads it once the program has ended.
        options.argv0 = Shown(sandbox.Bin() + "/" + ProgramFlavor().programFileName);
        TerminalRun terminal(sandbox, options, "out.txt");
        ASSERT_TRUE(terminal.Started());
        if (c.key != 0) {
            ASSERT_TRUE(WaitForToolRecord(sandbox)) << "the tool never ran";
            terminal.Type(c.key);
        }
        bool restored = false;
        const int status = terminal.Finish(&restored);

        EXPECT_EQ(LoggedCodePages(sandbox), (std::vector<std::string>{"console 65001", "after 850"}));
        if (c.turned) {
            EXPECT_EQ(status, 0);
            const Bytes out = sandbox.ReadFile("out.txt");
            EXPECT_EQ(Printed(std::string(out.begin(), out.end())),
                      RotatedLine(Shown("Фото/東京.jpg"), 6) + CountLine(1) + (c.prompt ? "" : PauseText));
        } else {
            EXPECT_TRUE(SameBytes(sandbox.ReadFile("Фото/東京.jpg"), ExifHeaderOnly(6)));
        }
    }
}

}  // namespace
}  // namespace e2e
