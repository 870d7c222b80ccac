// The end-to-end harness on POSIX: private trees reached through *at calls,
// the program started with posix_spawn in a session of its own, and a
// pseudo-terminal for the pause. Under wine the same calls make the trees and
// start wine with vellumark.exe.
#include "e2e_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

// Runs the program under test in a throwaway tree and hands back its exit status and captured
// output, for comparison with expected lines built here. Sandbox::Command turns a test's options
// into a file, an argument list and a fresh environment; RunCommand then spawns that with its
// output going to scratch files, while TerminalRun forks it onto a pseudo-terminal. Files in the
// work folder are reached from one open descriptor of that folder. Photos are built from an Exif
// layout and a picture made by cjpeg, and the expected turned bytes come from a separate jpegtran
// run. Problems are mostly reported as test failures and the code goes on, so callers may get
// empty or default results.
extern char** environ;

namespace e2e {

// A run that takes this long is stuck (waiting for a key it should not wait
// for, say); it is killed so that the suite goes on. Not a speed check.
static const time_t HANG_GUARD_SECONDS = 120;

// The flavor is picked when the tests are compiled. The static is built on the first call, so the
// returned reference stays good for the rest of the process.
const Flavor& ProgramFlavor()
{
#ifdef E2E_UNDER_WINE
    // FILETIME counts in steps of 100 ns; MAX_PATH is 260 with the terminator.
    static const Flavor windows = {"vellumark.exe", "jpegtran.exe", '\\', "\r\n", "Z:", 259, 100, true};
    return windows;
#else
    // 4095 is Linux's PATH_MAX of 4096 without the terminator, and a time step of 1 stands for
    // full nanoseconds, where the Windows flavor has 100.
    static const Flavor native = {"vellumark", "jpegtran", '/', "\n", "", 4095, 1, false};
    return native;
#endif
}

// Turns a path as the tests write it into the text the program prints. Natively nothing changes;
// under Wine "/tmp/x/a.jpg" becomes "Z:\tmp\x\a.jpg", and the relative "t/a.jpg" becomes "t\a.jpg"
// without a drive.
std::string Shown(const std::string& path)
{
    std::string shown = path;
    for (char& c : shown) {
        if (c == '/')
            c = ProgramFlavor().separator;
    }
    // The untouched `path` is tested, not `shown`, whose leading slash may be a backslash by now.
    if (!path.empty() && path[0] == '/')
        shown = ProgramFlavor().rootPrefix + shown;
    return shown;
}

// Indexed by the Exif Orientation value. 0 is no valid value and 1 is upright, so neither has an
// operation. The words double as jpegtran's switches, which OperationArguments relies on.
static const char* const OPERATION_NAMES[9] = {
    nullptr, nullptr, "flip horizontal", "rotate 180", "flip vertical",
    "transpose", "rotate 90", "transverse", "rotate 270",
};

std::string OperationName(int orientation)
{
    // Checked before the table is indexed, because 0 and 1 hold null pointers and 9 lies past its
    // end. The "?" lets the caller go on after the failure has been recorded.
    if (orientation < 2 || orientation > 8) {
        ADD_FAILURE() << "no operation for Orientation " << orientation;
        return "?";
    }
    return OPERATION_NAMES[orientation];
}

// Splits the printed name at its blank into jpegtran's arguments: Orientation 6 gives "-rotate"
// and "90", while 5 has no blank and gives just "-transpose".
std::vector<std::string> OperationArguments(int orientation)
{
    const std::string name = OperationName(orientation);
    const size_t blank = name.find(' ');
    if (blank == std::string::npos)
        return {"-" + name};
    return {"-" + name.substr(0, blank), name.substr(blank + 1)};
}

// This and the line builders below use "\n" on both platforms, since Printed brings the captured
// output to the same form. They take the path as printed, so callers pass it through Shown first.
std::string UprightLine(const std::string& path)
{
    return " " + path + "\n";
}

// The arrow follows the path without a blank, as in " t/a.jpg--> rotate 90". The tests compare
// whole outputs, so the spacing in these builders matters to the byte.
std::string RotatedLine(const std::string& path, int orientation)
{
    return " " + path + "--> " + OperationName(orientation) + "\n";
}

std::string UnreadableLine(const std::string& path)
{
    return " " + path + "--> error reading EXIF orientation\n";
}

// The path appears twice with nothing between: once as the name of the photo being visited and
// once as the start of the error message, which lands on the same line.
std::string CannotOpenLine(const std::string& path, const std::string& reason)
{
    return " " + path + path + ": can't open " + reason + "\n--> error reading EXIF orientation\n";
}

// Unlike a photo's line, this one has no leading blank and no arrow.
std::string FolderCannotOpenLine(const std::string& path, const std::string& reason)
{
    return path + ": can't open " + reason + "\n";
}

std::string ToolMissingLine(const std::string& path, const std::string& toolPath)
{
    return " " + path + "--> can't rotate - " + toolPath + " NOT FOUND\n\n";
}

std::string ToolFailedLine(const std::string& path, int orientation)
{
    return " " + path + "--> " + OperationName(orientation) + "--> Error rotating image\n";
}

std::string PreviewLeftSidewaysLine(const std::string& path, int orientation)
{
    return " " + path + "--> " + OperationName(orientation) + "--> preview left sideways\n";
}

std::string ResetFailedLine(const std::string& path, int orientation)
{
    return " " + path + "--> " + OperationName(orientation) + "--> error updating EXIF rotation\n\n";
}

// The spacing around this arrow differs from the other lines: a blank before it and none after.
// The turned copy is named by adding ".r" to the photo's whole path, so "a.jpg" leaves "a.jpg.r".
std::string NotReplacedLine(const std::string& path, int orientation)
{
    return " " + path + "--> " + OperationName(orientation) + " -->Couldn't replace original file - output in "
           + path + ".r\n";
}

std::string PathTooLongLine(const std::string& path)
{
    return " " + path + "--> can't rotate - path too long\n\n";
}

// The wording does not change with the number, so one photo gives "1 files rotated".
std::string CountLine(int rotated)
{
    return std::to_string(rotated) + " files rotated\n";
}

// The text ends without a line end; PauseText begins with one.
std::string UsageText(const std::string& programPath)
{
    return "Usage: " + programPath + " inputdir\n\n"
           "This program losslessly auto-rotates the JPEG images containing the EXIF rotation";
}

const char PauseText[] = "\npress any key to exit";

// Works the other way round from WithNewlines: it gives expected text the flavor's line ends, for
// comparisons with raw output that has not gone through Printed. Natively the text comes back
// unchanged.
std::string WithLineEnds(const std::string& text)
{
    const std::string lineEnd = ProgramFlavor().lineEnd;
    std::string converted;
    for (char c : text) {
        if (c == '\n')
            converted += lineEnd;
        else
            converted += c;
    }
    return converted;
}

// The flavor's line ends as "\n"; a line end of another form is spelled out
// so that it cannot pass for one.
static std::string WithNewlines(const std::string& text)
{
    const std::string lineEnd = ProgramFlavor().lineEnd;
    // Natively there is nothing to convert, and a stray carriage return stays in the text as
    // itself.
    if (lineEnd == "\n")
        return text;
    std::string converted;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, lineEnd.size(), lineEnd) == 0) {
            converted += '\n';
            // The loop's own step covers one byte of the line end, so just the rest is skipped
            // here. With "\r\n" as the line end, "a\r\nb\n" becomes "a\nb<LF>".
            i += lineEnd.size() - 1;
        } else if (text[i] == '\n') {
            converted += "<LF>";
        } else if (text[i] == '\r') {
            converted += "<CR>";
        } else {
            converted += text[i];
        }
    }
    return converted;
}

