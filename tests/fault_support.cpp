// The fault tests' common ground on POSIX: the tree snapshot and the audit,
// the program started with fork so that it can be killed or run without
// root's file rights, the events of its run, the script in jpegtran's place
// and its hold, and the tmpfs.
#include "fault_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

namespace e2e {
namespace fault {

// --- The tree ---------------------------------------------------------------

static Bytes ReadDescriptor(int fd)
{
    Bytes bytes;
    unsigned char buffer[65536];
    ssize_t got;
    // A read can return less than the buffer holds, so pieces are appended until read gives 0 at
    // the end of the file. An error also ends the loop; it fails the test, and the bytes read so
    // far are still returned.
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    if (got < 0)
        ADD_FAILURE() << "read: " << strerror(errno);
    return bytes;
}

// The entry `name` of the folder open as `folder` (AT_FDCWD and a path for
// one outside any folder the test holds open).
static TreeEntry EntryAt(int folder, const char* name, const std::string& shownPath)
{
    TreeEntry entry;
    struct stat status;
    // AT_SYMLINK_NOFOLLOW describes a link itself, even one whose target is gone. When the look
    // fails, the entry goes back as it was made, with kind OTHER and no bytes.
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        ADD_FAILURE() << "can't look at " << shownPath << ": " << strerror(errno);
        return entry;
    }
    // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID
    // and sticky: a status mode of 0100644 is kept as 0644.
    entry.mode = status.st_mode & 07777;
    if (S_ISREG(status.st_mode)) {
        entry.kind = TreeEntry::FILE;
        entry.modified = status.st_mtim;
        // The name may have changed hands since fstatat, as a program under test can still be
        // running: O_NOFOLLOW refuses a link now in its place, and O_NONBLOCK keeps the open from
        // waiting on a FIFO.
        int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            ADD_FAILURE() << "can't read " << shownPath << ": " << strerror(errno);
            return entry;
        }
        entry.bytes = ReadDescriptor(fd);
        (void)close(fd);
    } else if (S_ISDIR(status.st_mode)) {
        entry.kind = TreeEntry::FOLDER;
    } else if (S_ISLNK(status.st_mode)) {
        entry.kind = TreeEntry::LINK;
        entry.mode = 0;  // not kept by every system, and never looked at
        std::string target(PATH_MAX, '\0');
        // readlinkat writes no ending NUL, so the returned length alone says how much of the
        // buffer is the target.
        ssize_t length = readlinkat(folder, name, &target[0], target.size());
        if (length < 0)
            ADD_FAILURE() << "can't read the link " << shownPath << ": " << strerror(errno);
        else
            entry.target.assign(target, 0, static_cast<size_t>(length));
    }
    return entry;
}

// Goes down the tree one name at a time, each folder opened relative to its parent's descriptor.
// `path` grows with the depth but serves only as map key and in messages, so its length meets no
// system limit. One descriptor stays open per level until that level is done.
static void ReadFolderInto(int parent, const std::string& name, const std::string& path, Tree* tree)
{
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    // On success the stream owns the descriptor and closedir closes it. When fdopendir fails the
    // descriptor is still this function's own, hence the separate close below.
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        ADD_FAILURE() << "can't list " << path << ": " << strerror(errno);
        if (fd >= 0)
            (void)close(fd);
        return;
    }
    // The names are copied out before any entry is looked at, since the record readdir returns may
    // be overwritten by the next call.
    std::vector<std::string> names;
    while (struct dirent* found = readdir(dir)) {
        if (strcmp(found->d_name, ".") != 0 && strcmp(found->d_name, "..") != 0)
            names.push_back(found->d_name);
    }
    for (const std::string& entryName : names) {
        // Names at the top get no leading slash: an empty `path` with "a" gives "a", and the next
        // level gives "a/b". The tests' relative paths match the keys only in this form.
        const std::string entryPath = path.empty() ? entryName : path + "/" + entryName;
        TreeEntry entry = EntryAt(dirfd(dir), entryName.c_str(), entryPath);
        const bool folder = entry.kind == TreeEntry::FOLDER;
        (*tree)[entryPath] = std::move(entry);
        if (folder)
            ReadFolderInto(dirfd(dir), entryName, entryPath, tree);
    }
    (void)closedir(dir);
}

