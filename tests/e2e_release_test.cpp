// The Windows release as it ships: the zip's entries and line ends, and the
// vellumark.exe and jpegtran.exe unpacked from it, run under wine where they
// lie (or from a copy of their folder where a test must change it): every
// Orientation value turned as Debian's jpegtran turns it, folders and a
// program folder with blanks, names in any script, and the message when
// jpegtran.exe is gone.
//
// RELEASE_ZIP names the zip and RELEASE_DIR the folder it was unpacked to
// (RELEASE_NAME inside it); tools/run-tests.sh windows sets both.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

// What the zip holds below its top folder RELEASE_NAME.
const std::vector<std::string> ReleaseFiles = {
    "BUILDINFO.txt",
    "README.txt",
    "jpegtran.exe",
    "licenses/Vellumark-LICENSE.txt",
    "licenses/libjpeg-turbo-LICENSE.txt",
    "licenses/libjpeg-turbo-README.ijg.txt",
    "licenses/libjpeg-turbo-SOURCE.txt",
    "licenses/libjpeg-turbo-debian-copyright.txt",
    "licenses/mingw-w64-runtime-copyright.txt",
    "vellumark.exe",
};

Bytes ReadWhole(const std::string& path)
{
    Bytes bytes;
    if (FILE* file = fopen(path.c_str(), "rb")) {
        for (int c; (c = getc(file)) != EOF;)
            bytes.push_back(static_cast<unsigned char>(c));
        (void)fclose(file);
    }
    return bytes;
}

std::string FromEnvironment(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

class Release : public testing::Test {
protected:
    void SetUp() override
    {
        if (FromEnvironment("RELEASE_ZIP").empty() || FromEnvironment("RELEASE_DIR").empty())
            GTEST_SKIP() << "RELEASE_ZIP and RELEASE_DIR are not set: tools/run-tests.sh windows sets them";
        top_ = FromEnvironment("RELEASE_DIR") + "/" + RELEASE_NAME;
        ASSERT_TRUE(std::filesystem::is_regular_file(top_ + "/vellumark.exe")) << top_ << " holds no vellumark.exe";
    }

    // The unpacked folder, or a copy of it at `folder` (under the sandbox's
    // root) without the files named in `leaveOut`.
    const std::string& Unpacked() const { return top_; }
    std::string CopyOfRelease(const Sandbox& sandbox, const std::string& folder,
                              const std::vector<std::string>& leaveOut = {}) const
    {
        const std::string copy = sandbox.Root() + "/" + folder;
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(copy).parent_path(), error);
        std::filesystem::copy(top_, copy, std::filesystem::copy_options::recursive, error);
        EXPECT_FALSE(error) << "can't copy " << top_ << " to " << copy << ": " << error.message();
        for (const std::string& name : leaveOut)
            EXPECT_TRUE(std::filesystem::remove(copy + "/" + name, error)) << name << ": " << error.message();
        return copy;
    }

private:
    std::string top_;
};

TEST_F(Release, ZipHoldsTheProgramsTheReadmeAndTheLicences)
{
    const std::string zip = FromEnvironment("RELEASE_ZIP");
    EXPECT_EQ(std::filesystem::path(zip).filename().string(), std::string(RELEASE_NAME) + ".zip");
    RunResult listed = RunHelper({UNZIP_BINARY, "-Z1", zip});
    ASSERT_EQ(listed.status, 0) << listed.err;

    // Every file exactly once, all in the top folder; folder entries only
    // for folders that hold them.
    std::vector<std::string> files, folders;
    size_t start = 0;
    for (size_t end; (end = listed.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string entry = listed.out.substr(start, end - start);
        if (!entry.empty())
            (entry.back() == '/' ? folders : files).push_back(entry);
    }
    std::vector<std::string> expected;
    for (const std::string& name : ReleaseFiles)
        expected.push_back(std::string(RELEASE_NAME) + "/" + name);
    std::sort(files.begin(), files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    for (const std::string& folder : folders) {
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                                [&folder](const std::string& file) { return file.compare(0, folder.size(), folder) == 0; }))
            << "a folder entry that holds no file of the release: " << folder;
    }
}