// Whether `text` at `at` matches `shape`, in which '9' stands for a digit,
// '3' for a blank or a digit from 1 to 3 (__DATE__ pads a one-digit day with
// a blank), 'M' for a month's abbreviation, and every other byte for itself.
static bool MatchesShape(const std::string& text, size_t at, const std::string& shape, size_t* end)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // `i` never passes the end of the text: it moves on only after a month has matched or a byte
    // was found to be there. That matters because compare throws for a start beyond the end; at
    // the end itself it just reports a difference.
    size_t i = at;
    for (char expected : shape) {
        if (expected == 'M') {
            bool month = false;
            for (const char* name : months)
                month = month || text.compare(i, 3, name) == 0;
            if (!month)
                return false;
            i += 3;
            continue;
        }
        if (i >= text.size())
            return false;
        const char c = text[i++];
        const bool digit = c >= '0' && c <= '9';
        // Read as three cases: '9' wants a digit, '3' wants a blank or 1 to 3, and everything else
        // must be equal. `end` is written only after the whole shape has matched.
        if (expected == '9' ? !digit : expected == '3' ? !(c == ' ' || (c >= '1' && c <= '3')) : c != expected)
            return false;
    }
    *end = i;
    return true;
}

// Strips the banner so that tests state just what follows it. The banner holds the build's date
// and time, which differ from build to build, so it is matched by shape rather than by text.
std::string Printed(const std::string& output)
{
    const std::string text = WithNewlines(output);
    size_t end;
    // A missing or changed banner puts a marker in front of the text, so the caller's comparison
    // fails and shows what was printed instead.
    if (!MatchesShape(text, 0, "Vellumark  V1.0 (M 39 9999 99:99:99)\n\n", &end))
        return "<no banner> " + text;
    return text.substr(end);
}

// --- Starting processes ---------------------------------------------------

std::vector<char*> Pointers(const std::vector<std::string>& strings)
{
    // The pointers borrow the strings' own storage, so `strings` must outlive the result and stay
    // unchanged while it is in use. The closing null is what posix_spawn and execve stop at. The
    // const_cast is there because their parameters are not declared const, though they do not
    // write to the text.
    std::vector<char*> pointers;
    for (const std::string& s : strings)
        pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Folds a wait status into one number: an exit code as it is, from 0 to 255, and a signal as its
// negative, so SIGKILL gives -9. Whatever is neither becomes HUNG.
int DecodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return HUNG;
}

void SleepMilliseconds(long milliseconds)
{
    // 1500 ms becomes 1 s and 500000000 ns; tv_nsec has to stay below a full second. A signal may
    // cut the pause short, which the callers here bear because they check again in a loop.
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    (void)nanosleep(&pause, nullptr);
}

// Waits for `child`, the leader of its own session; kills its whole group
// when the hang guard runs out.
static int WaitWithGuard(pid_t child)
{
    const time_t deadline = time(nullptr) + HANG_GUARD_SECONDS;
    for (;;) {
        int status;
        // WNOHANG makes this a poll: 0 means the child still runs, and the loop goes on to the
        // deadline check. A blocking wait could not notice that the time had run out.
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return DecodeStatus(status);
        if (done < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << strerror(errno);
            return HUNG;
        }
        // The negative pid addresses the child's process group, which bears its pid because it
        // leads its own session; a tool it started dies with it. The blocking waitpid that follows
        // reaps the child so that no zombie is left.
        if (time(nullptr) >= deadline) {
            (void)kill(-child, SIGKILL);
            (void)kill(child, SIGKILL);
            (void)waitpid(child, &status, 0);
            ADD_FAILURE() << "the process did not end within " << HANG_GUARD_SECONDS << " s and was killed";
            return HUNG;
        }
        SleepMilliseconds(2);
    }
}

// The child wrote through a duplicate of this descriptor, and duplicates share one file offset, so
// the offset stands at the end of the output until it is set back to the start.
static std::string ReadAllFrom(int fd)
{
    std::string text;
    if (lseek(fd, 0, SEEK_SET) != 0)
        return text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// An unnamed file to collect a child's output in.
static int ScratchFile()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/vellumark-e2e-out-XXXXXX";
    // mkstemp fills in the X's in place, hence the writable pointer. Once unlinked, the file lives
    // as long as a descriptor on it is open, so nothing is left behind even if the tests crash. A
    // file, unlike a pipe, cannot fill up and block a child while the parent merely waits for it.
    int fd = mkstemp(&pattern[0]);
    if (fd >= 0)
        (void)unlink(pattern.c_str());
    return fd;
}