Tree ReadTree(const Sandbox& sandbox, const std::string& folder)
{
    Tree tree;
    int work = open(sandbox.Work().c_str(), O_RDONLY | O_DIRECTORY);
    if (work < 0) {
        ADD_FAILURE() << "can't open " << sandbox.Work() << ": " << strerror(errno);
        return tree;
    }
    // The starting folder itself gets no entry, only what lies in it. For "sub" the keys begin
    // with "sub/", so they agree with those of a snapshot of the whole work folder.
    ReadFolderInto(work, folder.empty() ? "." : folder, folder, &tree);
    (void)close(work);
    return tree;
}

TreeEntry ReadEntry(const std::string& path)
{
    return EntryAt(AT_FDCWD, path.c_str(), path);
}

void ForgetUnder(Tree* tree, const std::string& path)
{
    for (auto entry = tree->begin(); entry != tree->end();) {
        // The slash in the comparison keeps neighbours apart: for "a", the entries "a" and "a/x"
        // are dropped while "ab" stays.
        if (entry->first == path || entry->first.compare(0, path.size() + 1, path + "/") == 0)
            entry = tree->erase(entry);
        else
            ++entry;
    }
}

void MoveUnder(Tree* tree, const std::string& from, const std::string& to)
{
    // The moved entries wait in a map of their own until the old ones under `to` are dropped.
    // Moving "a/b" to "a" shows why: "a/b/x" becomes "a/x", which ForgetUnder(tree, "a") would
    // delete had it been put back already.
    Tree moved;
    for (auto entry = tree->begin(); entry != tree->end();) {
        if (entry->first == from || entry->first.compare(0, from.size() + 1, from + "/") == 0) {
            // The part after `from` is kept with its slash: from "a" to "b", "a/x" gives "b" +
            // "/x", and "a" itself gives "b" with nothing added.
            moved[to + entry->first.substr(from.size())] = std::move(entry->second);
            entry = tree->erase(entry);
        } else {
            ++entry;
        }
    }
    ForgetUnder(tree, to);
    for (auto& entry : moved)
        (*tree)[entry.first] = std::move(entry.second);
}

// --- Photographs ----------------------------------------------------------

Bytes ResultOf(const Sandbox& sandbox, const Bytes& photo, int orientation, ExifPlace place)
{
    // Kept for the life of the test process, so equal photos in different tests share one
    // reference run. `place` is not part of the key and is used only on the first call, so it must
    // be the one the photo was laid out with.
    static std::map<std::pair<Bytes, int>, Bytes> results;
    const auto key = std::make_pair(photo, orientation);
    auto found = results.find(key);
    if (found != results.end())
        return found->second;
    Bytes result = ReferenceRotation(sandbox, photo, orientation, OrientationByteOffset(place));
    results[key] = result;
    return result;
}

void AddPhoto(const Sandbox& sandbox, Inputs* inputs, const std::string& path, const Bytes& photo,
              int orientation, ExifPlace place)
{
    sandbox.WriteFile(path, photo);
    // An upright photo is written but not recorded, so the audit holds it to the stricter rule for
    // other entries: no change at all.
    if (orientation != 1)
        (*inputs)[path] = {orientation, ResultOf(sandbox, photo, orientation, place)};
}

static std::string TemporaryBase()
{
    const char* base = getenv("TMPDIR");
    return base != nullptr && base[0] != '\0' ? base : "/tmp";
}

