// Where the program lives, found from the path it was started by, on real
// folders: blanks in folder names, words after the path, a name typed without
// its extension, relative paths and multibyte names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "../driver/driver.h"
#include "../platform/platform.h"
#include "../rotation/rotate.h"
#include "jpeg_builder.h"

namespace {

namespace fs = std::filesystem;

// Each case gets a folder of its own, which is also the current folder while
// it runs. In texts and expectations "<root>" stands for that folder and '/'
// for the system's separator.
struct FolderCase {
    const char* name;
    std::vector<const char*> files;    // under <root>, created empty with their parent folders
    std::vector<const char*> folders;  // under <root>, created with their parents
    const char* text;                  // what FindProgramFolder is given
    const char* expected;              // ProgramFolder afterwards
};

std::string Localise(const std::string& pattern, const std::string& root)
{
    std::string text;
    for (char c : pattern)
        text += c == '/' ? PathSeparator : c;
    const std::string placeholder = "<root>";
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + root.size()))
        text.replace(at, placeholder.size(), root);
    return text;
}

class FindProgramFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.Path().empty());
        std::error_code error;
        saved_ = fs::current_path(error);
        ASSERT_FALSE(error);
    }

    // Back to where the test program started before the folder goes.
    void TearDown() override
    {
        std::error_code error;
        fs::current_path(saved_, error);
        EXPECT_FALSE(error);
    }

    void Run(const std::vector<FolderCase>& cases)
    {
        int number = 0;
        for (const FolderCase& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string root = dir_.Join("case" + std::to_string(number++));
            std::error_code error;
            ASSERT_TRUE(fs::create_directory(fs::u8path(root), error)) << error.message();
            for (const char* folder : c.folders) {
                fs::create_directories(fs::u8path(Localise(std::string("<root>/") + folder, root)), error);
                ASSERT_FALSE(error) << folder;
            }
            for (const char* file : c.files) {
                const fs::path path = fs::u8path(Localise(std::string("<root>/") + file, root));
                fs::create_directories(path.parent_path(), error);
                ASSERT_FALSE(error) << file;
                ASSERT_TRUE(WriteBytes(path.u8string(), Bytes())) << file;
            }
            fs::current_path(fs::u8path(root), error);
            ASSERT_FALSE(error);

            ProgramFolder = "stale/";  // whatever was there before must go
            FindProgramFolder(Localise(c.text, root).c_str());
            EXPECT_EQ(ProgramFolder, Localise(c.expected, root)) << "text: \"" << Localise(c.text, root) << "\"";
        }
    }

    ScopedTempDir dir_;
    fs::path saved_;
};

TEST_F(FindProgramFolderTest, FullPaths)
{
    Run({
        {"an existing file", {"tools/vm"}, {}, "<root>/tools/vm", "<root>/tools/"},
        {"a blank in a folder name", {"My Tools/vm"}, {}, "<root>/My Tools/vm", "<root>/My Tools/"},
        {"a run of blanks in a folder name", {"My   Tools/vm"}, {}, "<root>/My   Tools/vm", "<root>/My   Tools/"},
        // Typed without the extension: the whole text, then "<root>/My";
        // neither exists.
        {"name without its extension", {"My Tools/vm.exe"}, {}, "<root>/My Tools/vm", ""},
        {"a shorter candidate that is a file is kept", {"My Tools/vm.exe", "My"}, {}, "<root>/My Tools/vm",
         "<root>/"},
        // "<root>/x y/My" is a folder: "<root>/x", a file, is never tried.
        {"a shorter candidate that is a folder ends the search", {"x"}, {"x y/My"}, "<root>/x y/My Tools/vm", ""},
        {"the longest candidate that exists wins", {"a/vm", "a/vm x/vm"}, {}, "<root>/a/vm x/vm", "<root>/a/vm x/"},
        {"a file named like the text's first word", {"a/vm"}, {"a/vm x"}, "<root>/a/vm x/vm", "<root>/a/"},
        {"the text names a folder", {}, {"path"}, "<root>/path", ""},
        {"words after a folder", {}, {"path"}, "<root>/path extra", ""},
        {"nothing of the text exists", {}, {}, "<root>/none/vm x y", ""},
    });
}

