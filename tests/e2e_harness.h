// The end-to-end harness: a private tree per test, the built program beside
// the real jpegtran or the recording fake, one function that runs the program
// and hands back its exit status and all of its standard output, and the
// lines the program is expected to print, built from the program's own words.
//
// Paths given to the harness are relative to the work folder, which is the
// program's current folder, and written with '/'. Shown() turns them into
// what the program prints and receives, so that the tests read the same for
// another build of the program that writes other separators and line ends.
//
// Built with E2E_UNDER_WINE, the same tests drive the Windows program: the
// harness stays a Linux program and starts vellumark.exe through wine, in the
// Windows build's own prefix, with the Windows jpegtran.exe or the
// cross-built fake beside it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpeg_builder.h"

namespace e2e {

// What differs between builds of the program, as the tests meet it.
struct Flavor {
    const char* programFileName;      // the program's file name in its folder
    const char* toolFileName;         // the name jpegtran is looked for under
    char separator;                   // what the program joins path parts with
    const char* lineEnd;              // what the program ends a line with
    const char* rootPrefix;           // what a full path begins with before its first separator
    size_t maxPathLength;             // the longest path it takes, terminator excluded (bytes; on Windows UTF-16 units)
    long fileTimeStep;                // the nanoseconds in one step of the file times it carries
    bool windows;                     // the Windows program, run under wine
};
const Flavor& ProgramFlavor();

// `path` ('/'-separated, relative to the work folder or full) as the program
// prints it and hands it on: under wine a full path is on drive Z:, which
// wine maps to the Linux root.
std::string Shown(const std::string& path);

// The operation name the program prints for an Orientation value from 2 to 8,
// and the arguments that stand for it on jpegtran's command line.
std::string OperationName(int orientation);
std::vector<std::string> OperationArguments(int orientation);

// One file's line, as the program prints it (with "\n" for the line end;
// Printed() below converts). `path` is as printed.
std::string UprightLine(const std::string& path);
std::string RotatedLine(const std::string& path, int orientation);
std::string UnreadableLine(const std::string& path);
std::string CannotOpenLine(const std::string& path, const std::string& reason);
std::string ToolMissingLine(const std::string& path, const std::string& toolPath);
std::string ToolFailedLine(const std::string& path, int orientation);
// A turned file's line when its preview is left as it was.
std::string PreviewLeftSidewaysLine(const std::string& path, int orientation);
std::string ResetFailedLine(const std::string& path, int orientation);
std::string NotReplacedLine(const std::string& path, int orientation);
std::string PathTooLongLine(const std::string& path);
// The line of a folder that cannot be listed; `path` is as printed.
std::string FolderCannotOpenLine(const std::string& path, const std::string& reason);
std::string CountLine(int rotated);
std::string UsageText(const std::string& programPath);
extern const char PauseText[];  // "\npress any key to exit"

// `text` with each "\n" written as the program's line end.
std::string WithLineEnds(const std::string& text);

// The program's output less its banner ("Vellumark  V1.0 (<build date and
// time>)" and a blank line), with the flavor's line ends turned back into
// "\n"; when the output does not begin with a banner, a text that says so
// and holds the whole output, so that a comparison fails and shows it.
std::string Printed(const std::string& output);

// How one run ended: `status` is the exit status (0 to 255), -N when the
// process was killed by signal N, HUNG when the hang guard had to kill it.
enum { HUNG = -1000 };
struct RunResult {
    int status = HUNG;
    std::string out;  // all of standard output, byte for byte
    std::string err;  // all of standard error
};

// Runs `argv` (argv[0] is the file started) with `env` as its whole
// environment, in `folder` (the current one when empty), in a session of its
// own (no controlling terminal), standard input from /dev/null; standard
// error into `err`, or when `errorIntoOutput` into `out` with the output.
RunResult RunCommand(const std::string& file, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, const std::string& folder,
                     bool errorIntoOutput = false);

// Runs a helper tool (jpegtran, cjpeg, exiftool) with the test's environment.
RunResult RunHelper(const std::vector<std::string>& argv);

// What the process calls take: the strings' pointers and a null at the end.
std::vector<char*> Pointers(const std::vector<std::string>& strings);
// A wait status as RunResult keeps it: the exit status, minus the signal, or HUNG.
int DecodeStatus(int status);
void SleepMilliseconds(long milliseconds);

// How the program is started.
struct RunOptions {
    std::vector<std::string> args;   // argv[1] and on
    bool prompt = true;              // PROMPT in the environment, so that no key is waited for
    std::vector<std::string> env;    // further NAME=value entries
    std::string argv0;               // argv[0] when not empty; the program's full path otherwise
    bool foundThroughPath = false;   // with argv0, under wine: Windows finds the program through a
                                     // PATH of its folder alone, as a prompt finds a bare name
                                     // (natively a shell's search ends in the same start)
    std::string searchPath;          // PATH when not empty; an empty folder otherwise
    std::string toolMode;            // FAKE_TOOL_MODE when not empty
    std::string program;             // the file started when not empty; the program in bin/ otherwise
    std::string folder;              // the current folder when not empty; the work folder otherwise
    bool errorIntoOutput = false;    // standard error into the same file as standard output
    std::vector<std::string> wrapper;  // when not empty, a command (strace, setpriv ...) the program is
                                       // run under: its words, then the program's file and arguments
                                       // (argv0 is then not used)
};

// Where a test's files live:
//   <root>/bin/     the program, and jpegtran (a link to the real or the fake one) or nothing
//   <root>/work/    the trees the program walks; its current folder
//   <root>/empty/   an empty folder, the PATH of a run unless a test gives one
//   <root>/tool.log what the fake tool records
// Everything goes when the object does.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& Root() const { return root_; }
    std::string Bin() const { return root_ + "/bin"; }
    std::string Work() const { return root_ + "/work"; }