// What follows cjpeg's JFIF segment in a `side` x `side` picture of noise.
static Bytes NoiseAfterJfif(int side)
{
    static std::map<int, Bytes> pictures;
    // The lookup puts an empty picture in the map on first use, and the reference to it stays
    // valid because map nodes don't move. Empty therefore means not made yet.
    Bytes& picture = pictures[side];
    if (!picture.empty())
        return picture;
    std::string header = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    Bytes pixels(header.begin(), header.end());
    uint32_t state = 2463534242u;  // xorshift32: the same noise on every run
    // A P6 pixel is three bytes, so a side of 100 takes 30000 of them. The 3L makes the product a
    // long before the sides are multiplied in.
    for (long i = 0; i < 3L * side * side; i++) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        pixels.push_back(static_cast<unsigned char>(state >> 24));
    }
    picture = CjpegBodyOf(pixels);
    return picture;
}

Bytes NoisePhoto(int orientation, int side)
{
    ExifLayout layout;
    layout.ifd0.push_back(ShortEntry(false, TAG_ORIENTATION, static_cast<uint16_t>(orientation)));
    // The noise is cached by side alone, so photos of one side differ only in what comes before
    // it, and cjpeg's work is done once.
    layout.afterSegment = NoiseAfterJfif(side);
    return BuildJpeg(layout);
}

// --- The audit --------------------------------------------------------------

std::string Body(const std::string& output)
{
    // A program killed before its first flush leaves nothing, and Printed is not called on that.
    return output.empty() ? "" : Printed(output);
}

// Compares down to the nanosecond, so a time put back only to the whole second counts as changed.
static bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

static const char* KindName(TreeEntry::Kind kind)
{
    switch (kind) {
    case TreeEntry::FILE:
        return "a file";
    case TreeEntry::FOLDER:
        return "a folder";
    case TreeEntry::LINK:
        return "a link";
    case TreeEntry::OTHER:
        return "a special file";
    }
    return "?";
}

// What differs between an entry before and after, or "" when nothing does.
static std::string Difference(const TreeEntry& before, const TreeEntry& after)
{
    // The first difference found is the one reported. The kind comes first because bytes, times
    // and targets are filled in only for their own kind of entry.
    if (before.kind != after.kind)
        return std::string("was ") + KindName(before.kind) + ", is " + KindName(after.kind);
    if (before.mode != after.mode) {
        char modes[64];
        snprintf(modes, sizeof modes, "mode %04o became %04o", static_cast<unsigned>(before.mode),
                 static_cast<unsigned>(after.mode));
        return modes;
    }
    if (before.kind == TreeEntry::FILE && before.bytes != after.bytes)
        return "its bytes changed: " + std::string(SameBytes(after.bytes, before.bytes).message());
    // Only files are held to their time. EntryAt records none for a folder, whose time moves
    // whenever a copy is created or renamed in it.
    if (before.kind == TreeEntry::FILE && !SameTime(before.modified, after.modified))
        return "its modification time changed";
    if (before.kind == TreeEntry::LINK && before.target != after.target)
        return "it points to " + after.target + " instead of " + before.target;
    return "";
}

