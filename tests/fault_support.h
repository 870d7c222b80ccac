// What the fault tests share: a snapshot of a whole tree, the audit every
// fault test ends in, the program started in the background so that it can
// be killed at a chosen moment, the events of a run a kill starts from, a
// stand-in jpegtran written as a shell script that does its mischief and then
// runs the real one, held where the test acts, a small file system to fill,
// and photographs large enough for a write to be cut short.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace e2e {
namespace fault {

// One entry of a tree, as it lies on disk (links are not followed).
struct TreeEntry {
    enum Kind { FILE, FOLDER, LINK, OTHER } kind = OTHER;
    Bytes bytes;                // a file's content
    std::string target;         // a link's target
    mode_t mode = 0;            // permission bits of a file or folder
    struct timespec modified {  // a file's modification time
        0, 0
    };
};
// Every entry under a folder, by its path relative to the work folder.
using Tree = std::map<std::string, TreeEntry>;

// Everything under the work folder (or its `folder`), reached through *at
// calls so that paths longer than the system takes are read too.
Tree ReadTree(const Sandbox& sandbox, const std::string& folder = "");
// What the file at `path` (any path the test can open) is, as ReadTree sees it.
TreeEntry ReadEntry(const std::string& path);
// Drops `path` and everything under it: a test's own doing after the snapshot.
void ForgetUnder(Tree* tree, const std::string& path);
// Moves `from` and everything under it to `to`, in place of what was there:
// the test's own rename after the snapshot.
void MoveUnder(Tree* tree, const std::string& from, const std::string& to);

// A file the program is to turn: its Orientation value and what the
// program must leave under its name once turned.
struct Input {
    int orientation;
    Bytes result;
};
using Inputs = std::map<std::string, Input>;  // by path relative to the work folder

// What `jpegtran <operation> -copy all` gives for `photo`, with the
// Orientation byte set to 1 (ReferenceRotation), worked out once per photo.
Bytes ResultOf(const Sandbox& sandbox, const Bytes& photo, int orientation, ExifPlace place);

// Writes `photo` (Orientation `orientation`, laid out as `place`) at `path`
// and records it in `inputs` unless it is upright.
void AddPhoto(const Sandbox& sandbox, Inputs* inputs, const std::string& path, const Bytes& photo,
              int orientation, ExifPlace place);

// A `side` x `side` picture of noise (so that it does not compress: about
// 0.9 byte a pixel) with an EXIF APP1 segment as Photo() lays out with
// LITTLE_ENDIAN_FIRST.
Bytes NoisePhoto(int orientation, int side);

// How the run an audit looks at ended.
enum RunEnd {
    RUN_FINISHED,  // by itself
    RUN_KILLED     // by SIGKILL, at any moment
};

// The audit: every input still exists, as a file with its mode and
// modification time, and holds either its original bytes or its result (the
// result when the output reports it turned); every other entry is as
// `before` has it; nothing new is there but "<input>.r" copies that are
// allowed: where the output says "output in <input>.r", where `allowed`
// names them, and after a kill the copy of the input whose tool run the
// output shows last (the kill may have come while the tool wrote it, or
// before the copy replaced the input). Returns the copies that are there.
std::set<std::string> Audit(const Sandbox& sandbox, const Tree& before, const Inputs& inputs,
                            const std::string& output, RunEnd end, const std::set<std::string>& allowed = {});

// Runs the program to its end over `folder` (relative to the work folder)
// and expects status 0, `expected` after the banner, and the audit to hold.
void RunAndAudit(const Sandbox& sandbox, const std::string& folder, const std::string& expected, const Tree& before,
                 const Inputs& inputs);

// The program's output after its banner ("" when it printed nothing, as a
// run killed before its first flush).
std::string Body(const std::string& output);

// The program started in the background, in a session and process group of
// its own, standard output and error into scratch files.
struct Launch {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    struct timespec started {
        0, 0
    };
};
struct LaunchOptions {
    bool withoutDacOverride = false;  // the program (and its tool) without root's right to read
                                      // and enter any folder, so that mode bits stop it
};
Launch StartProgram(const Sandbox& sandbox, const RunOptions& options, const LaunchOptions& launchOptions = {});
// Sends SIGKILL to the program alone (its tool, if running, goes on) or to
// its whole group (the tool too).
void KillProgram(const Launch& launch, bool wholeGroup);
// Waits for the program, killing its group when it has not ended within
// `guardSeconds` (a hang: the test fails), then for every process left in
// its group (a tool that outlives a killed program comes to the test
// process, which takes in orphans); returns how it ended and what it printed.
RunResult FinishProgram(Launch* launch, int guardSeconds = 30);
// Seconds since the launch.
double SecondsSince(const Launch& launch);
// Runs the program to its end, started as StartProgram does.
RunResult RunProgram(const Sandbox& sandbox, const RunOptions& options, const LaunchOptions& launchOptions = {},
                     int guardSeconds = 30);

// `text` quoted for sh: in single quotes, each inner one as '\''.
std::string ShellQuoted(const std::string& text);
// Puts a /bin/sh script in the place of the jpegtran beside the program:
// `body` runs with the tool's arguments, `$input` holding the name its
// standard input (the input) was opened under, `$real` the real jpegtran,
// in the work folder,
// with the test's PATH.
void UseToolScript(const Sandbox& sandbox, const std::string& body);

// What a test starts a kill or a meddling from, rather than from a span of
// time: the copies the program creates in some folders (an inotify watch on
// each; the watch of a folder does not see its subfolders) and the lines of
// its output that started a tool, those holding "--> ", which the program
// flushes just before it starts the tool. Made before StartProgram, so that
// no copy goes unseen; Follow() after it.
class RunWatch {
public:
    enum Event {
        COPY_CREATED,  // a name ending in ".r" created in a watched folder
        TOOL_LINE      // a line of the output that started a tool
    };
    RunWatch(const Sandbox& sandbox, const std::vector<std::string>& folders);
    ~RunWatch();
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;

