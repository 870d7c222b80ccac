// A hostile folder on both systems, and under wine the Windows program: a
// jpegtran planted in the current folder of a program found through PATH
// never runs; links back into the walk are not followed; names that are
// devices on Windows, or that the ANSI code page can only give with a
// stand-in, are never opened there and are plain names on Linux. Each case
// with the real jpegtran.
#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

// What the C runtime says for the names the Windows program refuses to open.
const char RefusedReason[] = "Invalid argument";

// The program is found by its bare name through PATH, which names its folder
// alone, and started in a folder that holds a planted jpegtran (the recording
// fake): the real one beside the program's own file turns the picture.
TEST(HostileFolder, ToolInTheCurrentFolderNeverRunsForAProgramFoundThroughPath)
{
    Sandbox sandbox;
    sandbox.CopyProgram();
    sandbox.MakeLink(FAKE_TOOL_BINARY, ProgramFlavor().toolFileName);
    sandbox.MakeFolder("t");
    const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("t/p.jpg", photo);

    RunOptions options;
    options.args = {Shown("t")};
    options.argv0 = "vellumark";
    options.foundThroughPath = true;
    RunResult run = sandbox.Run(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), 6) + CountLine(1));
    EXPECT_EQ(sandbox.ToolRuns().size(), 0u) << "the planted jpegtran ran";
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"),
                          ReferenceRotation(sandbox, photo, 6, OrientationByteOffset(LITTLE_ENDIAN_FIRST))));
}

// Links that lead back to a folder the walk is in: each folder is entered
// once, on Windows too, where a folder is known by its volume serial number
// and file index (wine shows a Linux link as the folder it names).
TEST(HostileFolder, LinksBackIntoTheWalkAreNotFollowed)
{
    Sandbox sandbox;
    sandbox.MakeFolder("t/s");
    const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("t/p.jpg", photo);
    sandbox.WriteFile("t/s/q.jpg", photo);
    sandbox.MakeLink(".", "t/again");
    sandbox.MakeLink("..", "t/s/up");
    const std::vector<std::string> order = sandbox.ListingOrder("t");

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Printed(run.out), InListingOrder(order,
                                               {{"p.jpg", {RotatedLine(Shown("t/p.jpg"), 6)}},
                                                {"s", {RotatedLine(Shown("t/s/q.jpg"), 6)}}})
                                    + CountLine(2));
}

// Each name in a folder of its own, beside an upright u.jpg: on Windows a
// device's name gets the can't-open line, and the file is left as it is; on
// Linux it is a name like any other.
TEST(HostileNames, DeviceNamesAreNeverOpenedOnWindows)
{
    const struct {
        const char* name;
        bool device;
    } cases[] = {
        {"AUX.jpg", true},    {"com1.JPG", true},      {"Nul .jpg", true},      {"lpt9.tar.jpg", true},
        {"CON.Jpg", true},    {"prn.jpg", true},       {"auxiliary.jpg", false}, {"COM0.jpg", false},
        {"COM10.jpg", false}, {"my aux.jpg", false},
    };
    Sandbox sandbox;
    const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
    const Bytes turned = ReferenceRotation(sandbox, photo, 6, OrientationByteOffset(LITTLE_ENDIAN_FIRST));
    std::map<std::string, Visit> folders;
    int rotated = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const std::string folder = "t/d" + std::to_string(i);
        const std::string path = folder + "/" + cases[i].name;
        sandbox.MakeFolder(folder);
        sandbox.WriteFile(path, photo);
        sandbox.WriteFile(folder + "/u.jpg", ExifHeaderOnly(1));
        const bool refused = cases[i].device && ProgramFlavor().windows;
        rotated += refused ? 0 : 1;
        folders["d" + std::to_string(i)] = {InListingOrder(
            sandbox.ListingOrder(folder),
            {{cases[i].name,
              {refused ? CannotOpenLine(Shown(path), RefusedReason) : RotatedLine(Shown(path), 6)}},
             {"u.jpg", {UprightLine(Shown(folder + "/u.jpg"))}}})};
    }

    const std::vector<std::string> order = sandbox.ListingOrder("t");
    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Printed(run.out), InListingOrder(order, folders) + CountLine(rotated));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        SCOPED_TRACE(cases[i].name);
        const bool refused = cases[i].device && ProgramFlavor().windows;
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/d" + std::to_string(i) + "/" + cases[i].name),
                              refused ? photo : turned));
    }
}

// Names that an ANSI code page could give only with a stand-in: a Cyrillic
// one (as "????.jpg") and one with fullwidth backslashes (best fit: real
// ones, which would lead out of the folder to victim.jpg beside it). The
// Windows program runs in the UTF-8 code page its manifest asks for, so it
// lists each as it is written and turns it where it lies, as on Linux; the
// picture outside the tree is never reached. (On a Windows too old for the
// manifest, a listed name holding a stand-in is refused before it is opened.)
TEST(HostileNames, NamesOutsideAnyCodePageStayTheirOwn)
{
    const std::string fullwidthBackslash = "\xEF\xBC\xBC";  // U+FF3C
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"Cyrillic", "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.jpg"},
        {"fullwidth backslashes",
         "x" + fullwidthBackslash + ".." + fullwidthBackslash + ".." + fullwidthBackslash + "victim.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.MakeFolder("t");
        const Bytes photo = Photo(6, LITTLE_ENDIAN_FIRST);
        sandbox.WriteFile("t/" + c.file, photo);
        sandbox.WriteFile("victim.jpg", photo);

        RunOptions options;
        options.args = {Shown("t")};
        options.env = {"LANG=C.UTF-8"};  // wine reads the Linux names as UTF-8
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, 0) << run.err;
        const Bytes turned = ReferenceRotation(sandbox, photo, 6, OrientationByteOffset(LITTLE_ENDIAN_FIRST));
        EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/" + c.file), 6) + CountLine(1));
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/" + c.file), turned));
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("victim.jpg"), photo)) << "a picture outside the tree was turned";
    }
}

}  // namespace
}  // namespace e2e
