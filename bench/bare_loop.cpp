// The floor for rotation: for each file, opens it and creates its copy, starts
// jpegtran with the arguments vellumark hands it (<operation words> -copy all)
// on those two as its standard input and output, waits for it and renames
// the copy over the file. Nothing else: no byte of a picture is read here,
// the operation comes from the command line. With --flush the copy's data is
// flushed to the disk before the rename, as vellumark does, so that the two
// floors show what the flush costs.
//
//   bare_loop [--flush] TOOL OPERATION-WORD... -- FILE...
//   e.g. bare_loop /usr/bin/jpegtran -rotate 90 -- a.jpg b.jpg
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv)
{
    bool flush = argc > 1 && strcmp(argv[1], "--flush") == 0;
    if (flush) {
        argv++;
        argc--;
    }
    int separator = 2;
    while (separator < argc && strcmp(argv[separator], "--") != 0)
        separator++;
    if (argc < 4 || separator == 2 || separator >= argc) {
        fprintf(stderr, "usage: bare_loop [--flush] TOOL OPERATION-WORD... -- FILE...\n");
        return 2;
    }

    // tool, up to two operation words, -copy all, null
    const char* args[8];
    int count = 0;
    args[count++] = argv[1];
    for (int i = 2; i < separator; i++) {
        if (count > 3) {
            fprintf(stderr, "bare_loop: at most two operation words\n");
            return 2;
        }
        args[count++] = argv[i];
    }
    args[count++] = "-copy";
    args[count++] = "all";
    args[count] = nullptr;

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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        pid_t child;
        if (posix_spawn(&child, argv[1], &actions, nullptr, const_cast<char* const*>(args), environ) != 0) {
            fprintf(stderr, "bare_loop: cannot start %s\n", argv[1]);
            return 1;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status;
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                fprintf(stderr, "bare_loop: waitpid: %s\n", strerror(errno));
                return 1;
            }
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "bare_loop: the tool failed on %s\n", input);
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