// Takes the tree as it is now and checks it in three passes: the inputs, the other entries of
// `before`, then whatever is new. Failures don't stop it, so one run shows all that went wrong;
// `continue` only skips further checks of an entry that has already failed.
std::set<std::string> Audit(const Sandbox& sandbox, const Tree& before, const Inputs& inputs,
                            const std::string& output, RunEnd end, const std::set<std::string>& allowed)
{
    const Tree after = ReadTree(sandbox);
    // Each file's line begins after a line end.
    const std::string text = "\n" + Body(output);

    for (const auto& item : inputs) {
        const std::string& path = item.first;
        const Input& input = item.second;
        auto was = before.find(path);
        if (was == before.end()) {
            ADD_FAILURE() << "the test names " << path << " as an input but the tree before the run does not hold it";
            continue;
        }
        auto now = after.find(path);
        if (now == after.end()) {
            ADD_FAILURE() << "the input " << path << " is gone";
            continue;
        }
        if (now->second.kind != TreeEntry::FILE) {
            ADD_FAILURE() << "the input " << path << " is now " << KindName(now->second.kind);
            continue;
        }
        const bool original = now->second.bytes == was->second.bytes;
        const bool turned = now->second.bytes == input.result;
        if (!original && !turned) {
            ADD_FAILURE() << "the input " << path << " holds neither its original bytes nor its result: "
                          << SameBytes(now->second.bytes, input.result).message();
        }
        // This is checked in one direction only. An input that holds its result without a line
        // saying so is accepted, as a kill can fall after the file was replaced and before the
        // line was written out.
        if (text.find("\n" + RotatedLine(Shown(path), input.orientation)) != std::string::npos && !turned)
            ADD_FAILURE() << "the output reports " << path << " turned, but it does not hold the result";
        if (now->second.mode != was->second.mode || !SameTime(now->second.modified, was->second.modified))
            ADD_FAILURE() << "the input " << path << " lost its mode or modification time";
    }

    for (const auto& item : before) {
        // The inputs have had their own, looser check above; here any difference at all is a
        // failure.
        if (inputs.count(item.first) != 0)
            continue;
        auto now = after.find(item.first);
        if (now == after.end()) {
            ADD_FAILURE() << item.first << " is gone";
            continue;
        }
        const std::string difference = Difference(item.second, now->second);
        if (!difference.empty())
            ADD_FAILURE() << item.first << " should not have changed, but " << difference;
    }

    // After a kill, the input whose tool run the output shows last: the
    // program flushes its output just before it starts the tool.
    std::string lastStarted;
    if (end == RUN_KILLED) {
        size_t latest = 0;
        for (const auto& item : inputs) {
            const size_t at = text.rfind("\n " + Shown(item.first) + "--> ");
            // The text starts with an added line end, so a match can be at position 0, where `at >
            // latest` is false; the test for an empty lastStarted takes that first match. With
            // matches at 0 and 40, the one at 40 wins.
            if (at != std::string::npos && (lastStarted.empty() || at > latest)) {
                latest = at;
                lastStarted = item.first;
            }
        }
    }

    std::set<std::string> copies;
    for (const auto& item : after) {
        const std::string& path = item.first;
        if (before.count(path) != 0)
            continue;
        // With "a.jpg" among the inputs, "a.jpg.r" counts as its copy, while "b.r" without an
        // input "b" is reported as something new. The length test keeps the part before ".r" from
        // being empty.
        const bool copyName = path.size() > 2 && path.compare(path.size() - 2, 2, ".r") == 0
                              && inputs.count(path.substr(0, path.size() - 2)) != 0;
        if (!copyName) {
            ADD_FAILURE() << "something new is there: " << path << " (" << KindName(item.second.kind) << ")";
            continue;
        }
        const std::string input = path.substr(0, path.size() - 2);
        const bool said = text.find("output in " + Shown(path) + "\n") != std::string::npos;
        // After a run that finished, lastStarted is empty and matches no input, as `input` has at
        // least one character. A copy then needs the program's own line or the caller's leave.
        if (!said && allowed.count(path) == 0 && input != lastStarted)
            ADD_FAILURE() << "a copy is left that the program did not report: " << path;
        if (item.second.kind != TreeEntry::FILE)
            ADD_FAILURE() << path << " is " << KindName(item.second.kind);
        copies.insert(path);
    }
    return copies;
}

// --- Starting the program -------------------------------------------------

static int ScratchFile()
{
    // mkstemp writes the name it chose over the six X's. The file is unlinked at once and lives on
    // through its descriptors, so nothing is left behind even if the test process dies.
    std::string pattern = TemporaryBase() + "/vellumark-fault-out-XXXXXX";
    int fd = mkstemp(&pattern[0]);
    if (fd >= 0)
        (void)unlink(pattern.c_str());
    else
        ADD_FAILURE() << "can't make a scratch file: " << strerror(errno);
    return fd;
}