    // The jpegtran beside the program: the real one, the fake, or none.
    void UseRealTool();
    void UseFakeTool();
    void RemoveTool() const;
    // The program folder as the program names it (ends in a separator).
    std::string ShownProgramFolder() const;
    // A copy of the program in bin/ in place of the link to it. Linux names
    // a running program by its file with the links resolved, so natively
    // only a copy makes bin/ the folder of the program's own file; wine keeps
    // the link's path, and under wine the link stays.
    void CopyProgram();
    // The folder of the program's own file as the system names it and the
    // program prints it: bin/ under wine or after CopyProgram, the build
    // folder otherwise.
    std::string ShownImageFolder() const;
    // Where the tool beside the program lies, for a test to put something else there.
    std::string ToolPath() const;

    // Runs the program in the work folder (or the options' folder).
    RunResult Run(const RunOptions& options) const;
    RunResult Run(const std::vector<std::string>& args) const;
    // The file Run() starts, its argv and its whole environment. Under wine
    // the file is wine, and a run with its own argv0 goes through the fake
    // tool's starter, as wine gives a program its full path as argv[0].
    void Command(const RunOptions& options, std::string* file, std::vector<std::string>* argv,
                 std::vector<std::string>* env) const;

    // Each run of the fake tool: its argv, argv[0] included, in order.
    std::vector<std::vector<std::string>> ToolRuns() const;

    // Files under the work folder, reached one folder name at a time, so
    // that paths longer than the system takes still work.
    void MakeFolder(const std::string& path) const;  // and its parents
    void WriteFile(const std::string& path, const Bytes& bytes) const;
    Bytes ReadFile(const std::string& path) const;
    bool Exists(const std::string& path) const;      // without following a link
    struct stat Stat(const std::string& path) const;  // fails the test when it can't
    void SetMode(const std::string& path, mode_t mode) const;
    void SetTimes(const std::string& path, const struct timespec times[2]) const;
    void MakeLink(const std::string& target, const std::string& path) const;
    void MakeFifo(const std::string& path) const;
    // The entries of a folder (without "." and "..") in the order the program
    // meets them: the system's, or under wine the sorted one wine lists. An
    // order that predicts a run's output is read before that run: once a
    // turned copy is renamed into a folder, a file system may list the
    // folder in another order (tmpfs and btrfs do).
    std::vector<std::string> ListingOrder(const std::string& folder) const;

    // Fills `folder` with `count` upright files f0.jpg, f1.jpg, ... and
    // returns the one in the middle of the listing order, so that a test that
    // gives it a failing content has entries both before and after it.
    std::string FolderWithMiddleFile(const std::string& folder, int count) const;

private:
    void LinkTool(const std::string& target) const;
    std::string root_;
    int workFolder_ = -1;  // open for the *at calls
    bool programCopied_ = false;
};

// Opens the sandbox's folders (its root, bin/ and work/) to another user,
// for a run as that user to reach the program, its tool and the trees; or
// skips the test where a folder above it is closed to others. The caller
// returns when the test is then skipped or has failed.
void OpenToOthers(const Sandbox& sandbox);

// The bytes of `text` without its terminator: an extended attribute's value.
Bytes Text(const char* text);

// A relative path of exactly `length` bytes to a file under `top`: folders
// of 200-byte names, then a file name of 50 to 250 bytes that fills it up,
// ending in ".jpg".
std::string PathOfLength(size_t length, const std::string& top);

// The entry in the middle of `names` (a listing order): a test that makes
// it fail has entries both before and after it.
std::string MiddleOf(const std::vector<std::string>& names);

// Whether `actual` holds exactly `expected`; otherwise the lengths and the
// first offset at which they differ.
testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected);

// Whether one more run of the program on `args` finds the file at `path`
// (not Shown()) upright, says so, turns nothing and leaves `expected`, the
// file as the first run left it, byte for byte; otherwise what it printed
// and how the bytes differ.
testing::AssertionResult SecondRunChangesNothing(const Sandbox& sandbox, const std::vector<std::string>& args,
                                                 const std::string& path, const Bytes& expected);

