// The Windows command-line quoting, checked by its exact text in both builds,
// and RunTool starting this very program as a child that records the
// arguments it received: on Windows that is the C runtime's own splitting of
// the built line, natively it is posix_spawn's argument vector.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/command_line.h"
#include "../platform/platform.h"

namespace {

const char* SelfPath;  // this program, as ctest started it

// Child modes, taken before GoogleTest sees the command line:
//   --record-arguments FILE ARG...  writes every argument after the program
//                                   name, each with a NUL byte, to FILE
//   --exit-with N                   ends with status N
// The mode word is looked for anywhere, so that a line split wrongly still
// gives a child that records (and shows the fault) rather than one that runs
// every test again.
const char RecordArguments[] = "--record-arguments";
const char ExitWith[] = "--exit-with";

int RunChild(int argc, char** argv, int mode)
{
    if (mode + 1 >= argc)
        return 100;
    if (strcmp(argv[mode], ExitWith) == 0)
        return atoi(argv[mode + 1]);
    FILE* record = fopen(argv[mode + 1], "wb");
    if (record == nullptr)
        return 101;
    for (int i = 1; i < argc; i++)
        (void)fwrite(argv[i], 1, strlen(argv[i]) + 1, record);
    return fclose(record) == 0 ? 0 : 102;
}

std::vector<std::string> ReadRecord(const std::string& path)
{
    std::vector<std::string> arguments;
    FILE* record = fopen(path.c_str(), "rb");
    if (record == nullptr)
        return arguments;
    std::string argument;
    int c;
    while ((c = getc(record)) != EOF) {
        if (c == '\0') {
            arguments.push_back(argument);
            argument.clear();
        } else {
            argument += static_cast<char>(c);
        }
    }
    (void)fclose(record);
    return arguments;
}

struct QuoteCase {
    const char* name;
    const char* argument;
    const char* quoted;
};

// Backslashes are literal except in a run that ends at a quote; only there
// (and before the closing quote) are they doubled.
const QuoteCase QuoteCases[] = {
    {"plain", "photo.jpg", "photo.jpg"},
    {"leading dash", "-rotate", "-rotate"},
    {"lone dash", "-", "-"},
    {"empty", "", "\"\""},
    {"blank", "my photo.jpg", "\"my photo.jpg\""},
    {"only a blank", " ", "\" \""},
    {"tab", "a\tb", "\"a\tb\""},
    {"line feed", "a\nb", "\"a\nb\""},
    {"vertical tab", "a\vb", "\"a\vb\""},
    {"inner quote", "say \"cheese\"", "\"say \\\"cheese\\\"\""},
    {"only a quote", "\"", "\"\\\"\""},
    {"trailing backslash, no blank", "C:\\photos\\", "C:\\photos\\"},
    {"trailing backslash and blank", "C:\\my photos\\", "\"C:\\my photos\\\\\""},
    {"two trailing backslashes and blank", "a b\\\\", "\"a b\\\\\\\\\""},
    {"backslash before quote", "a\\\"b", "\"a\\\\\\\"b\""},
    {"two backslashes before quote", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
    {"inner backslashes and blank", "C:\\my photos\\a.jpg", "\"C:\\my photos\\a.jpg\""},
    {"only backslashes", "\\\\\\", "\\\\\\"},
    {"UNC path", "\\\\server\\share\\a.jpg", "\\\\server\\share\\a.jpg"},
    {"UNC path with blank", "\\\\server\\my share\\", "\"\\\\server\\my share\\\\\""},
    {"dash path with blank", ".\\-my photo.jpg", "\".\\-my photo.jpg\""},
    {"ANSI letter", "caf\xe9.jpg", "caf\xe9.jpg"},
};

TEST(QuoteArgument, GivesTheExpectedText)
{
    for (const QuoteCase& c : QuoteCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
    }
}

struct LineCase {
    const char* name;
    const char* program;
    std::vector<const char*> args;  // without the terminating null
    const char* line;
};

// The program name is split without backslash escapes, so it is only quoted.
const LineCase LineCases[] = {
    {"program alone", "jpegtran.exe", {}, "jpegtran.exe"},
    {"empty program", "", {}, "\"\""},
    {"program with blank", "C:\\My Tools\\jpegtran.exe", {"-flip", "horizontal"},
     "\"C:\\My Tools\\jpegtran.exe\" -flip horizontal"},
    {"program with tab", "a\tb.exe", {}, "\"a\tb.exe\""},
    {"program backslashes kept single", "C:\\My Tools\\", {}, "\"C:\\My Tools\\\""},
    {"each argument on its own", "t.exe", {"", "a b", "c"}, "t.exe \"\" \"a b\" c"},
    {"the tool's arguments", "C:\\PROGRA~1\\JPEGTR~1.EXE",
     {"-rotate", "90", "-copy", "all", "-outfile", "C:\\my photos\\a.jpg.r", "C:\\my photos\\a.jpg"},
     "C:\\PROGRA~1\\JPEGTR~1.EXE -rotate 90 -copy all -outfile \"C:\\my photos\\a.jpg.r\" "
     "\"C:\\my photos\\a.jpg\""},
};

TEST(BuildCommandLine, GivesTheExpectedText)
{
    for (const LineCase& c : LineCases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> args = c.args;
        args.push_back(nullptr);
        EXPECT_EQ(BuildCommandLine(c.program, args.data()), c.line);
    }
}

// Runs `toolPath` in record mode with every argument of the quoting table
// and checks that the child received each of them whole.
void ExpectRoundTrip(const std::string& toolPath, const std::string& recordPath)
{
    (void)remove(recordPath.c_str());
    std::vector<const char*> args = {RecordArguments, recordPath.c_str()};
    for (const QuoteCase& c : QuoteCases)
        args.push_back(c.argument);
    std::vector<std::string> expected(args.begin(), args.end());
    args.push_back(nullptr);
    EXPECT_EQ(RunTool(toolPath.c_str(), args.data()), 0);
    std::vector<std::string> received = ReadRecord(recordPath);
    (void)remove(recordPath.c_str());

    ASSERT_EQ(received.size(), expected.size());
    for (size_t i = 0; i < received.size(); i++) {
        SCOPED_TRACE(i < 2 ? "mode and record file" : QuoteCases[i - 2].name);
        EXPECT_EQ(received[i], expected[i]);
    }
}

TEST(RunTool, HandsEveryArgumentOverWhole)
{
    // Started as the tool is: by its short path where Windows has one.
    ExpectRoundTrip(ShortPathOf(SelfPath), testing::TempDir() + "platform_test_whole.args");
}

// By its long path, as when the volume has no short names: on Windows the
// blank puts the program name in quotes, and a name split wrongly would shift
// every argument by one.
TEST(RunTool, StartsAProgramWhosePathHoldsABlank)
{
    namespace fs = std::filesystem;
    fs::path folder = fs::path(testing::TempDir()) / "platform test blank";
    std::error_code error;
    fs::remove_all(folder, error);
    ASSERT_TRUE(fs::create_directories(folder, error)) << error.message();
    fs::path program = folder / fs::path(SelfPath).filename();
    ASSERT_TRUE(fs::copy_file(SelfPath, program, error)) << error.message();
    ExpectRoundTrip(program.string(), (folder / "record.args").string());
    fs::remove_all(folder, error);
}

TEST(RunTool, ReturnsTheExitStatus)
{
    for (const char* status : {"0", "1", "3", "255"}) {
        SCOPED_TRACE(status);
        const char* args[] = {ExitWith, status, nullptr};
        EXPECT_EQ(RunTool(SelfPath, args), atoi(status));
    }
}

TEST(RunTool, TellsAToolThatCannotStart)
{
    const std::string missing = testing::TempDir() + "platform_test_no_such_tool.exe";
    const std::string tooLong = testing::TempDir() + std::string(MaxPathLength, 'a') + ".exe";
    const std::string folder = testing::TempDir();
    struct {
        const char* name;
        const char* toolPath;
    } cases[] = {
        {"missing", missing.c_str()},
        {"too long", tooLong.c_str()},
        {"a folder", folder.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* args[] = {ExitWith, "0", nullptr};
        EXPECT_EQ(RunTool(c.toolPath, args), TOOL_COULD_NOT_START);
    }
}

TEST(ShortPathOf, KeepsAPathWithoutAShortForm)
{
    const std::string missing = testing::TempDir() + "platform test no such file.exe";
    const std::string tooLong = std::string(MaxPathLength + 1, 'a');
    EXPECT_EQ(ShortPathOf(missing.c_str()), missing);
    EXPECT_EQ(ShortPathOf(tooLong.c_str()), tooLong);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], RecordArguments) == 0 || strcmp(argv[i], ExitWith) == 0)
            return RunChild(argc, argv, i);
    }
    SelfPath = argv[0];
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
