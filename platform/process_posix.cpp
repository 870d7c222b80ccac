// POSIX process start: jpegtran is found beside the program or on PATH and
// started with posix_spawn and an argument vector, never through a shell.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

int RunTool(const char* toolPath, const char* const* args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(toolPath));
    for (const char* const* arg = args; *arg != nullptr; arg++)
        argv.push_back(const_cast<char*>(*arg));
    argv.push_back(nullptr);

    // posix_spawn (not posix_spawnp): the path is used as it is, and a bare
    // "jpegtran" means the one in the current folder, not one on PATH.
    // The copy the tool makes holds a photograph that may be private: it is
    // its owner's alone until the input's own mode is carried over to it.
    pid_t child;
    mode_t savedMask = umask(077);
    int started = posix_spawn(&child, toolPath, nullptr, nullptr, argv.data(), environ);
    (void)umask(savedMask);
    if (started != 0)
        return TOOL_COULD_NOT_START;
    return PosixWaitForChild(child);
}