// `argv` includes argv[0], which may differ from `file`, and `env` is the child's whole
// environment. `file` is not searched for in PATH. With an empty `folder` the child stays in the
// tests' current folder. If the child cannot be started, the failure is recorded and the default
// result is returned.
RunResult RunCommand(const std::string& file, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, const std::string& folder, bool errorIntoOutput)
{
    RunResult result;
    const int out = ScratchFile();
    const int err = ScratchFile();
    if (out < 0 || err < 0) {
        ADD_FAILURE() << "can't make scratch files: " << strerror(errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is at its end from the start, so a child that reads it gets nothing rather
    // than waiting on the tests' own input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    // When both streams go to `out` they share one file offset, so the text stands in the order in
    // which it was written; two separate files would lose that order.
    posix_spawn_file_actions_adddup2(&actions, errorIntoOutput ? out : err, 2);
    // The change of folder takes place in the child before the program is loaded, so a relative
    // `file` would be looked up from the new folder.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    // A session of its own: no controlling terminal, so /dev/tty does not
    // open and the pause ends at once; and a group the hang guard can kill.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A blocked or ignored signal survives an exec. Emptying the mask and setting the signals back
    // to their defaults keeps the test runner's own settings from changing how the program
    // behaves.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);
    pid_t child;
    int error = posix_spawn(&child, file.c_str(), &actions, &attributes, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number rather than setting errno, so strerror gets `error`.
    if (error != 0) {
        ADD_FAILURE() << "can't start " << file << ": " << strerror(error);
    } else {
        // The output is read after the child has ended or been killed, so a run stopped by the
        // hang guard still shows what it had printed.
        result.status = WaitWithGuard(child);
        result.out = ReadAllFrom(out);
        result.err = ReadAllFrom(err);
    }
    (void)close(out);
    (void)close(err);
    return result;
}

// Runs a tool with the tests' own environment, unlike the program, which gets a fresh one from
// Sandbox::Command. argv[0] is also the file to start, so it must be a path.
RunResult RunHelper(const std::vector<std::string>& argv)
{
    std::vector<std::string> env;
    for (char** variable = environ; *variable != nullptr; variable++)
        env.push_back(*variable);
    return RunCommand(argv[0], argv, env, "");
}

// --- The sandbox ----------------------------------------------------------

#ifdef E2E_UNDER_WINE
// The command line that the C runtime splits into `argv0` and `args` again.
// argv[0] is split by its own rule (quotes toggle, backslashes are plain), so
// it is only put in quotes; the arguments get the full quoting.
static std::string WindowsCommandLine(const std::string& argv0, const std::vector<std::string>& args)
{
    std::string line = argv0.find_first_of(" \t") == std::string::npos ? argv0 : "\"" + argv0 + "\"";
    for (const std::string& argument : args) {
        line += ' ';
        // An empty argument has to be quoted or it would vanish from the line. One without blanks
        // or quotes goes in as it is, backslashes included, because those are special only before
        // a quote.
        if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += argument;
            continue;
        }
        line += '"';
        size_t backslashes = 0;
        for (char c : argument) {
            if (c == '\\') {
                backslashes++;
                continue;
            }
            // Backslashes before a quote are doubled and the quote escaped;
            // elsewhere they stand for themselves.
            line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
            line += c;
            backslashes = 0;
        }
        line.append(2 * backslashes, '\\');
        line += '"';
    }
    return line;
}
#endif

// Works from the parent's descriptor and one name at a time, so that trees deeper than the
// system's path limit can be removed as well. Errors are passed over silently; what cannot be
// removed stays.
static void RemoveTree(int parent, const char* name)
{
    struct stat status;
    // Links are looked at themselves, not followed. The tree's links to the program and the tool
    // are therefore unlinked and their targets left alone.
    if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(status.st_mode)) {
        (void)unlinkat(parent, name, 0);
        return;
    }
    (void)fchmodat(parent, name, 0700, 0);
    // The mode was set to 0700 just before, since a test may have taken away the rights needed to
    // list the folder or to remove its entries.
    int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (folder >= 0) {
        // On success the DIR owns the descriptor and closedir closes it, so a separate close is
        // needed just when fdopendir fails.
        DIR* dir = fdopendir(folder);
        if (dir == nullptr) {
            (void)close(folder);
        } else {
            // The names are gathered before the first removal, because what readdir returns while
            // entries are being removed is not defined.
            std::vector<std::string> names;
            while (struct dirent* entry = readdir(dir)) {
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                    names.push_back(entry->d_name);
            }
            for (const std::string& entryName : names)
                RemoveTree(dirfd(dir), entryName.c_str());
            (void)closedir(dir);
        }
    }
    (void)unlinkat(parent, name, AT_REMOVEDIR);
}

Sandbox::Sandbox()
{
    const char* base = getenv("TMPDIR");
#ifdef E2E_UNDER_WINE
    // A name that is a short (8.3) name already: the program starts the tool
    // by its short path, which is then the path the tests expect.
    const char* name = "/vmXXXXXX";
#else
    const char* name = "/vellumark-e2e-XXXXXX";
#endif
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + name;
    // mkdtemp writes the chosen name into `pattern`. When it fails, root_ stays empty, which tells
    // the destructor that there is no tree to remove.
    if (mkdtemp(&pattern[0]) == nullptr) {
        ADD_FAILURE() << "can't make " << pattern << ": " << strerror(errno);
        return;
    }
    // The program names its folder from the path it is started by; a
    // resolved root keeps that text plain.
    char resolved[PATH_MAX];
    root_ = realpath(pattern.c_str(), resolved) != nullptr ? resolved : pattern;
    // bin/ takes the links to the program and the tool, and work/ is where the tests' photos go
    // and where runs start. empty/ stays empty and serves as the default PATH.
    for (const char* folder : {"/bin", "/work", "/empty"}) {
        if (mkdir((root_ + folder).c_str(), 0755) != 0)
            ADD_FAILURE() << "can't make " << root_ << folder << ": " << strerror(errno);
    }
    // The calls that make and read test files start from this descriptor, so it has to stay open
    // for the life of the sandbox.
    workFolder_ = open(Work().c_str(), O_RDONLY | O_DIRECTORY);
    // Wine names a program started through a link by the link's own path,
    // so the Windows program's folder is bin/ as well.
    if (symlink(VELLUMARK_BINARY, (Bin() + "/" + ProgramFlavor().programFileName).c_str()) != 0)
        ADD_FAILURE() << "can't link the program: " << strerror(errno);
    // A new sandbox begins with the real tool. Tests that want the fake one or none call
    // UseFakeTool or RemoveTool afterwards, and the last call wins.
    UseRealTool();
}

Sandbox::~Sandbox()
{
    if (workFolder_ >= 0)
        (void)close(workFolder_);
    if (root_.empty())
        return;
    // Setting E2E_KEEP, even to an empty value, leaves the tree on disk and prints where it is,
    // for looking into a failed test.
    if (getenv("E2E_KEEP") != nullptr) {
        printf("kept %s\n", root_.c_str());
        return;
    }
    RemoveTree(AT_FDCWD, root_.c_str());
}

void Sandbox::LinkTool(const std::string& target) const
{
    // symlink fails when the name is already taken, so the former tool's link goes first.
    RemoveTool();
    if (symlink(target.c_str(), ToolPath().c_str()) != 0)
        ADD_FAILURE() << "can't link the tool " << target << ": " << strerror(errno);
}

void Sandbox::UseRealTool()
{
#ifdef E2E_UNDER_WINE
    LinkTool(WINDOWS_JPEGTRAN_BINARY);  // Debian's source, cross-built
#else
    LinkTool(JPEGTRAN_BINARY);
#endif
}

void Sandbox::UseFakeTool()
{
    LinkTool(FAKE_TOOL_BINARY);
}

void Sandbox::RemoveTool() const
{
    const std::string tool = ToolPath();
    // unlink takes away the link, not the tool it leads to. A tool that is already gone is no
    // error, so this may be called on a sandbox that has none.
    if (unlink(tool.c_str()) != 0 && errno != ENOENT)
        ADD_FAILURE() << "can't remove " << tool << ": " << strerror(errno);
}

std::string Sandbox::ShownProgramFolder() const
{
    return Shown(Bin() + "/");
}

// Puts a real copy where the link to the program was, so that the program's file itself lies in
// bin/. ShownImageFolder answers differently from then on. Under Wine just the flag is set, as the
// link's own path already counts there.
void Sandbox::CopyProgram()
{
#ifndef E2E_UNDER_WINE
    const std::string copy = Bin() + "/" + ProgramFlavor().programFileName;
    const int from = open(VELLUMARK_BINARY, O_RDONLY);
    Bytes bytes;
    unsigned char buffer[65536];
    ssize_t got;
    while (from >= 0 && (got = read(from, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    // The order matters. `from` is tested first because `got` has no value when the open failed,
    // and the link is unlinked before the write because writing through it would go to the built
    // program itself. The mode comes last, to make the new file executable.
    if (from < 0 || got < 0 || unlink(copy.c_str()) != 0 || !WriteBytes(copy, bytes) || chmod(copy.c_str(), 0755) != 0)
        ADD_FAILURE() << "can't copy the program to " << copy << ": " << strerror(errno);
    if (from >= 0)
        (void)close(from);
#endif
    programCopied_ = true;
}

// The folder the program's file really lies in, with a closing separator. Natively that is found
// by following the link out of bin/, unless CopyProgram has replaced the link.
std::string Sandbox::ShownImageFolder() const
{
    if (ProgramFlavor().windows || programCopied_)
        return ShownProgramFolder();
    char resolved[PATH_MAX];
    if (realpath(VELLUMARK_BINARY, resolved) == nullptr) {
        ADD_FAILURE() << "can't resolve " << VELLUMARK_BINARY << ": " << strerror(errno);
        return "";
    }
    const std::string image = resolved;
    // The slash is kept, so "/x/build/vellumark" gives "/x/build/", the same form as
    // ShownProgramFolder.
    return image.substr(0, image.rfind('/') + 1);
}

std::string Sandbox::ToolPath() const
{
    return Bin() + "/" + ProgramFlavor().toolFileName;
}

// Works out how to start the program without starting it; Run and TerminalRun share it, so both
// start it alike. The environment is built from nothing, so the test runner's variables do not
// leak into a run apart from the sanitizer settings passed on below.
void Sandbox::Command(const RunOptions& options, std::string* file, std::vector<std::string>* argv,
                      std::vector<std::string>* env) const
{
    const std::string program = options.program.empty() ? Bin() + "/" + ProgramFlavor().programFileName
                                                        : options.program;
    env->clear();
#ifdef E2E_UNDER_WINE
    // One prefix for every run, the Windows build's; no debug channels, and
    // no offer to install Mono or Gecko.
    *file = WINE_BINARY;
    env->push_back("WINEPREFIX=" WINE_PREFIX_FOLDER);
    env->push_back("WINEDEBUG=-all");
    env->push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    // Wine reads Linux names and arguments in the locale's character set; in
    // the C locale every byte above 0x7F is lost.
    env->push_back("LC_ALL=C.UTF-8");
    // A test that sets argv0 cannot use Wine directly, which puts the program's own path there.
    // Instead the fake tool acts as a starter: it gets the program's path as its argument and the
    // complete command line in FAKE_TOOL_START.
    if (options.argv0.empty()) {
        // Wine hands the program its own full path (Z:\...) as argv[0].
        *argv = {*file, program};
        argv->insert(argv->end(), options.args.begin(), options.args.end());
    } else {
        // An empty program name has the starter leave the search to Windows,
        // whose PATH begins with WINEPATH's folders.
        *argv = {*file, FAKE_TOOL_BINARY, options.foundThroughPath ? "" : Shown(program)};
        env->push_back("FAKE_TOOL_START=" + WindowsCommandLine(options.argv0, options.args));
        if (options.foundThroughPath)
            env->push_back("WINEPATH=" + Shown(program.substr(0, program.rfind('/'))));
    }
#else
    *file = program;
    // argv[0] is mere text here and `file` is what gets executed, so a test can start the program
    // under a name that does not lead to it.
    argv->assign(1, options.argv0.empty() ? *file : options.argv0);
    argv->insert(argv->end(), options.args.begin(), options.args.end());
#endif
    if (!options.wrapper.empty()) {
        // The wrapper's words come first, then the program's path, then the arguments without
        // argv[0], as in strace -o trace vellumark t. The wrapper starts the program by that path,
        // so a chosen argv0 does not come through. `file` is added before the wrapper's own path
        // replaces it.
        std::vector<std::string> wrapped = options.wrapper;
        wrapped.push_back(*file);
        wrapped.insert(wrapped.end(), argv->begin() + 1, argv->end());
        *file = options.wrapper[0];
        *argv = wrapped;
    }

    // By default PATH holds just an empty folder, so a tool installed on the machine cannot be
    // found by a search and hide that the one in bin/ was missing.
    env->push_back("PATH=" + (options.searchPath.empty() ? root_ + "/empty" : options.searchPath));
    if (options.prompt)
        env->push_back("PROMPT=$P$G");
    // The log lies in the root, outside the work folder, so the program does not come upon it
    // among the photos. ToolRuns reads the same file.
    env->push_back("FAKE_TOOL_LOG=" + Shown(root_ + "/tool.log"));
    if (!options.toolMode.empty())
        env->push_back("FAKE_TOOL_MODE=" + options.toolMode);
    env->insert(env->end(), options.env.begin(), options.env.end());
    // A sanitizer build of the program reads its settings from the environment.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = getenv(name))
            env->push_back(std::string(name) + "=" + value);
    }
}

// The program starts in the work folder unless told otherwise, so an argument such as "t" names a
// folder that MakeFolder("t") made.
RunResult Sandbox::Run(const RunOptions& options) const
{
    std::string file;
    std::vector<std::string> argv, env;
    Command(options, &file, &argv, &env);
    return RunCommand(file, argv, env, options.folder.empty() ? Work() : options.folder, options.errorIntoOutput);
}

RunResult Sandbox::Run(const std::vector<std::string>& args) const
{
    RunOptions options;
    options.args = args;
    return Run(options);
}

// Reads the fake tool's log back as one argument list per start. The lines "run", "arg -rotate"
// and "arg 90" give one run with two arguments.
std::vector<std::vector<std::string>> Sandbox::ToolRuns() const
{
    std::vector<std::vector<std::string>> runs;
    FILE* log = fopen((root_ + "/tool.log").c_str(), "rb");
    // No log means that no run was recorded, so an empty list is the answer and not a failure.
    if (log == nullptr)
        return runs;
    std::string line;
    for (int c; (c = getc(log)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        // An "arg " line belongs to the latest "run"; one that comes before the first is passed
        // over. A last line without its newline is not looked at.
        if (line == "run")
            runs.emplace_back();
        else if (line.compare(0, 4, "arg ") == 0 && !runs.empty())
            runs.back().push_back(line.substr(4));
        line.clear();
    }
    (void)fclose(log);
    return runs;
}

// `folder` (relative to the work folder) opened one name at a time, so that
// no path handed to the system is longer than one name and folders deeper
// than the system's path limit can still be reached. Returns a descriptor
// the caller closes, or -1.
static int OpenFolder(int workFolder, const std::string& folder)
{
    // A duplicate is taken because the loop closes each descriptor once the next one is open; the
    // sandbox's own must survive that.
    int fd = dup(workFolder);
    for (size_t start = 0; fd >= 0 && start < folder.size();) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        // Empty names are skipped, so "" gives the work folder itself and "a//b" works like "a/b".
        // ".." is a name like the others, which is how a test reaches "../trace" in the sandbox's
        // root.
        if (end > start) {
            int next = openat(fd, folder.substr(start, end - start).c_str(), O_RDONLY | O_DIRECTORY);
            (void)close(fd);
            fd = next;
        }
        start = end + 1;
    }
    return fd;
}

// The folder of `path` opened as OpenFolder does, and the last name of
// `path` in `name`.
static int OpenFolderOf(int workFolder, const std::string& path, std::string* name)
{
    // "card/DCIM/a.jpg" gives the folder "card/DCIM" and the name "a.jpg"; a path without a slash
    // gives the work folder and the whole path as the name.
    const size_t slash = path.rfind('/');
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    return OpenFolder(workFolder, slash == std::string::npos ? "" : path.substr(0, slash));
}

void Sandbox::MakeFolder(const std::string& path) const
{
    // Makes the path's folders from the top down: "a/b/c" makes "a", then "a/b", then "a/b/c".
    // When find runs out of slashes, substr takes the whole path and that round is the last.
    // Folders already there are accepted, so calls may overlap.
    for (size_t slash = path.find('/');; slash = path.find('/', slash + 1)) {
        std::string name;
        int parent = OpenFolderOf(workFolder_, path.substr(0, slash), &name);
        if (parent < 0 || (!name.empty() && mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST))
            ADD_FAILURE() << "can't make folder " << path.substr(0, slash) << ": " << strerror(errno);
        if (parent >= 0)
            (void)close(parent);
        if (slash == std::string::npos)
            return;
    }
}

void Sandbox::WriteFile(const std::string& path, const Bytes& bytes) const
{
    std::string name;
    int folder = OpenFolderOf(workFolder_, path, &name);
    // An existing file is emptied and keeps its inode and its mode; 0644, less the umask, applies
    // to a new one.
    int fd = folder < 0 ? -1 : openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (folder >= 0)
        (void)close(folder);
    if (fd < 0) {
        ADD_FAILURE() << "can't write " << path << ": " << strerror(errno);
        return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than it was given, so the loop goes on from where the last
        // call stopped.
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            ADD_FAILURE() << "can't write " << path << ": " << strerror(errno);
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    (void)close(fd);
}

// A file that cannot be opened is reported and comes back empty; an empty file comes back the same
// but without the failure.
Bytes Sandbox::ReadFile(const std::string& path) const
{
    Bytes bytes;
    std::string name;
    int folder = OpenFolderOf(workFolder_, path, &name);
    int fd = folder < 0 ? -1 : openat(folder, name.c_str(), O_RDONLY);
    if (folder >= 0)
        (void)close(folder);
    if (fd < 0) {
        ADD_FAILURE() << "can't read " << path << ": " << strerror(errno);
        return bytes;
    }
    unsigned char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    (void)close(fd);
    return bytes;
}

// fstatat on `path` through its folder; returns fstatat's result.
static int StatAt(int workFolder, const std::string& path, struct stat* status, int flags)
{
    std::string name;
    int folder = OpenFolderOf(workFolder, path, &name);
    if (folder < 0)
        return -1;
    int result = fstatat(folder, name.c_str(), status, flags);
    (void)close(folder);
    return result;
}

// Links are not followed, so one whose target is missing still counts as existing. A folder on the
// way that cannot be opened gives false without a failure.
bool Sandbox::Exists(const std::string& path) const
{
    struct stat status;
    return StatAt(workFolder_, path, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Follows links, unlike Exists. When the call fails the status is zeroed, so the caller goes on
// with defined values after the recorded failure.
struct stat Sandbox::Stat(const std::string& path) const
{
    struct stat status;
    if (StatAt(workFolder_, path, &status, 0) != 0) {
        ADD_FAILURE() << "can't stat " << path << ": " << strerror(errno);
        memset(&status, 0, sizeof status);
    }
    return status;
}

// chmod is not subject to the umask, so a test that needs an exact mode sets it here after
// WriteFile. A link is followed to its target.
void Sandbox::SetMode(const std::string& path, mode_t mode) const
{
    std::string name;
    int folder = OpenFolderOf(workFolder_, path, &name);
    if (folder < 0 || fchmodat(folder, name.c_str(), mode, 0) != 0)
        ADD_FAILURE() << "can't chmod " << path << ": " << strerror(errno);
    if (folder >= 0)
        (void)close(folder);
}

// times[0] is the access time and times[1] the modification time, as utimensat takes them. Writing
// to the file later would move the modification time, so this comes after WriteFile.
void Sandbox::SetTimes(const std::string& path, const struct timespec times[2]) const
{
    std::string name;
    int folder = OpenFolderOf(workFolder_, path, &name);
    if (folder < 0 || utimensat(folder, name.c_str(), times, 0) != 0)
        ADD_FAILURE() << "can't set the times of " << path << ": " << strerror(errno);
    if (folder >= 0)
        (void)close(folder);
}

// `target` is stored as given and not checked: it may be missing, and a relative one counts from
// the folder the link is in.
void Sandbox::MakeLink(const std::string& target, const std::string& path) const
{
    std::string name;
    int folder = OpenFolderOf(workFolder_, path, &name);
    if (folder < 0 || symlinkat(target.c_str(), folder, name.c_str()) != 0)
        ADD_FAILURE() << "can't link " << path << ": " << strerror(errno);
    if (folder >= 0)
        (void)close(folder);
}

void Sandbox::MakeFifo(const std::string& path) const
{
    std::string name;
    int folder = OpenFolderOf(workFolder_, path, &name);
    if (folder < 0 || mkfifoat(folder, name.c_str(), 0644) != 0)
        ADD_FAILURE() << "can't make the FIFO " << path << ": " << strerror(errno);
    if (folder >= 0)
        (void)close(folder);
}

// Names come in the order readdir gives, which depends on the file system and is not sorted. Tests
// take that order as given and arrange the expected lines by it through InListingOrder.
std::vector<std::string> Sandbox::ListingOrder(const std::string& folder) const
{
    std::vector<std::string> names;
    int fd = OpenFolder(workFolder_, folder);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        ADD_FAILURE() << "can't list " << folder << ": " << strerror(errno);
        if (fd >= 0)
            (void)close(fd);
        return names;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    (void)closedir(dir);
#ifdef E2E_UNDER_WINE
    // Wine reads a whole folder and hands its entries out sorted: names
    // compared with their letters in upper case, equal ones by their bytes.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
        const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
            [&upper](char x, char y) { return upper(x) < upper(y); });
        const bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
            [&upper](char x, char y) { return upper(x) < upper(y); });
        // Neither less nor greater means the names differ at most in case, and then their bytes
        // decide: "A.JPG" comes before "a.jpg".
        return less || (!greater && a < b);
    });
#endif
    return names;
}

// Fills a folder with upright photos and names the one in the middle of the listing, which need
// not have the middle number. With five files, two are listed before it and two after.
std::string Sandbox::FolderWithMiddleFile(const std::string& folder, int count) const
{
    MakeFolder(folder);
    for (int i = 0; i < count; i++)
        WriteFile(folder + "/f" + std::to_string(i) + ".jpg", ExifHeaderOnly(1));
    return MiddleOf(ListingOrder(folder));
}

// Makes the sandbox reachable for another user, or skips where a folder above it is closed. The
// skip and the assertions return from this function alone, so the caller has to check for them
// before it goes on.
void OpenToOthers(const Sandbox& sandbox)
{
    const std::string& root = sandbox.Root();
    // Goes up from the root's parent: for a root directly in /tmp it checks "/tmp" and then stops
    // at the empty text. Passing through a folder takes the execute right for others on it.
    for (std::string above = root.substr(0, root.rfind('/')); above.size() > 1;
         above = above.substr(0, above.rfind('/'))) {
        struct stat status;
        if (stat(above.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0)
            GTEST_SKIP() << "another user cannot reach the test's folder: " << above << " is closed to others";
    }
    // mkdtemp makes the root with mode 0700, which would shut the other user out.
    for (const std::string& reached : {sandbox.Root(), sandbox.Bin(), sandbox.Work()})
        ASSERT_EQ(chmod(reached.c_str(), 0755), 0) << reached << ": " << strerror(errno);
}

// The terminating zero is not part of the result, so "holiday" gives 7 bytes.
Bytes Text(const char* text)
{
    return Bytes(text, text + strlen(text));
}

// Builds a path of exactly `length` bytes below `top`, which `length` must exceed by at least 5,
// for the slash and ".jpg". With a `top` of 2 bytes and 500 wanted, two folders of 200 bring it to
// 404, and a 95-byte name after the slash makes 500.
std::string PathOfLength(size_t length, const std::string& top)
{
    std::string path = top;
    // The loop stops while there is room for a slash and a name of at least 50 bytes, and once it
    // stops the name is at most 250 bytes, which fits the usual limit of 255 for one name.
    while (path.size() + 1 + 200 + 1 + 50 <= length)
        path += "/" + std::string(200, 'd');
    const size_t nameLength = length - path.size() - 1;
    return path + "/" + std::string(nameLength - 4, 'p') + ".jpg";
}

std::string MiddleOf(const std::vector<std::string>& names)
{
    return names.empty() ? "" : names[names.size() / 2];
}

testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    // When one is the beginning of the other, the offset reported is the shorter one's length. The
    // message gives sizes and an offset because dumping two whole photos would help nobody.
    size_t first = 0;
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first])
        first++;
    return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected; the first difference at offset " << first;
}

