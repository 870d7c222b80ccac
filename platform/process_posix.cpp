// POSIX process start: jpegtran is found beside the program or on PATH and
// started with posix_spawn and an argument vector, never through a shell,
// on the program's own descriptors or on pipes.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "held_file_posix.h"
#include "platform.h"

extern char** environ;

const char ToolFileName[] = "jpegtran";

int FindToolOnSearchPath(std::string* toolPath)
{
    const char* searchPath = getenv("PATH");
    if (searchPath == nullptr)
        return 0;
    // An empty element of PATH stands for the current folder, and "." or
    // "bin" lead there too: a folder of photographs someone else filled
    // must not give the tool. Only elements that begin with '/' are tried.
    for (const char* start = searchPath;; start++) {
        const char* stop = strchr(start, ':');
        size_t length = stop != nullptr ? static_cast<size_t>(stop - start) : strlen(start);
        if (length > 0 && start[0] == '/') {
            std::string candidate(start, length);
            candidate += '/';
            candidate += ToolFileName;
            struct stat status;
            if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)
                && access(candidate.c_str(), X_OK) == 0) {
                *toolPath = candidate;
                return 1;
            }
        }
        if (stop == nullptr)
            return 0;
        start = stop;
    }
}

int ProgramImageFolder(std::string* folder)
{
    // The kernel's link to the running image names its file with every link
    // resolved, whatever path or bare name the program was started by. A
    // buffer that comes back full may have cut the path, so it grows.
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return -1;
        if (static_cast<size_t>(length) < buffer.size()) {
            std::string image(buffer.data(), static_cast<size_t>(length));
            size_t slash = image.rfind('/');
            if (image.empty() || image[0] != '/' || slash == std::string::npos)
                return -1;
            folder->assign(image, 0, slash + 1);
            return 0;
        }
        if (buffer.size() >= 65536) {
            errno = ENAMETOOLONG;
            return -1;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ShortPathOf(const char* path)
{
    return path;
}

// Waits for `child`, through interruptions, and reads how it ended.
static int PosixWaitForChild(pid_t child)
{
    int status;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return TOOL_ENDED_ABNORMALLY;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return TOOL_ENDED_ABNORMALLY;
}

// Starts the tool with `input`, `output` and `error` as its descriptors 0,
// 1 and 2 (-1: the program's own). Every other descriptor of the program is
// opened close-on-exec, so the tool gets these alone. SIGPIPE and SIGIO,
// which the program ignores, are the default again in the tool.
static int PosixStartTool(const char* toolPath, const char* const* args, int input, int output, int error,
                          pid_t* child)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(toolPath));
    for (const char* const* arg = args; *arg != nullptr; arg++)
        argv.push_back(const_cast<char*>(*arg));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return TOOL_COULD_NOT_START;
    if (posix_spawnattr_init(&attributes) != 0) {
        (void)posix_spawn_file_actions_destroy(&actions);
        return TOOL_COULD_NOT_START;
    }
    sigset_t defaults;
    (void)sigemptyset(&defaults);
    (void)sigaddset(&defaults, SIGPIPE);
    (void)sigaddset(&defaults, SIGIO);
    bool ready = posix_spawnattr_setsigdefault(&attributes, &defaults) == 0
                 && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF) == 0
                 && (input < 0 || posix_spawn_file_actions_adddup2(&actions, input, 0) == 0)
                 && (output < 0 || posix_spawn_file_actions_adddup2(&actions, output, 1) == 0)
                 && (error < 0 || posix_spawn_file_actions_adddup2(&actions, error, 2) == 0);

    // posix_spawn (not posix_spawnp): the path is used as it is.
    int started = ready ? posix_spawn(child, toolPath, &actions, &attributes, argv.data(), environ) : -1;
    (void)posix_spawn_file_actions_destroy(&actions);
    (void)posix_spawnattr_destroy(&attributes);
    return started == 0 ? 0 : TOOL_COULD_NOT_START;
}

int RunTool(const char* toolPath, const char* const* args, HeldFile* input, HeldFile* output)
{
    pid_t child;
    if (PosixStartTool(toolPath, args, input->fd, output->fd, -1, &child) != 0)
        return TOOL_COULD_NOT_START;
    return PosixWaitForChild(child);
}

// Ignores SIGPIPE for the rest of the run: a tool that ends before it has
// read all of its input must make the program's write fail, not end it.
static void PosixIgnoreBrokenPipes()
{
    static bool ignored = false;
    if (!ignored) {
        (void)signal(SIGPIPE, SIG_IGN);
        ignored = true;
    }
}

int RunToolOnBytes(const char* toolPath, const char* const* args, const unsigned char* input,
                   size_t inputLength, std::string* output)
{
    PosixIgnoreBrokenPipes();
    output->clear();
    int toTool[2], fromTool[2];
    if (pipe2(toTool, O_CLOEXEC) != 0)
        return TOOL_COULD_NOT_START;
    if (pipe2(fromTool, O_CLOEXEC) != 0) {
        (void)close(toTool[0]);
        (void)close(toTool[1]);
        return TOOL_COULD_NOT_START;
    }
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t child;
    int started = quiet < 0 ? TOOL_COULD_NOT_START
                            : PosixStartTool(toolPath, args, toTool[0], fromTool[1], quiet, &child);
    (void)close(toTool[0]);
    (void)close(fromTool[1]);
    if (quiet >= 0)
        (void)close(quiet);
    if (started != 0) {
        (void)close(toTool[1]);
        (void)close(fromTool[0]);
        return TOOL_COULD_NOT_START;
    }

    // Both pipes at once, never blocking on either: a tool that writes its
    // output before it has read all of its input fills one pipe while the
    // program would wait on the other.
    int writeEnd = toTool[1];
    int readEnd = fromTool[0];
    (void)fcntl(writeEnd, F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (inputLength == 0) {
        (void)close(writeEnd);
        writeEnd = -1;
    }
    char buffer[65536];
    while (readEnd >= 0) {
        struct pollfd waits[2];
        nfds_t count = 0;
        waits[count++] = {readEnd, POLLIN, 0};
        if (writeEnd >= 0)
            waits[count++] = {writeEnd, POLLOUT, 0};
        if (poll(waits, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (writeEnd >= 0 && waits[1].revents != 0) {
            ssize_t sent = write(writeEnd, input + written, inputLength - written);
            if (sent > 0)
                written += static_cast<size_t>(sent);
            // Done, or the tool has stopped reading (EPIPE): either way the
            // rest of its input is no longer wanted.
            if (written == inputLength || (sent < 0 && errno != EAGAIN && errno != EINTR)) {
                (void)close(writeEnd);
                writeEnd = -1;
            }
        }
        if (waits[0].revents != 0) {
            ssize_t got = read(readEnd, buffer, sizeof buffer);
            if (got > 0) {
                output->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                (void)close(readEnd);
                readEnd = -1;
            }
        }
    }
    if (writeEnd >= 0)
        (void)close(writeEnd);
    if (readEnd >= 0)
        (void)close(readEnd);
    return PosixWaitForChild(child);
}
