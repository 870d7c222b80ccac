// The Windows command-line quoting, checked by its exact text in both builds,
// and RunTool starting this very program as a child that records the
// arguments it received: on Windows that is the C runtime's own splitting of
// the built line, natively it is posix_spawn's argument vector. The same
// child shows what the tool's standard input and output are, on files and
// on pipes.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/command_line.h"
#include "../platform/platform.h"
#include "jpeg_builder.h"

namespace {

const char* SelfPath;  // this program, as ctest started it
// More than either system takes in one path: PATH_MAX (4096) bytes on Linux,
// MAX_PATH (260) units on Windows, terminator included.
const size_t LongerThanAnyPath = 4096;

// Child modes, taken before GoogleTest sees the command line:
//   --record-arguments FILE ARG...  writes every argument after the program
//                                   name, each with a NUL byte, to FILE
//   --exit-with N                   ends with status N
//   --copy-input N                  copies standard input to standard
//                                   output, says so on standard error and
//                                   ends with status N
//   --read-nothing N                writes a little and ends with status N
//                                   without reading its input
// The mode word is looked for anywhere, so that a line split wrongly still
// gives a child that records (and shows the fault) rather than one that runs
// every test again.
const char RecordArguments[] = "--record-arguments";
const char ExitWith[] = "--exit-with";
const char CopyInput[] = "--copy-input";
const char ReadNothing[] = "--read-nothing";

int RunChild(int argc, char** argv, int mode)
{
    if (mode + 1 >= argc)
        return 100;
    if (strcmp(argv[mode], ExitWith) == 0)
        return atoi(argv[mode + 1]);
    if (strcmp(argv[mode], CopyInput) == 0 || strcmp(argv[mode], ReadNothing) == 0) {
#ifdef _WIN32
        (void)_setmode(_fileno(stdin), _O_BINARY);
        (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
        if (strcmp(argv[mode], ReadNothing) == 0) {
            fputs("nothing read", stdout);
            return atoi(argv[mode + 1]);
        }
        fputs("the child speaks\n", stderr);
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0) {
            if (fwrite(buffer, 1, got, stdout) != got)
                return 103;
        }
        return fflush(stdout) == 0 && ferror(stdin) == 0 ? atoi(argv[mode + 1]) : 104;
    }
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
    {"the tool's arguments", "C:\\PROGRA~1\\JPEGTR~1.EXE", {"-rotate", "90", "-copy", "all"},
     "C:\\PROGRA~1\\JPEGTR~1.EXE -rotate 90 -copy all"},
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

// A file of `bytes` at `path`, written with the C library.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(fclose(file), 0);
}

std::string ReadBytes(const std::string& path)
{
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    int c;
    while ((c = getc(file)) != EOF)
        bytes += static_cast<char>(c);
    (void)fclose(file);
    return bytes;
}

// Bytes of every value, a pipe's buffer many times over.
std::string ManyBytes(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; i++)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// RunTool as the program calls it: on an input opened with OpenInputFile
// (a small file of its own at `stem`.in) and a copy made by CreateCopyFile
// (`stem`.out); the copy's bytes go to `made`.
int RunToolOnFiles(const char* toolPath, const char* const* args, const std::string& stem,
                   const std::string& inputBytes, std::string* made)
{
    const std::string inputPath = stem + ".in", copyPath = stem + ".out";
    WriteBytes(inputPath, inputBytes);
    (void)remove(copyPath.c_str());
    HeldFile* input = OpenInputFile(inputPath.c_str());
    HeldFile* copy = CreateCopyFile(copyPath.c_str());
    EXPECT_NE(input, nullptr);
    EXPECT_NE(copy, nullptr);
    int status = -100;
    if (input != nullptr && copy != nullptr)
        status = RunTool(toolPath, args, input, copy);
    if (input != nullptr) {
        EXPECT_EQ(CloseHeldFile(input), 0);
    }
    if (copy != nullptr) {
        EXPECT_EQ(CloseHeldFile(copy), 0);
    }
    if (made != nullptr)
        *made = ReadBytes(copyPath);
    (void)remove(inputPath.c_str());
    (void)remove(copyPath.c_str());
    return status;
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
    EXPECT_EQ(RunToolOnFiles(toolPath.c_str(), args.data(), recordPath, "", nullptr), 0);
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
    ScopedTempDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    ExpectRoundTrip(ShortPathOf(SelfPath), scratch.Join("whole.args"));
}

// By its long path, as when the volume has no short names: on Windows the
// blank puts the program name in quotes, and a name split wrongly would shift
// every argument by one.
TEST(RunTool, StartsAProgramWhosePathHoldsABlank)
{
    namespace fs = std::filesystem;
    ScopedTempDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    fs::path folder = fs::path(scratch.Path()) / "platform test blank";
    std::error_code error;
    ASSERT_TRUE(fs::create_directories(folder, error)) << error.message();
    fs::path program = folder / fs::path(SelfPath).filename();
    ASSERT_TRUE(fs::copy_file(SelfPath, program, error)) << error.message();
    ExpectRoundTrip(program.string(), (folder / "record.args").string());
}

TEST(RunTool, ReturnsTheExitStatus)
{
    ScopedTempDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    for (const char* status : {"0", "1", "3", "255"}) {
        SCOPED_TRACE(status);
        const char* args[] = {ExitWith, status, nullptr};
        EXPECT_EQ(RunToolOnFiles(SelfPath, args, scratch.Join("status"), "", nullptr),
                  atoi(status));
        std::string made;
        EXPECT_EQ(RunToolOnBytes(SelfPath, args, nullptr, 0, &made), atoi(status));
    }
}

// The input and the copy are the tool's standard input and output, byte for
// byte (no text-mode translation of line ends or ^Z on Windows).
TEST(RunTool, HandsTheToolTheInputAndTheCopy)
{
    const std::string bytes = ManyBytes(300000);
    const char* args[] = {CopyInput, "0", nullptr};
    std::string made;
    ScopedTempDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    EXPECT_EQ(RunToolOnFiles(SelfPath, args, scratch.Join("copy"), bytes, &made), 0);
    EXPECT_TRUE(made == bytes) << "made " << made.size() << " bytes of " << bytes.size();
}

// Both ways at once, each far beyond a pipe's buffer: a program that wrote
// all of the input before reading any output would wait for ever.
TEST(RunToolOnBytes, CarriesBytesBothWaysWhateverTheirSize)
{
    for (size_t length : {size_t(0), size_t(1), size_t(65536), size_t(3000001)}) {
        SCOPED_TRACE(length);
        const std::string bytes = ManyBytes(length);
        const char* args[] = {CopyInput, "7", nullptr};
        std::string made = "stale";
        EXPECT_EQ(RunToolOnBytes(SelfPath, args, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size(), &made),
                  7);
        EXPECT_TRUE(made == bytes) << "made " << made.size() << " bytes of " << bytes.size();
    }
}

// A tool that ends without reading its input leaves the program running
// (no SIGPIPE) with the tool's status and what it wrote.
TEST(RunToolOnBytes, SurvivesAToolThatStopsReading)
{
    const std::string bytes = ManyBytes(3000000);
    const char* args[] = {ReadNothing, "5", nullptr};
    std::string made;
    EXPECT_EQ(RunToolOnBytes(SelfPath, args, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             &made),
              5);
    EXPECT_EQ(made, "nothing read");
}

// The copy is always a new file of the program's own: whatever stands
// under its name is refused, not opened or truncated.
TEST(CreateCopyFile, RefusesANameThatIsTaken)
{
    ScopedTempDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const std::string path = scratch.Join("taken");
    WriteBytes(path, "keep me");
    HeldFile* copy = CreateCopyFile(path.c_str());
    EXPECT_EQ(copy, nullptr);
    if (copy != nullptr)
        (void)CloseHeldFile(copy);
    EXPECT_EQ(ReadBytes(path), "keep me");
}

TEST(RunTool, TellsAToolThatCannotStart)
{
    ScopedTempDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const std::string missing = scratch.Join("no such tool.exe");
    const std::string tooLong = testing::TempDir() + std::string(LongerThanAnyPath, 'a') + ".exe";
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
        EXPECT_EQ(RunToolOnFiles(c.toolPath, args, scratch.Join("start"), "", nullptr),
                  TOOL_COULD_NOT_START);
        std::string made;
        EXPECT_EQ(RunToolOnBytes(c.toolPath, args, nullptr, 0, &made), TOOL_COULD_NOT_START);
    }
}

TEST(ShortPathOf, KeepsAPathWithoutAShortForm)
{
    const std::string missing = testing::TempDir() + "platform test no such file.exe";
    const std::string tooLong = std::string(LongerThanAnyPath, 'a');
    EXPECT_EQ(ShortPathOf(missing.c_str()), missing);
    EXPECT_EQ(ShortPathOf(tooLong.c_str()), tooLong);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], RecordArguments) == 0 || strcmp(argv[i], ExitWith) == 0
            || strcmp(argv[i], CopyInput) == 0 || strcmp(argv[i], ReadNothing) == 0)
            return RunChild(argc, argv, i);
    }
    SelfPath = argv[0];
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