testing::AssertionResult SecondRunChangesNothing(const Sandbox& sandbox, const std::vector<std::string>& args,
                                                 const std::string& path, const Bytes& expected)
{
    // The run comes before the file is read, so the bytes compared are those left by the second
    // run. `args` must lead the program to `path` and to no other photo, since the expected output
    // is that one line and a count of 0.
    const RunResult again = sandbox.Run(args);
    const std::string printed = Printed(again.out);
    const std::string upright = UprightLine(Shown(path)) + CountLine(0);
    const testing::AssertionResult same = SameBytes(sandbox.ReadFile(path), expected);
    if (printed == upright && same)
        return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    if (printed != upright)
        failure << "a second run printed " << testing::PrintToString(printed) << " where "
                << testing::PrintToString(upright) << " was expected";
    if (printed != upright && !same)
        failure << "; ";
    if (!same)
        failure << "a second run changed the file: " << same.message();
    return failure;
}

std::string InListingOrder(const std::vector<std::string>& order, const std::map<std::string, Visit>& visits)
{
    std::string text;
    for (const std::string& name : order) {
        auto visit = visits.find(name);
        // A name without a visit is one that the program is expected to pass over without
        // printing.
        if (visit == visits.end())
            continue;
        text += visit->second.text;
    }
    return text;
}

