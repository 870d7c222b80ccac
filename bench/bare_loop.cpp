// The floor for rotation: for each file, opens it and creates its copy, starts
// jpegtran with the arguments vellumark hands it (<operation words> -copy all)
// on those two as its standard input and output, waits for it and renames
// the copy over the file. Nothing else: no byte of a picture is read here,
// the operation comes from the command line. With --flush the copy's data is
// flushed to the disk before the rename, as vellumark does, so that the two
// floors show what the flush costs. With --thumbnail, each file also gets the
// second run vellumark makes for its EXIF thumbnail: the same tool with
// <operation words> -trim -optimize -copy none, fed that JPEG's bytes through
// a pipe, its output read back into memory (and dropped), its error output
// on /dev/null. A second --thumbnail gives each file a third such run, as
// vellumark makes for a maker note's preview.
//
//   bare_loop [--flush] [--thumbnail JPEG [--thumbnail JPEG]] TOOL OPERATION-WORD... -- FILE...
//   e.g. bare_loop --flush --thumbnail t.jpg /usr/bin/jpegtran -rotate 90 -- a.jpg b.jpg
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

// Starts `args[0]` on `input` and `output` as its standard input and output,
// and on `error` as its error output (-1: this program's own). Returns 0 when
// it started, 1 with a message otherwise. Every other descriptor here is
// close-on-exec, so the tool holds only its own three.
static int Spawn(const char* const* args, int input, int output, int error, pid_t* child)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    if (error >= 0)
        posix_spawn_file_actions_adddup2(&actions, error, 2);
    int started = posix_spawn(child, args[0], &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        fprintf(stderr, "bare_loop: cannot start %s\n", args[0]);
    return started == 0 ? 0 : 1;
}

// Waits for `child`. Returns 0 when it ended with status 0, 1 with a
// message naming `what` otherwise.
static int Wait(pid_t child, const char* what)
{
    int status;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            fprintf(stderr, "bare_loop: waitpid: %s\n", strerror(errno));
            return 1;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bare_loop: the tool failed on %s\n", what);
        return 1;
    }
    return 0;
}