// Notepad on older Windows shows a file of bare line feeds as one line.
TEST_F(Release, TextFilesHaveWindowsLineEnds)
{
    for (const std::string& name : ReleaseFiles) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0)
            continue;
        SCOPED_TRACE(name);
        const Bytes bytes = ReadWhole(Unpacked() + "/" + name);
        ASSERT_FALSE(bytes.empty());
        size_t lines = 0;
        for (size_t i = 0; i < bytes.size(); i++) {
            if (bytes[i] == '\n') {
                ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "a line feed without a carriage return at " << i;
                lines++;
            } else if (bytes[i] == '\r') {
                ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "a carriage return alone at " << i;
            }
        }
        EXPECT_GT(lines, 0u);
    }
}

// Seven files turned in one walk and one left upright, each byte for byte what
// Debian's jpegtran makes of it with the Orientation value then set to 1.
TEST_F(Release, TurnsEveryValueAsDebiansJpegtranDoes)
{
    Sandbox sandbox;
    sandbox.MakeFolder("photos");
    std::map<std::string, Visit> visits;
    std::vector<Bytes> photos(9);
    for (int value = 1; value <= 8; value++) {
        const std::string name = "v" + std::to_string(value) + ".jpg";
        photos[value] = Photo(value, value % 2 == 0 ? LITTLE_ENDIAN_FIRST : BIG_ENDIAN_FIRST);
        sandbox.WriteFile("photos/" + name, photos[value]);
        visits[name] = {value == 1 ? UprightLine(Shown("photos/" + name)) : RotatedLine(Shown("photos/" + name), value)};
    }
    const std::string walked = InListingOrder(sandbox.ListingOrder("photos"), visits) + CountLine(7);

    RunOptions options;
    options.program = Unpacked() + "/vellumark.exe";
    options.args = {Shown("photos")};
    RunResult run = sandbox.Run(options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), walked);
    for (int value = 1; value <= 8; value++) {
        SCOPED_TRACE("Orientation " + std::to_string(value));
        const std::string path = "photos/v" + std::to_string(value) + ".jpg";
        const ExifPlace place = value % 2 == 0 ? LITTLE_ENDIAN_FIRST : BIG_ENDIAN_FIRST;
        const Bytes expected =
            value == 1 ? photos[1] : ReferenceRotation(sandbox, photos[value], value, OrientationByteOffset(place));
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(path), expected));
        EXPECT_EQ(ExiftoolOrientation(sandbox.Work() + "/" + path), "1");
    }
    EXPECT_EQ(sandbox.ListingOrder("photos").size(), 8u) << "no copy is left behind";
}

// Blanks in the folder walked and in the program's own folder, which the
// program finds from argv[0] and starts its jpegtran.exe from: by the full
// path, which wine hands over in quotes, and by a bare name typed in the
// program's folder, where jpegtran.exe is found beside the program's own file.
TEST_F(Release, FoldersWithBlanks)
{
    const struct {
        const char* name;
        std::string programFolder;  // under the sandbox's root; the unpacked folder when empty
        bool bareName;
    } cases[] = {
        {"the unpacked program on a folder with blanks", "", false},
        {"from a program folder with blanks, by its full path", "Program Files/Vellumark 1.0", false},
        {"from a program folder with blanks, by a bare name", "Program Files/Vellumark 1.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const std::string folder = c.programFolder.empty() ? Unpacked() : CopyOfRelease(sandbox, c.programFolder);
        sandbox.MakeFolder("My Pictures/Summer  2024");
        const Bytes photo = Photo(6, LITTLE_ENDIAN_THIRD);
        sandbox.WriteFile("My Pictures/Summer  2024/p.jpg", photo);

        RunOptions options;
        options.program = folder + "/vellumark.exe";
        std::string argument = Shown("My Pictures/Summer  2024");
        if (c.bareName) {
            options.argv0 = "vellumark";
            options.folder = folder;
            argument = Shown(sandbox.Work() + "/My Pictures/Summer  2024");
        }
        options.args = {argument};
        RunResult run = sandbox.Run(options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Printed(run.out), RotatedLine(argument + ProgramFlavor().separator + "p.jpg", 6) + CountLine(1));
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("My Pictures/Summer  2024/p.jpg"),
                              ReferenceRotation(sandbox, photo, 6, OrientationByteOffset(LITTLE_ENDIAN_THIRD))));
        EXPECT_EQ(ExiftoolOrientation(sandbox.Work() + "/My Pictures/Summer  2024/p.jpg"), "1");
    }
}