// --- Fixtures -------------------------------------------------------------

size_t OrientationByteOffset(ExifPlace place)
{
    // The Exif segment comes first in the file: 2 bytes of start marker, 4 of segment marker and
    // length, 6 of "Exif" and zeros, 8 of TIFF header and 2 of entry count put the first entry at
    // 22. Its value lies 8 bytes in, at 30. Big-endian order puts the low byte one later, at 31,
    // and two 12-byte entries in front give 54.
    switch (place) {
    case LITTLE_ENDIAN_FIRST:
        return 30;
    case BIG_ENDIAN_FIRST:
        return 31;
    case LITTLE_ENDIAN_THIRD:
        return 54;
    }
    return 0;
}

static ExifLayout LayoutFor(int orientation, ExifPlace place)
{
    ExifLayout layout;
    layout.bigEndian = place == BIG_ENDIAN_FIRST;
    const uint16_t value = static_cast<uint16_t>(orientation);
    // The two entries come first because a directory's tags stand in ascending order. They are
    // written little-endian, as this place is.
    if (place == LITTLE_ENDIAN_THIRD) {
        layout.ifd0.push_back(ShortEntry(false, 0x0100, 48));  // ImageWidth
        layout.ifd0.push_back(ShortEntry(false, 0x0101, 32));  // ImageLength
    }
    layout.ifd0.push_back(ShortEntry(layout.bigEndian, TAG_ORIENTATION, value));
    return layout;
}