// The thumbnail's run: `thumbnail` into the tool's standard input, its
// standard output into `turned`, both pipes served at once through poll so
// that neither side waits on a full pipe whatever the sizes.
static int TurnBytes(const char* const* args, const std::string& thumbnail, int quiet, std::string* turned)
{
    int toTool[2], fromTool[2];
    if (pipe2(toTool, O_CLOEXEC) != 0 || pipe2(fromTool, O_CLOEXEC) != 0) {
        fprintf(stderr, "bare_loop: pipe: %s\n", strerror(errno));
        return 1;
    }
    pid_t child;
    int started = Spawn(args, toTool[0], fromTool[1], quiet, &child);
    close(toTool[0]);
    close(fromTool[1]);
    if (started != 0)
        return 1;
    int writeEnd = toTool[1];
    int readEnd = fromTool[0];
    fcntl(writeEnd, F_SETFL, O_NONBLOCK);
    size_t written = 0;
    turned->clear();
    static char buffer[65536];
    while (readEnd >= 0) {
        struct pollfd waits[2] = {{readEnd, POLLIN, 0}, {writeEnd, POLLOUT, 0}};
        if (poll(waits, writeEnd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (writeEnd >= 0 && waits[1].revents != 0) {
            ssize_t sent = write(writeEnd, thumbnail.data() + written, thumbnail.size() - written);
            if (sent > 0)
                written += static_cast<size_t>(sent);
            if (written == thumbnail.size() || (sent < 0 && errno != EAGAIN && errno != EINTR)) {
                close(writeEnd);
                writeEnd = -1;
            }
        }
        if (waits[0].revents != 0) {
            ssize_t got = read(readEnd, buffer, sizeof buffer);
            if (got > 0) {
                turned->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(readEnd);
                readEnd = -1;
            }
        }
    }
    if (writeEnd >= 0)
        close(writeEnd);
    if (readEnd >= 0)
        close(readEnd);
    return Wait(child, "the thumbnail");
}

static int ReadWhole(const char* path, std::string* bytes)
{
    FILE* in = fopen(path, "rb");
    if (in == nullptr) {
        fprintf(stderr, "bare_loop: cannot read %s\n", path);
        return 1;
    }
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0)
        bytes->append(block, got);
    fclose(in);
    return 0;
}

int main(int argc, char** argv)
{
    bool flush = false;
    const char* thumbnailPaths[2];
    int thumbnailPathCount = 0;
    int first = 1;
    for (;;) {
        if (first < argc && strcmp(argv[first], "--flush") == 0) {
            flush = true;
            first++;
        } else if (first + 1 < argc && thumbnailPathCount < 2 && strcmp(argv[first], "--thumbnail") == 0) {
            thumbnailPaths[thumbnailPathCount++] = argv[first + 1];
            first += 2;
        } else {
            break;
        }
    }
    const int toolIndex = first;
    int separator = toolIndex + 1;
    while (separator < argc && strcmp(argv[separator], "--") != 0)
        separator++;
    if (toolIndex >= argc || separator == toolIndex + 1 || separator + 1 >= argc) {
        fprintf(stderr,
                "usage: bare_loop [--flush] [--thumbnail JPEG [--thumbnail JPEG]] TOOL OPERATION-WORD... -- FILE...\n");
        return 2;
    }
    if (separator - toolIndex - 1 > 2) {
        fprintf(stderr, "bare_loop: at most two operation words\n");
        return 2;
    }

    // tool, up to two operation words, then "-copy all" for the picture and
    // "-trim -optimize -copy none" for the thumbnail; null
    const char* args[8];
    const char* thumbnailArgs[10];
    int count = 0;
    for (int i = toolIndex; i < separator; i++) {
        thumbnailArgs[count] = argv[i];
        args[count++] = argv[i];
    }
    int thumbnailCount = count;
    args[count++] = "-copy";
    args[count++] = "all";
    args[count] = nullptr;
    for (const char* option : {"-trim", "-optimize", "-copy", "none"})
        thumbnailArgs[thumbnailCount++] = option;
    thumbnailArgs[thumbnailCount] = nullptr;

    std::string thumbnails[2], turned;
    int quiet = -1;
    for (int t = 0; t < thumbnailPathCount; t++) {
        if (ReadWhole(thumbnailPaths[t], &thumbnails[t]) != 0)
            return 1;
    }
    if (thumbnailPathCount > 0) {
        quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // A tool that stops reading must fail the write, not end the loop.
        signal(SIGPIPE, SIG_IGN);
    }

    static char copy[PATH_MAX];
    for (int i = separator + 1; i < argc; i++) {
        const char* input = argv[i];
        if (snprintf(copy, sizeof copy, "%s.r", input) >= static_cast<int>(sizeof copy)) {
            fprintf(stderr, "bare_loop: path too long: %s\n", input);
            return 1;
        }
        const int in = open(input, O_RDONLY | O_CLOEXEC);
        const int out = open(copy, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (in < 0 || out < 0) {
            fprintf(stderr, "bare_loop: can't open %s or create its copy: %s\n", input, strerror(errno));
            return 1;
        }
        pid_t child;
        if (Spawn(args, in, out, -1, &child) != 0 || Wait(child, input) != 0)
            return 1;
        for (int t = 0; t < thumbnailPathCount; t++) {
            if (TurnBytes(thumbnailArgs, thumbnails[t], quiet, &turned) != 0)
                return 1;
        }
        if (flush && fdatasync(out) != 0) {
            fprintf(stderr, "bare_loop: fdatasync %s: %s\n", copy, strerror(errno));
            return 1;
        }
        close(in);
        close(out);
        if (rename(copy, input) != 0) {
            fprintf(stderr, "bare_loop: rename %s: %s\n", copy, strerror(errno));
            return 1;
        }
    }
    return 0;
}