TEST_F(FindProgramFolderTest, WordsAndBlanksAfterThePath)
{
    Run({
        {"words after the path", {"path/vm"}, {}, "<root>/path/vm extra words", "<root>/path/"},
        {"runs of blanks and tabs between the words", {"path/vm"}, {}, "<root>/path/vm \t  -x\t\t words",
         "<root>/path/"},
        {"blanks and a tab after the path", {"path/vm"}, {}, "<root>/path/vm  \t ", "<root>/path/"},
        {"a tab alone between the words", {"path/vm"}, {}, "<root>/path/vm\textra", "<root>/path/"},
        {"blanks in the folder and words after the path", {"My Tools/vm"}, {}, "<root>/My Tools/vm -x y",
         "<root>/My Tools/"},
    });
}

// A cut lands on the first blank of its run, so no candidate ends in a blank:
// "<root>/path/vm " (a folder, which would end the search) is never tried.
// Only where a name may end in a blank; Windows drops it.
TEST_F(FindProgramFolderTest, RunOfBlanksIsCutAtItsFirstBlank)
{
    std::error_code error;
    const std::string probe = dir_.Join("probe ");
    ASSERT_TRUE(fs::create_directory(probe, error)) << error.message();
    bool kept = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.Path(), error))
        kept = kept || entry.path().filename().string() == "probe ";
    if (!kept)
        GTEST_SKIP() << "this file system drops a trailing blank from names";

    Run({
        {"two blanks before the words", {"path/vm"}, {"path/vm "}, "<root>/path/vm  extra", "<root>/path/"},
        {"blank and tab before the words", {"path/vm"}, {"path/vm "}, "<root>/path/vm \textra", "<root>/path/"},
    });
}

TEST_F(FindProgramFolderTest, RelativePathsAndLeadingBlanks)
{
    Run({
        {"a bare name in the current folder", {"vm"}, {}, "vm", ""},
        {"a relative path with a folder", {"bin/vm"}, {}, "bin/vm", "bin/"},
        {"a relative path with a blank and words after it", {"my bin/vm"}, {}, "my bin/vm extra", "my bin/"},
        {"a leading blank belongs to the path", {" x/vm"}, {}, " x/vm", " x/"},
        {"a leading blank before a folder with a blank", {" My Tools/vm"}, {}, " My Tools/vm x", " My Tools/"},
        // Read as a relative path under a folder named " ", which does not
        // exist; the leading blank is never cut away.
        {"a leading blank before a full path", {"path/vm"}, {}, " <root>/path/vm", ""},
        {"an empty text", {}, {}, "", ""},
        {"only blanks", {}, {}, "   ", ""},
    });
}

// The step back goes by whole characters; multibyte characters right before
// and after each blank must neither hide the blank nor be split by the cut.
// The names are UTF-8, made as such (u8path); the program's calls read them
// so where its names are UTF-8: on POSIX, and on Windows with the manifest
// (driver_test.exe carries the program's); elsewhere the test is skipped.
TEST_F(FindProgramFolderTest, MultibyteNames)
{
    std::error_code error;
    const std::string probe = dir_.Join("\xC3\x9C\xE5\x86\x99\xF0\x9F\x99\x82");  // Ü写🙂
    if (!fs::create_directory(fs::u8path(probe), error))
        GTEST_SKIP() << "8-bit names are not UTF-8 here: " << error.message();
    if (EntryKindOf(probe.c_str()) != ENTRY_FOLDER)
        GTEST_SKIP() << "8-bit names are not UTF-8 here";

    Run({
        {"accented folder with a blank, accented word after", {"Fotos \xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9/vm"}, {},
         "<root>/Fotos \xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9/vm \xC3\xB1" "and\xC3\xBA",
         "<root>/Fotos \xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9/"},
        // 写真 工具/vm写, then 🙂 and é as words.
        {"three- and four-byte characters around the blanks",
         {"\xE5\x86\x99\xE7\x9C\x9F \xE5\xB7\xA5\xE5\x85\xB7/vm\xE5\x86\x99"}, {},
         "<root>/\xE5\x86\x99\xE7\x9C\x9F \xE5\xB7\xA5\xE5\x85\xB7/vm\xE5\x86\x99 \xF0\x9F\x99\x82 \xC3\xA9",
         "<root>/\xE5\x86\x99\xE7\x9C\x9F \xE5\xB7\xA5\xE5\x85\xB7/"},
        // é/ü exists; the text adds " é ü".
        {"two-byte characters on both sides of every blank", {"\xC3\xA9/\xC3\xBC"}, {},
         "<root>/\xC3\xA9/\xC3\xBC \xC3\xA9 \xC3\xBC", "<root>/\xC3\xA9/"},
    });
}

}  // namespace