// The segment is followed by no picture data, which saves running cjpeg where a test just needs a
// file whose Orientation can be read.
Bytes ExifHeaderOnly(int orientation, ExifPlace place)
{
    ExifLayout layout = LayoutFor(orientation, place);
    layout.afterSegment = {0xFF, 0xD9};
    return BuildJpeg(layout);
}

Bytes NoExif()
{
    return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01,
            0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xD9};
}

// Encodes a picture with cjpeg and returns the file without its start marker and JFIF segment, so
// that it can follow an Exif segment that BuildJpeg writes. It works in a temporary folder of its
// own because no sandbox is passed in.
Bytes CjpegBodyOf(const Bytes& ppm)
{
    Bytes body;
    const char* base = getenv("TMPDIR");
    std::string folder = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/vellumark-e2e-cjpeg-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        ADD_FAILURE() << "can't make a folder for cjpeg: " << strerror(errno);
        return body;
    }
    const std::string input = folder + "/picture.ppm";
    const std::string jpeg = folder + "/picture.jpg";
    if (!WriteBytes(input, ppm))
        ADD_FAILURE() << "can't write " << input;
    RunResult made = RunHelper({CJPEG_BINARY, "-quality", "90", "-outfile", jpeg, input});
    EXPECT_EQ(made.status, 0) << made.err;
    FILE* file = fopen(jpeg.c_str(), "rb");
    Bytes bytes;
    if (file != nullptr) {
        for (int c; (c = getc(file)) != EOF;)
            bytes.push_back(static_cast<unsigned char>(c));
        (void)fclose(file);
    }
    (void)unlink(input.c_str());
    (void)unlink(jpeg.c_str());
    (void)rmdir(folder.c_str());
    if (bytes.size() < 6 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF || bytes[3] != 0xE0) {
        ADD_FAILURE() << "cjpeg wrote no JFIF file";
        return body;
    }
    // The segment's length counts its own two bytes but not the marker, so the start marker and
    // the segment's marker add 4. A length of 16 puts the end at 20.
    const size_t app0End = 4 + (static_cast<size_t>(bytes[4]) << 8 | bytes[5]);
    body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(app0End), bytes.end());
    return body;
}

