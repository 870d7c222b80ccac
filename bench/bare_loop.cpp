// The floor for rotation: for each file, starts jpegtran with the arguments
// vellumark hands it (<operation words> -copy all -outfile FILE.r FILE),
// waits for it and renames the copy over the file. Nothing else: no byte of
// a picture is read here, the operation comes from the command line.
//
//   bare_loop TOOL OPERATION-WORD... -- FILE...
//   e.g. bare_loop /usr/bin/jpegtran -rotate 90 -- a.jpg b.jpg
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv)
{
    int separator = 2;
    while (separator < argc && strcmp(argv[separator], "--") != 0)
        separator++;
    if (argc < 4 || separator == 2 || separator >= argc) {
        fprintf(stderr, "usage: bare_loop TOOL OPERATION-WORD... -- FILE...\n");
        return 2;
    }

    // tool, up to two operation words, -copy all -outfile COPY INPUT, null
    const char* args[16];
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
    args[count++] = "-outfile";
    const int copyIndex = count++;
    const int inputIndex = count++;
    args[count] = nullptr;

    static char copy[PATH_MAX];
    for (int i = separator + 1; i < argc; i++) {
        const char* input = argv[i];
        if (snprintf(copy, sizeof copy, "%s.r", input) >= static_cast<int>(sizeof copy)) {
            fprintf(stderr, "bare_loop: path too long: %s\n", input);
            return 1;
        }
        args[copyIndex] = copy;
        args[inputIndex] = input;

        pid_t child;
        if (posix_spawn(&child, argv[1], nullptr, nullptr, const_cast<char* const*>(args), environ) != 0) {
            fprintf(stderr, "bare_loop: cannot start %s\n", argv[1]);
            return 1;
        }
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
        if (rename(copy, input) != 0) {
            fprintf(stderr, "bare_loop: rename %s: %s\n", copy, strerror(errno));
            return 1;
        }
    }
    return 0;
}