static struct timespec Now()
{
    // The monotonic clock does not jump when the system's time is set, so the hang guards keep
    // their length.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

double SecondsSince(const Launch& launch)
{
    // The nanosecond part may be negative and still add up: from 5.9 s to 6.1 s is 1 second minus
    // 0.8, or 0.2.
    const struct timespec now = Now();
    return static_cast<double>(now.tv_sec - launch.started.tv_sec)
           + static_cast<double>(now.tv_nsec - launch.started.tv_nsec) / 1e9;
}

Launch StartProgram(const Sandbox& sandbox, const RunOptions& options, const LaunchOptions& launchOptions)
{
    // A tool whose program is killed is handed to the nearest ancestor that
    // takes in orphans; this process does, so that it can wait for the tool
    // to end before it looks at the tree.
    static const bool adopting = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    EXPECT_TRUE(adopting) << "can't take in orphans: " << strerror(errno);

    // The pid stays -1 on every early return below, which KillProgram and FinishProgram take to
    // mean that there is nothing to kill or wait for.
    Launch launch;
    std::string file;
    std::vector<std::string> argv, env;
    // All strings and pointer arrays are made before the fork, so the child need not allocate. The
    // pointers lead into argv and env, which must stay unchanged until execve.
    sandbox.Command(options, &file, &argv, &env);
    std::vector<char*> argPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);
    const std::string work = sandbox.Work();
    launch.out = ScratchFile();
    launch.err = ScratchFile();
    if (launch.out < 0 || launch.err < 0)
        return launch;