// A 48x32 picture (whole 16x16 blocks, so that every turn is lossless and
// exact) with no symmetry: red grows to the right, green downwards, and a
// blue patch marks the top left corner.
static Bytes PictureAfterJfif()
{
    // Kept after the first success, so cjpeg runs once per process however many photos the tests
    // build. After a failure it stays empty and the next call tries again.
    static Bytes picture;
    if (!picture.empty())
        return picture;
    std::string pixels = "P6\n48 32\n255\n";
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 48; x++) {
            // The largest values are 47 * 5 = 235 and 31 * 7 = 217, so neither ramp wraps within a
            // byte.
            pixels += static_cast<char>(x * 5);
            pixels += static_cast<char>(y * 7);
            pixels += static_cast<char>(x < 12 && y < 8 ? 250 : 40);
        }
    }
    picture = CjpegBodyOf(Bytes(pixels.begin(), pixels.end()));
    return picture;
}

// The stored picture is the same whatever the Orientation; only the tag changes. Different tests
// can therefore share the encoded picture.
Bytes Photo(int orientation, ExifPlace place)
{
    ExifLayout layout = LayoutFor(orientation, place);
    layout.afterSegment = PictureAfterJfif();
    return BuildJpeg(layout);
}

std::vector<std::string> JpegtranCommand(int orientation, const std::string& output, const std::string& input)
{
    std::vector<std::string> argv = {JPEGTRAN_BINARY};
    for (const std::string& argument : OperationArguments(orientation))
        argv.push_back(argument);
    // "-copy all" makes jpegtran carry the Exif segment over, so the old Orientation is still in
    // its output for ReferenceRotation to find.
    for (const char* argument : {"-copy", "all", "-outfile"})
        argv.push_back(argument);
    argv.push_back(output);
    argv.push_back(input);
    return argv;
}

// The bytes the program should produce: jpegtran's own output with the Orientation byte set to 1.
// `offset` comes from OrientationByteOffset for the place the photo was built with.
Bytes ReferenceRotation(const Sandbox& sandbox, const Bytes& photo, int orientation, size_t offset)
{
    // The counter gives each call its own file names. The files lie in the root rather than in
    // work/, where a run of the program could come upon them.
    static int made = 0;
    const std::string stem = sandbox.Root() + "/reference" + std::to_string(made++);
    const std::string input = stem + ".jpg";
    const std::string output = stem + "-turned.jpg";
    if (!WriteBytes(input, photo))
        ADD_FAILURE() << "can't write " << input;
    RunResult turned = RunHelper(JpegtranCommand(orientation, output, input));
    EXPECT_EQ(turned.status, 0) << turned.err;

    Bytes bytes;
    if (FILE* file = fopen(output.c_str(), "rb")) {
        for (int c; (c = getc(file)) != EOF;)
            bytes.push_back(static_cast<unsigned char>(c));
        (void)fclose(file);
    }
    // jpegtran leaves the tag as it was, so the old value must still be at `offset`. If it is not,
    // the byte there is something else and is not overwritten.
    if (offset >= bytes.size() || bytes[offset] != orientation) {
        ADD_FAILURE() << "jpegtran moved the Orientation byte from " << offset;
        return bytes;
    }
    bytes[offset] = 1;
    return bytes;
}

Bytes TestPpm(int width, int height, uint32_t seed, bool shaded)
{
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes ppm(header.begin(), header.end());
    // Adding 1 keeps a seed of 0 from giving a state of 0, which the shifts below would leave at 0
    // for good. The same seed gives the same picture on every machine, as unsigned arithmetic
    // wraps in a defined way.
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Without shading, the three channels each take a draw of their own, so the picture is
            // pure noise. With it, a pixel takes one draw, spread over smooth ramps.
            if (!shaded) {
                for (int c = 0; c < 3; c++) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    ppm.push_back(static_cast<unsigned char>(state >> 24));
                }
                continue;
            }
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The top 4 bits give noise from 0 to 15. The sums may pass 255 and are then cut to a
            // byte: at x = 319 of 320 the ramp is 254, and a noise of 15 makes 269, stored as 13.
            const int noise = static_cast<int>(state >> 28);
            ppm.push_back(static_cast<unsigned char>((x * 255 / width + noise) & 0xFF));
            ppm.push_back(static_cast<unsigned char>((y * 255 / height + noise) & 0xFF));
            ppm.push_back(static_cast<unsigned char>(((x + y) * 2 + noise) & 0xFF));
        }
    }
    return ppm;
}

// Runs a tool on `input` and returns what it writes to standard output. The file's name is added
// as the last argument, which is why `command` is taken by value.
Bytes HelperOutputOn(const Sandbox& sandbox, std::vector<std::string> command, const Bytes& input)
{
    static int made = 0;
    const std::string file = sandbox.Root() + "/helper-input" + std::to_string(made++);
    EXPECT_TRUE(WriteBytes(file, input));
    command.push_back(file);
    RunResult run = RunHelper(command);
    EXPECT_EQ(run.status, 0) << command[0] << ": " << run.err;
    return Bytes(run.out.begin(), run.out.end());
}

// Decoded pixels let tests compare pictures whose JPEG bytes differ, for instance in their
// headers.
Bytes DecodedPixels(const Sandbox& sandbox, const Bytes& jpeg)
{
    return HelperOutputOn(sandbox, {DJPEG_BINARY, "-pnm"}, jpeg);
}

// No output file is named, so jpegtran writes to standard output. Nor is "-copy" added as in
// JpegtranCommand; the caller's options decide about the metadata.
Bytes JpegtranOutput(const Sandbox& sandbox, int orientation, const std::vector<std::string>& options,
                     const Bytes& jpeg)
{
    std::vector<std::string> command = {JPEGTRAN_BINARY};
    for (const std::string& argument : OperationArguments(orientation))
        command.push_back(argument);
    command.insert(command.end(), options.begin(), options.end());
    return HelperOutputOn(sandbox, command, jpeg);
}

int ExiftoolWarnings(const Sandbox& sandbox, const Bytes& file)
{
    const Bytes said = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-s3", "-Validate"}, file);
    const std::string text(said.begin(), said.end());
    // The reply is "OK" or starts with a number, so "2 Warnings" gives 2; atoi stops at the blank.
    return text.compare(0, 2, "OK") == 0 ? 0 : atoi(text.c_str());
}

// -n asks for the number instead of its description, so Orientation 6 reads "6". A failed run
// comes back as text that names the status, which then shows up in the caller's failed comparison.
std::string ExiftoolOrientation(const std::string& file)
{
    RunResult read = RunHelper({EXIFTOOL_BINARY, "-n", "-s3", "-Orientation", file});
    std::string value = read.out;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    if (read.status != 0)
        return "exiftool status " + std::to_string(read.status) + ": " + read.err;
    return value;
}

testing::AssertionResult CarriesUtf8Manifest(const std::string& exe)
{
#ifdef E2E_UNDER_WINE
    RunResult read = RunHelper({WINDRES_BINARY, "-J", "coff", "-O", "rc", "-i", exe});
    if (read.status != 0)
        return testing::AssertionFailure() << "windres status " << read.status << " on " << exe << ": " << read.err;
    // windres writes each resource as "<id> <type> ..." and its bytes as
    // quoted lines, one per line of the manifest.
    const std::string& text = read.out;
    // The first resource has no newline before it, so the start of the text is tested on its own.
    const bool typeAndId = text.compare(0, 5, "1 24 ") == 0 || text.find("\n1 24 ") != std::string::npos;
    if (!typeAndId || text.find("UTF-8</activeCodePage>") == std::string::npos)
        return testing::AssertionFailure() << exe << " holds no UTF-8 manifest as resource 24/1:\n" << text;
    return testing::AssertionSuccess();
#else
    return testing::AssertionFailure() << "natively there is no Windows executable: " << exe;
#endif
}