// What the walk prints for a folder listed in `order` (ListingOrder(),
// read before the run): the text of each entry named in `visits`, in that
// order. Entries not named print nothing.
struct Visit {
    std::string text;
};
std::string InListingOrder(const std::vector<std::string>& order, const std::map<std::string, Visit>& visits);

// Fixtures. Upright() and friends are byte-built files with no picture in
// them (the fake tool copies bytes; the reader looks at the header only).
// Photo() is a real 48x32 JPEG made by cjpeg whose JFIF segment is replaced
// by an EXIF APP1 segment directly after SOI, as cameras write it.
enum ExifPlace {
    LITTLE_ENDIAN_FIRST,  // "II", Orientation the first entry of IFD0: value byte at 30
    BIG_ENDIAN_FIRST,     // "MM", the first entry: value byte at 31
    LITTLE_ENDIAN_THIRD   // "II", after ImageWidth and ImageLength: value byte at 54
};
size_t OrientationByteOffset(ExifPlace place);
Bytes ExifHeaderOnly(int orientation, ExifPlace place = LITTLE_ENDIAN_FIRST);
Bytes NoExif();  // a JFIF file: FF D8 FF E0 ...
Bytes Photo(int orientation, ExifPlace place);
// What follows the JFIF segment in cjpeg's JPEG (quality 90) of `ppm`, a
// whole PPM file: the body a photo's own APP1 segment goes before.
Bytes CjpegBodyOf(const Bytes& ppm);

// jpegtran's command for Orientation `orientation`, as the program hands it:
//   jpegtran <operation> -copy all -outfile <output> <input>
std::vector<std::string> JpegtranCommand(int orientation, const std::string& output, const std::string& input);

// What `jpegtran <operation> -copy all` makes of `photo`, with the
// Orientation byte at `offset` set to 1: what the program must leave behind.
Bytes ReferenceRotation(const Sandbox& sandbox, const Bytes& photo, int orientation, size_t offset);

// A binary PPM of `width` x `height` pseudo-random pixels, the same for the
// same `seed`; with `shaded`, soft shading with a little noise on it, as a
// camera's thumbnail has, rather than noise alone.
Bytes TestPpm(int width, int height, uint32_t seed, bool shaded);

// The standard output of a helper (cjpeg, djpeg, jpegtran, exiftool) whose
// command line is `command` and then a file of its own holding `input`.
Bytes HelperOutputOn(const Sandbox& sandbox, std::vector<std::string> command, const Bytes& input);
// What djpeg decodes `jpeg` to (a PNM): for comparing pictures by pixels.
Bytes DecodedPixels(const Sandbox& sandbox, const Bytes& jpeg);
// What `jpegtran <operation for orientation> <options>` makes of `jpeg`.
Bytes JpegtranOutput(const Sandbox& sandbox, int orientation, const std::vector<std::string>& options,
                     const Bytes& jpeg);
// The number of warnings `exiftool -validate` gives for `file` (0 for "OK").
int ExiftoolWarnings(const Sandbox& sandbox, const Bytes& file);

// The Orientation value exiftool reads from `file` (a path the test process
// can open), or what exiftool said instead.
std::string ExiftoolOrientation(const std::string& file);

// Whether the Windows executable `exe` carries the UTF-8 application
// manifest where Windows looks for it (resource type 24, id 1), as windres
// reads it back; otherwise what windres showed. Only for the wine suite.
testing::AssertionResult CarriesUtf8Manifest(const std::string& exe);

// The program started on a new pseudo-terminal that is its controlling
// terminal: the console the pause reads its key from. Standard output is the
// terminal too, or `stdoutFile` (relative to the work folder) when given.
class TerminalRun {
public:
    TerminalRun(const Sandbox& sandbox, const RunOptions& options, const std::string& stdoutFile = "");
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool Started() const { return child_ > 0; }
    // Reads what the program writes to the terminal until it holds `text`;
    // false when the program ends first or the hang guard runs out.
    bool ReadUntil(const std::string& text);
    // Waits until the program has changed the terminal's line modes (it is
    // then waiting for its key); false as above.
    bool WaitForKeyMode();
    // Whether the program has not ended yet.
    bool Running();
    // Types one key on the terminal.
    void Type(char key);
    // Waits for the end, reading what is still written; returns the status
    // (as RunResult's) and tells whether the terminal echoes and works in
    // lines again afterwards.
    int Finish(bool* terminalRestored);
    // Everything read from the terminal, its "\r\n" as "\n".
    std::string Output() const;

private:
    bool Drain(int waitMilliseconds);
    int master_ = -1;
    int slave_ = -1;  // kept to read the terminal's modes
    tcflag_t madeWith_ = 0;  // the line modes before the program starts
    pid_t child_ = -1;
    int status_ = HUNG;
    std::string output_;
};

}  // namespace e2e