    launch.started = Now();
    pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return launch;
    }
    if (child == 0) {
        // Only plain system calls from here on. A session and group of its
        // own: no terminal to wait on for the key, and one kill reaches it
        // and its tool.
        (void)setsid();
        int in = open("/dev/null", O_RDONLY);
        // The exit status tells which step failed: 126 for the redirections or the folder, 125 for
        // the rights, 127 for the exec. _exit leaves without running the test process's exit
        // handlers or flushing its buffers a second time.
        if (in < 0 || dup2(in, 0) < 0 || dup2(launch.out, 1) < 0 || dup2(launch.err, 2) < 0)
            _exit(126);
        if (chdir(work.c_str()) != 0)
            _exit(126);
        // Out of the bounding set, these rights are gone from the program
        // and the tool after exec, although they run as root.
        if (launchOptions.withoutDacOverride
            && (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0
                || prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
            _exit(125);
        // An ignored signal stays ignored across exec, so what the test process ignores would
        // change how the program behaves. SIGKILL and SIGSTOP refuse the call, hence the unused
        // result.
        for (int signalNumber = 1; signalNumber < NSIG; signalNumber++)
            (void)signal(signalNumber, SIG_DFL);
        // The mask of blocked signals also passes through exec and is emptied for the same reason.
        sigset_t none;
        sigemptyset(&none);
        (void)sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(file.c_str(), argPointers.data(), envPointers.data());
        _exit(127);
    }
    launch.pid = child;
    return launch;
}

void KillProgram(const Launch& launch, bool wholeGroup)
{
    // The group's number is the child's pid, since setsid made it the leader. The guard matters:
    // kill with -1 would signal every process the test is allowed to reach.
    if (launch.pid > 0)
        (void)kill(wholeGroup ? -launch.pid : launch.pid, SIGKILL);
}

static std::string ReadAllFrom(int fd)
{
    std::string text;
    // The descriptor shares its file offset with the program that wrote through it, so it stands
    // where the writing ended and must go back to the start.
    if (lseek(fd, 0, SEEK_SET) != 0)
        return text;
    const Bytes bytes = ReadDescriptor(fd);
    return std::string(bytes.begin(), bytes.end());
}

RunResult FinishProgram(Launch* launch, int guardSeconds)
{
    RunResult result;
    if (launch->pid <= 0)
        return result;
    // Deadlines are counted from the launch: called 2 s after it with a guard of 30, this one is
    // at 32, so the caller's own waiting does not use up the guard.
    const double deadline = SecondsSince(*launch) + guardSeconds;
    for (;;) {
        int status;
        pid_t done = waitpid(launch->pid, &status, WNOHANG);
        if (done == launch->pid) {
            result.status = DecodeStatus(status);
            break;
        }
        // A result of 0 means still running and falls through to the deadline, as does an
        // interrupted call, which is then simply tried again.
        if (done < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << strerror(errno);
            break;
        }
        if (SecondsSince(*launch) >= deadline) {
            (void)kill(-launch->pid, SIGKILL);
            (void)waitpid(launch->pid, &status, 0);
            ADD_FAILURE() << "the program did not end within " << guardSeconds << " s and was killed";
            result.status = HUNG;
            break;
        }
        SleepMilliseconds(1);
    }
    // What is left of its group (a tool that outlived it) has come to this
    // process; the tree is looked at only once that has ended too.
    const double groupDeadline = SecondsSince(*launch) + guardSeconds;
    for (;;) {
        int status;
        // A negative pid waits for any child in that group. The group outlives its leader, so this
        // still works once the program itself has been reaped.
        pid_t done = waitpid(-launch->pid, &status, WNOHANG);
        // One process has been reaped or the call was interrupted; others may be ready, so it asks
        // again without sleeping.
        if (done > 0 || (done < 0 && errno == EINTR))
            continue;
        if (done < 0)
            break;  // no process of the group is left
        if (SecondsSince(*launch) >= groupDeadline) {
            (void)kill(-launch->pid, SIGKILL);
            ADD_FAILURE() << "a process of the program's group did not end within " << guardSeconds << " s";
        }
        SleepMilliseconds(1);
    }
    // Read only now, when no process of the group is left to add to the files.
    result.out = ReadAllFrom(launch->out);
    result.err = ReadAllFrom(launch->err);
    (void)close(launch->out);
    (void)close(launch->err);
    launch->pid = -1;
    return result;
}

RunResult RunProgram(const Sandbox& sandbox, const RunOptions& options, const LaunchOptions& launchOptions,
                     int guardSeconds)
{
    Launch launch = StartProgram(sandbox, options, launchOptions);
    return FinishProgram(&launch, guardSeconds);
}

void RunAndAudit(const Sandbox& sandbox, const std::string& folder, const std::string& expected, const Tree& before,
                 const Inputs& inputs)
{
    RunOptions options;
    options.args = {Shown(folder)};
    RunResult run = RunProgram(sandbox, options);
    // These are EXPECTs, so a wrong status or output does not keep the audit from running.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), expected);
    (void)Audit(sandbox, before, inputs, run.out, RUN_FINISHED);
}

// --- Events of a run -------------------------------------------------------

// Waits until `fd` has something to read or the process `pid` has ended,
// `deadline` seconds after `launch` at the latest: 1 readable, 0 ended, -1
// past the deadline or failed (the test fails).
static int WaitReadableWhileRunning(int fd, const Launch& launch, double deadline)
{
    // Through syscall(): the C library's header for it declares it for C alone.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, launch.pid, 0));
    // A pidfd becomes readable when the process ends but does not reap it, so FinishProgram can
    // still collect the status.
    if (pidfd < 0) {
        ADD_FAILURE() << "pidfd_open: " << strerror(errno);
        return -1;
    }
    int outcome = -1;
    for (;;) {
        const double left = deadline - SecondsSince(launch);
        if (left <= 0) {
            ADD_FAILURE() << "nothing came within the hang guard's time";
            break;
        }
        struct pollfd polled[2] = {{fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // The added millisecond rounds up: with 0.0004 s left the product is cut to 0, and a
        // timeout of 0 would make the loop spin.
        const int ready = poll(polled, 2, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            ADD_FAILURE() << "poll: " << strerror(errno);
            break;
        }
        // Data is looked at before the end of the process. When both are ready, the caller gets
        // what the program did last rather than word that it is gone.
        if ((polled[0].revents & POLLIN) != 0) {
            outcome = 1;
            break;
        }
        if (polled[1].revents != 0) {
            outcome = 0;
            break;
        }
    }
    (void)close(pidfd);
    return outcome;
}

RunWatch::RunWatch(const Sandbox& sandbox, const std::vector<std::string>& folders)
    : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    EXPECT_GE(inotify_, 0) << "inotify_init1: " << strerror(errno);
    if (inotify_ < 0)
        return;
    for (const std::string& folder : folders) {
        const std::string path = sandbox.Work() + "/" + folder;
        const int watch = inotify_add_watch(inotify_, path.c_str(), IN_CREATE | IN_ONLYDIR);
        EXPECT_GE(watch, 0) << "can't watch " << path << ": " << strerror(errno);
        // The output file is watched through the same inotify descriptor; these numbers let
        // WaitFor tell a folder's events from its.
        folderWatches_.insert(watch);
    }
}

RunWatch::~RunWatch()
{
    if (inotify_ >= 0)
        (void)close(inotify_);
}

void RunWatch::Follow(const Launch& launch)
{
    pid_ = launch.pid;
    out_ = launch.out;
    // The scratch file has no name left: it is watched through this
    // process's descriptor of it.
    const std::string path = "/proc/self/fd/" + std::to_string(launch.out);
    // Output written before this watch exists raises no event, but none is lost: WaitFor counts
    // the lines in the file itself before it first waits, and the event serves only to wake it.
    if (inotify_ >= 0) {
        EXPECT_GE(inotify_add_watch(inotify_, path.c_str(), IN_MODIFY), 0)
            << "can't watch the program's output: " << strerror(errno);
    }
}

int RunWatch::Count(Event event) const
{
    if (event == COPY_CREATED)
        return copies_;
    std::string text(16384, '\0');
    // pread leaves the offset alone. The program writes through the same open file, so a seek here
    // would move the place where its next output lands.
    const ssize_t got = pread(out_, &text[0], text.size(), 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    int lines = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        // The last line counts even without a line end, because a tool's line can still be open
        // while the tool runs: "\n a.jpg--> " already gives 1.
        if (text.substr(at, end - at).find("--> ") != std::string::npos)
            lines++;
        at = end + 1;
    }
    return lines;
}

bool RunWatch::WaitFor(Event event, int count, int guardSeconds)
{
    if (inotify_ < 0 || pid_ <= 0)
        return false;
    Launch launch;
    launch.pid = pid_;
    launch.started = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &launch.started);
    bool ended = false;
    for (;;) {
        // Every event queued so far is taken in before the count is read.
        alignas(struct inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = read(inotify_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const struct inotify_event* found = reinterpret_cast<const struct inotify_event*>(buffer + at);
                // The name is padded with NULs, so `len` is not its length. An event about the
                // watched file itself, as for the output, carries no name.
                const size_t length = found->len > 0 ? strlen(found->name) : 0;
                if (folderWatches_.count(found->wd) != 0 && length > 2
                    && strcmp(found->name + length - 2, ".r") == 0)
                    copies_++;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + found->len);
            }
        }
        // The count is a total for the whole run, not since the last call: waiting for 1 again
        // returns at once, and the next event is waited for with 2.
        if (Count(event) >= count)
            return true;
        if (ended)
            return false;
        const int outcome = WaitReadableWhileRunning(inotify_, launch, guardSeconds);
        if (outcome < 0)
            return false;
        // The program's end: what it did before it is still read once more.
        ended = outcome == 0;
    }
}

