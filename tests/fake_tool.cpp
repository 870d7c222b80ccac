// Stands in for jpegtran where the real one cannot show what a test needs: it
// records the arguments it was started with and does as FAKE_TOOL_MODE says,
// so that every way a run of the tool can end is reachable. Standard C++ and
// the C library only, so that the same source builds for Windows; only the
// starter below, which the Windows build alone needs, calls the system.
//
// Environment:
//   FAKE_TOOL_LOG   file the record of this run is appended to:
//                     "run\n", then "arg <argument>\n" for each of argv[0..],
//                     then "end\n"
//   FAKE_TOOL_SAY   text printed to standard output (with a line end) first
//   FAKE_TOOL_MODE  what to do with "-outfile <copy> ... <input>":
//     copy (default)  copy the input to the copy, status 0
//     status:N        write nothing, status N
//     partial         write half the input to the copy, status 1
//     die             write half the input, then die by a signal
//     badbyte[:N]     copy, but with the byte at file offset N (30 when not
//                     given: the Orientation value of a little-endian IFD0
//                     at 8 whose first entry it is) changed, status 0
//     nothing         write nothing, status 0
//   FAKE_TOOL_START (Windows only) when set, nothing of the above: the
//                   program argv[1] is started with this exact command line
//                   and waited for, and its exit status is this run's; an
//                   empty argv[1] leaves Windows to find the program from
//                   the line, through PATH. Wine gives a program it starts
//                   its full path as argv[0]; this is how the end-to-end
//                   suite starts vellumark.exe by a relative path or a bare
//                   name, as a prompt would.
// A command line without -outfile and an input ends with status 2, as the
// real tool refuses what it cannot parse.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

// Starts `program` (found by Windows from the line when null) with
// `commandLine` as its whole command line, sharing this process's console,
// handles, environment and current folder, and returns its exit status; 126
// when it cannot be started or waited for.
static int StartProgram(const char* program, const char* commandLine)
{
    // The child's environment is this one's, less the request to start it.
    (void)SetEnvironmentVariableA("FAKE_TOOL_START", nullptr);
    std::vector<char> line(commandLine, commandLine + strlen(commandLine) + 1);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessA(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        fprintf(stderr, "fake_tool: can't start %s: error %lu\n", program != nullptr ? program : commandLine,
                GetLastError());
        return 126;
    }
    (void)CloseHandle(child.hThread);
    DWORD status = 126;
    if (WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(child.hProcess, &status))
        status = 126;
    (void)CloseHandle(child.hProcess);
    return static_cast<int>(status);
}
#endif

static void Record(int argc, char** argv)
{
    const char* logPath = getenv("FAKE_TOOL_LOG");
    if (logPath == nullptr || logPath[0] == '\0')
        return;
    FILE* log = fopen(logPath, "ab");
    if (log == nullptr) {
        fprintf(stderr, "fake_tool: can't open log %s\n", logPath);
        exit(2);
    }
    fputs("run\n", log);
    for (int i = 0; i < argc; i++)
        fprintf(log, "arg %s\n", argv[i]);
    fputs("end\n", log);
    if (fclose(log) != 0)
        exit(2);
}

static bool ReadAll(const char* path, std::vector<unsigned char>* bytes)
{
    FILE* file = fopen(path, "rb");
    if (file == nullptr)
        return false;
    unsigned char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + got);
    bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

// Writes `length` bytes of `bytes` to `path`; the stream is flushed but, when
// `close` is false, left open, as a tool that dies mid-write leaves it.
static bool WritePart(const char* path, const std::vector<unsigned char>& bytes, size_t length, bool close)
{
    FILE* file = fopen(path, "wb");
    if (file == nullptr)
        return false;
    bool ok = (length == 0 || fwrite(bytes.data(), 1, length, file) == length) && fflush(file) == 0;
    if (close)
        ok = fclose(file) == 0 && ok;
    return ok;
}

int main(int argc, char** argv)
{
#ifdef _WIN32
    if (const char* startLine = getenv("FAKE_TOOL_START")) {
        if (argc != 2) {
            fprintf(stderr, "fake_tool: FAKE_TOOL_START wants one argument, the program\n");
            return 126;
        }
        return StartProgram(argv[1][0] != '\0' ? argv[1] : nullptr, startLine);
    }
#endif
    Record(argc, argv);

    const char* say = getenv("FAKE_TOOL_SAY");
    if (say != nullptr) {
        printf("%s\n", say);
        fflush(stdout);
    }

    const char* copy = nullptr;
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "-outfile") == 0)
            copy = argv[i + 1];
    }
    if (copy == nullptr || argc < 4) {
        fprintf(stderr, "fake_tool: no -outfile and input\n");
        return 2;
    }
    const char* input = argv[argc - 1];

    const char* modeText = getenv("FAKE_TOOL_MODE");
    const std::string mode = modeText != nullptr ? modeText : "copy";
    if (mode.compare(0, 7, "status:") == 0)
        return atoi(mode.c_str() + 7);
    if (mode == "nothing")
        return 0;

    std::vector<unsigned char> bytes;
    if (!ReadAll(input, &bytes)) {
        fprintf(stderr, "fake_tool: can't read %s\n", input);
        return 2;
    }
    if (mode == "copy")
        return WritePart(copy, bytes, bytes.size(), true) ? 0 : 2;
    if (mode == "partial") {
        (void)WritePart(copy, bytes, bytes.size() / 2, true);
        return 1;
    }
    if (mode == "die") {
        (void)WritePart(copy, bytes, bytes.size() / 2, false);
#ifdef SIGKILL
        raise(SIGKILL);
#endif
        abort();
    }
    if (mode.compare(0, 7, "badbyte") == 0) {
        size_t offset = mode.size() > 8 && mode[7] == ':' ? strtoul(mode.c_str() + 8, nullptr, 10) : 30;
        if (offset < bytes.size())
            bytes[offset] = static_cast<unsigned char>(bytes[offset] ^ 0xFF);
        return WritePart(copy, bytes, bytes.size(), true) ? 0 : 2;
    }
    fprintf(stderr, "fake_tool: unknown FAKE_TOOL_MODE %s\n", mode.c_str());
    return 2;
}