    void Follow(const Launch& launch);
    // Waits until `count` events of `event` have come in this run. False when
    // the program ended first, or when none came within `guardSeconds` (a
    // hang: the test fails).
    bool WaitFor(Event event, int count, int guardSeconds = 30);

private:
    int Count(Event event) const;

    int inotify_ = -1;
    std::set<int> folderWatches_;
    int copies_ = 0;
    pid_t pid_ = -1;
    int out_ = -1;
};

// A stand-in tool held at one point of its run until the test has done its
// part: Script()'s lines say "here" through one FIFO and then wait for a
// line through another. The test holds both FIFOs open both ways, so that
// neither side's open waits on the other, and no word is lost whichever
// side comes first.
class ToolHold {
public:
    explicit ToolHold(const Sandbox& sandbox);
    ~ToolHold();
    ToolHold(const ToolHold&) = delete;
    ToolHold& operator=(const ToolHold&) = delete;

    std::string Script() const;
    // Waits for the tool to reach the hold. False when the program ended
    // first, or when it did not come within `guardSeconds` (the test fails).
    bool WaitUntilHeld(const Launch& launch, int guardSeconds = 30);
    // Lets the tool go on.
    void Release();

private:
    std::string reached_, go_;
    int reachedFd_ = -1, goFd_ = -1;
};

// A tmpfs mounted on a folder under the work folder for the life of the
// object, so that a write can meet a full disk; unmounted when it goes, even
// after a failed assertion (declare it after the Sandbox).
class SmallDisk {
public:
    SmallDisk(const Sandbox& sandbox, const std::string& folder, const std::string& mountOptions);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Refusal() const { return refusal_; }  // why the mount failed

private:
    std::string path_;
    bool mounted_ = false;
    std::string refusal_;
};

// The entries of `folder` in listing order that `keep` accepts.
template <typename Keep>
std::vector<std::string> ListedWhere(const Sandbox& sandbox, const std::string& folder, Keep keep)
{
    std::vector<std::string> names;
    for (const std::string& name : sandbox.ListingOrder(folder)) {
        if (keep(name))
            names.push_back(name);
    }
    return names;
}

}  // namespace fault
}  // namespace e2e