// --- The pseudo-terminal --------------------------------------------------

TerminalRun::TerminalRun(const Sandbox& sandbox, const RunOptions& options, const std::string& stdoutFile)
{
    // All the child needs is made before fork; after it only plain system calls.
    std::string file;
    std::vector<std::string> argv, env;
    // The same call as in Sandbox::Run, so the program starts alike on a terminal and without one,
    // its streams aside.
    sandbox.Command(options, &file, &argv, &env);
    std::vector<char*> argPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);
    const std::string work = options.folder.empty() ? sandbox.Work() : options.folder;
    const std::string out = stdoutFile.empty() ? "" : sandbox.Work() + "/" + stdoutFile;

    // The parent keeps the slave side open too: it reads the line modes through it, and while it
    // is open the terminal outlives the program, so late output and the final modes can still be
    // read.
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << strerror(errno);
        return;
    }
    (void)fcntl(master_, F_SETFD, FD_CLOEXEC);
    struct termios modes;
    if (tcgetattr(slave_, &modes) != 0) {
        ADD_FAILURE() << "tcgetattr: " << strerror(errno);
        return;
    }
    // Taken before the fork; later the program might already have changed the modes, and
    // WaitForKeyMode would then wait for a change it had missed.
    madeWith_ = modes.c_lflag;
    pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return;
    }
    if (child == 0) {
        // A new session whose controlling terminal is the slave, which is
        // also standard input, output and error; then, if asked, standard
        // output goes to the file instead.
        if (login_tty(slave_) != 0)
            _exit(126);
        // This comes after login_tty, which points standard output at the terminal and would undo
        // an earlier redirection. Standard error stays on the terminal.
        if (!out.empty()) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(126);
            (void)close(fd);
        }
        sigset_t none;
        sigemptyset(&none);
        (void)sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(work.c_str()) != 0)
            _exit(126);
        // execve returns only when it fails. The codes 126 and 127 follow the shell's habit, and
        // _exit avoids running the parent's exit handlers or writing its buffered output twice.
        execve(file.c_str(), argPointers.data(), envPointers.data());
        _exit(127);
    }
    child_ = child;
}

TerminalRun::~TerminalRun()
{
    // HUNG here means that no end has been recorded yet. A child that has just ended is reaped by
    // the first waitpid, and one still running is killed and then reaped.
    if (child_ > 0 && status_ == HUNG) {
        int status;
        if (waitpid(child_, &status, WNOHANG) == 0) {
            (void)kill(child_, SIGKILL);
            (void)waitpid(child_, &status, 0);
        }
    }
    if (master_ >= 0)
        (void)close(master_);
    if (slave_ >= 0)
        (void)close(slave_);
}

// Takes at most one read's worth of output, waiting no longer than the given time for it, and
// tells whether there was some. Callers loop on it with a wait of 0 to empty the terminal.
bool TerminalRun::Drain(int waitMilliseconds)
{
    struct pollfd ready = {master_, POLLIN, 0};
    if (poll(&ready, 1, waitMilliseconds) <= 0 || (ready.revents & POLLIN) == 0)
        return false;
    char buffer[4096];
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    output_.append(buffer, static_cast<size_t>(got));
    return true;
}

bool TerminalRun::Running()
{
    // Once the end is recorded the child is not waited for again: its pid has been given back and
    // could belong to another process.
    if (child_ <= 0 || status_ != HUNG)
        return false;
    int status;
    if (waitpid(child_, &status, WNOHANG) != child_)
        return true;
    status_ = DecodeStatus(status);
    return false;
}

// Searches the output gathered since the start, so text that came earlier is found at once. It is
// compared with Output, where line ends read "\n".
bool TerminalRun::ReadUntil(const std::string& text)
{
    const time_t deadline = time(nullptr) + HANG_GUARD_SECONDS;
    while (time(nullptr) < deadline) {
        if (Output().find(text) != std::string::npos)
            return true;
        // The child's end is looked at just when no output came within 20 ms. It may still have
        // written between that look and its end, so the rest is drained before the final search.
        if (!Drain(20) && !Running()) {
            while (Drain(0)) {
            }
            return Output().find(text) != std::string::npos;
        }
    }
    return false;
}

bool TerminalRun::WaitForKeyMode()
{
    // Any change of the line modes from those the terminal was made with
    // means the program has set the terminal up for its key; whether it did
    // so rightly shows in what typing the key does.
    struct termios modes;
    const time_t deadline = time(nullptr) + HANG_GUARD_SECONDS;
    while (time(nullptr) < deadline) {
        if (tcgetattr(slave_, &modes) != 0)
            return false;
        if (modes.c_lflag != madeWith_)
            return true;
        // Draining here also keeps the program from blocking on a full terminal before it gets to
        // its key.
        if (!Drain(20) && !Running())
            return false;
    }
    return false;
}

void TerminalRun::Type(char key)
{
    // Bytes written to the master arrive as if typed. In the usual line mode a single key would
    // wait for Enter, so the program gets it at once only if it has turned that mode off.
    if (write(master_, &key, 1) != 1)
        ADD_FAILURE() << "can't type on the terminal: " << strerror(errno);
}

// Waits for the program's end and returns its decoded status, or HUNG when it had to be killed.
// Output is drained meanwhile, as a program blocked on a full terminal would not end.
int TerminalRun::Finish(bool* terminalRestored)
{
    const time_t deadline = time(nullptr) + HANG_GUARD_SECONDS;
    while (Running()) {
        if (time(nullptr) >= deadline) {
            (void)kill(child_, SIGKILL);
            ADD_FAILURE() << "the program did not end within " << HANG_GUARD_SECONDS << " s and was killed";
            int status;
            (void)waitpid(child_, &status, 0);
            status_ = HUNG;
            // The child has been reaped here, so the destructor must not take the pid for a
            // running one.
            child_ = -1;
            break;
        }
        (void)Drain(20);
    }
    while (Drain(0)) {
    }
    // Asked after the end, so that it shows what the program left behind. Restored means that both
    // echo and line input are on again.
    struct termios modes;
    *terminalRestored = tcgetattr(slave_, &modes) == 0 && (modes.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON);
    return status_;
}

std::string TerminalRun::Output() const
{
    std::string text;
    for (size_t i = 0; i < output_.size(); i++) {
        // The terminal turns the program's "\n" into "\r\n", which is undone here. Other carriage
        // returns stay: "\r\r\n" becomes "\r\n".
        if (output_[i] == '\r' && i + 1 < output_.size() && output_[i + 1] == '\n')
            continue;
        text += output_[i];
    }
    return text;
}

}  // namespace e2e