// Both programs in the zip carry the UTF-8 manifest, and speak UTF-8: a
// folder and a picture named outside any one ANSI code page are walked,
// turned and printed as written, and jpegtran.exe alone opens such a name.
TEST_F(Release, BothProgramsTakeNamesInAnyScript)
{
    EXPECT_TRUE(CarriesUtf8Manifest(Unpacked() + "/vellumark.exe"));
    EXPECT_TRUE(CarriesUtf8Manifest(Unpacked() + "/jpegtran.exe"));

    Sandbox sandbox;
    sandbox.MakeFolder("Фото");
    const Bytes photo = Photo(8, BIG_ENDIAN_FIRST);
    sandbox.WriteFile("Фото/東京 café.jpg", photo);
    RunOptions options;
    options.program = Unpacked() + "/vellumark.exe";
    options.args = {Shown("Фото")};
    RunResult run = sandbox.Run(options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), RotatedLine(Shown("Фото/東京 café.jpg"), 8) + CountLine(1));
    const Bytes turned = ReferenceRotation(sandbox, photo, 8, OrientationByteOffset(BIG_ENDIAN_FIRST));
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("Фото/東京 café.jpg"), turned));
    EXPECT_EQ(sandbox.ListingOrder("Фото"), std::vector<std::string>{"東京 café.jpg"});

    // The released jpegtran.exe on its own, by these names, writes what
    // Debian's jpegtran writes.
    sandbox.WriteFile("reference.jpg", turned);
    RunResult reference =
        RunHelper(JpegtranCommand(6, sandbox.Work() + "/reference-turned.jpg", sandbox.Work() + "/reference.jpg"));
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::vector<std::string> command = JpegtranCommand(6, Shown("Фото/Москва.jpg"), Shown("Фото/東京 café.jpg"));
    options.program = Unpacked() + "/jpegtran.exe";
    options.args.assign(command.begin() + 1, command.end());
    run = sandbox.Run(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("Фото/Москва.jpg"), sandbox.ReadFile("reference-turned.jpg")));
}

// A user who keeps vellumark.exe and loses jpegtran.exe is told where it was
// looked for; the pictures stay as they were.
TEST_F(Release, MissingJpegtranIsNamed)
{
    Sandbox sandbox;
    const std::string folder = CopyOfRelease(sandbox, "Vellumark", {"jpegtran.exe"});
    sandbox.MakeFolder("photos");
    const Bytes photo = Photo(8, BIG_ENDIAN_FIRST);
    sandbox.WriteFile("photos/p.jpg", photo);

    RunOptions options;
    options.program = folder + "/vellumark.exe";
    options.args = {Shown("photos")};
    RunResult run = sandbox.Run(options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out),
              ToolMissingLine(Shown("photos/p.jpg"), Shown(folder + "/jpegtran.exe")) + CountLine(0));
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("photos/p.jpg"), photo));
    EXPECT_EQ(sandbox.ListingOrder("photos"), std::vector<std::string>{"p.jpg"});
}

}  // namespace
}  // namespace e2e