ToolHold::ToolHold(const Sandbox& sandbox)
    : reached_(sandbox.Root() + "/hold-reached"), go_(sandbox.Root() + "/hold-go")
{
    for (const std::string& fifo : {reached_, go_})
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo << ": " << strerror(errno);
    // Open for reading and writing, a FIFO's open returns at once.
    reachedFd_ = open(reached_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    goFd_ = open(go_.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(reachedFd_, 0) << strerror(errno);
    EXPECT_GE(goFd_, 0) << strerror(errno);
}

ToolHold::~ToolHold()
{
    for (int fd : {reachedFd_, goFd_}) {
        if (fd >= 0)
            (void)close(fd);
    }
}

std::string ToolHold::Script() const
{
    return "echo reached > " + ShellQuoted(reached_) + "\n"
           "read go < " + ShellQuoted(go_) + "\n";
}

bool ToolHold::WaitUntilHeld(const Launch& launch, int guardSeconds)
{
    if (reachedFd_ < 0)
        return false;
    // The helper takes its deadline in seconds since the launch, so the time already gone is added
    // to the guard.
    const int outcome = WaitReadableWhileRunning(reachedFd_, launch, SecondsSince(launch) + guardSeconds);
    char line[64];
    // Reading takes the word out of the FIFO, so a later call waits for a new arrival at the hold.
    const ssize_t taken = outcome == 1 ? read(reachedFd_, line, sizeof line) : 0;
    return taken > 0;
}

void ToolHold::Release()
{
    // The line end is what completes the script's `read`. One call lets one pass through the hold
    // go on; a tool started later stops there again.
    EXPECT_EQ(write(goFd_, "go\n", 3), 3) << strerror(errno);
}

// --- Stand-ins and small disks ----------------------------------------------

std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

void UseToolScript(const Sandbox& sandbox, const std::string& body)
{
    sandbox.RemoveTool();
    // The program runs with a PATH of an empty folder; the script's own
    // commands (rm, mv, wc) come from the test's.
    const char* searchPath = getenv("PATH");
    // `$$` stays the script's own pid inside the command substitution, so readlink looks at the
    // script's standard input. Nothing here runs `$real`; a body that wants the picture turned
    // must call it itself.
    const std::string script = "#!/bin/sh\n"
                               "PATH=" + ShellQuoted(searchPath != nullptr ? searchPath : "/usr/bin:/bin") + "\n"
                               "real=" + ShellQuoted(JPEGTRAN_BINARY) + "\n"
                               // jpegtran is handed the input as its standard input: its
                               // name is what that descriptor was opened under.
                               "input=$(readlink /proc/$$/fd/0)\n"
                               + body + "\n";
    const std::string path = sandbox.ToolPath();
    EXPECT_TRUE(WriteBytes(path, Bytes(script.begin(), script.end()))) << path;
    EXPECT_EQ(chmod(path.c_str(), 0755), 0) << strerror(errno);
}

SmallDisk::SmallDisk(const Sandbox& sandbox, const std::string& folder, const std::string& mountOptions)
    : path_(sandbox.Work() + "/" + folder)
{
    sandbox.MakeFolder(folder);
    // A refused mount does not fail the test here. The reason is kept, so that the caller can ask
    // Mounted() and decide.
    if (mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, mountOptions.c_str()) == 0)
        mounted_ = true;
    else
        refusal_ = strerror(errno);
}

SmallDisk::~SmallDisk()
{
    if (!mounted_)
        return;
    // A lazy unmount when something still holds it open: the folder must
    // not stay mounted under a tree that is about to be removed.
    if (umount2(path_.c_str(), 0) != 0 && umount2(path_.c_str(), MNT_DETACH) != 0)
        ADD_FAILURE() << "can't unmount " << path_ << ": " << strerror(errno);
}

}  // namespace fault
}  // namespace e2e
