// Stands in for jpegtran where the real one cannot show what a test needs: it
// records the arguments it was started with and does as FAKE_TOOL_MODE says,
// so that every way a run of the tool can end is reachable. Standard C++ and
// the C library only, so that the same source builds for Windows; only the
// starter below, which the Windows build alone needs, calls the system.
//
// Environment:
//   FAKE_TOOL_LOG   file the record of this run is appended to:
//                     "run\n", then "arg <argument>\n" for each of argv[0..],
//                     on Windows "console <code page>\n", the console's
//                     output code page as the tool runs (0: no console),
//                     then "end\n"
//   FAKE_TOOL_SAY   text printed to standard error (with a line end) first
//   FAKE_TOOL_MODE  what to do with standard input (the input) and standard
//                   output (the copy):
//     copy (default)  copy the input to the copy, status 0
//     status:N        write nothing, status N
//     partial         write half the input to the copy, status 1
//     die             write half the input, then die by a signal
//     badbyte[:N]     copy, but with the byte at file offset N (30 when not
//                     given: the Orientation value of a little-endian IFD0
//                     at 8 whose first entry it is) changed, status 0
//     nothing         write nothing, status 0
//     wait            (with any arguments) write nothing and wait to be
//                     ended from outside, as a tool still at work when
//                     Ctrl+C is pressed
//   FAKE_TOOL_HOLD  (Windows only) when set, nothing of the above nor below:
//                   the file it names is opened for reading with full
//                   sharing, as a viewer or a scanner holds a picture; then
//                   the file argv[1] is made, and the program waits until
//                   that file is gone, closes the held file and ends with 0.
//   FAKE_TOOL_START (Windows only) when set, nothing of the above: the
//                   program argv[1] is started with this exact command line
//                   and waited for, and its exit status is this run's; an
//                   empty argv[1] leaves Windows to find the program from
//                   the line, through PATH. Wine gives a program it starts
//                   its full path as argv[0]; this is how the end-to-end
//                   suite starts vellumark.exe by a relative path or a bare
//                   name, as a prompt would.
//   FAKE_TOOL_CONSOLE (Windows only, with FAKE_TOOL_START) a code page the
//                   starter sets as its console's output code page before it
//                   starts the program; once the program has ended (Ctrl+C
//                   ends the program, never the starter), it appends
//                   "after <code page>\n" to FAKE_TOOL_LOG.
// A command line that does not end in "-copy all" ends with status 2, as the
// real tool refuses what it cannot parse.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Ctrl+C and Ctrl+Break are for the program the starter waits for.
static BOOL WINAPI OutliveCtrlC(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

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

// Holds `path` open for reading as another program would, until the file
// `ready` (made once the hold has begun) is deleted.
static int HoldFile(const char* path, const char* ready)
{
    if (ready == nullptr) {
        fprintf(stderr, "fake_tool: FAKE_TOOL_HOLD wants one argument, the ready file\n");
        return 126;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "fake_tool: can't hold %s: error %lu\n", path, GetLastError());
        return 126;
    }
    FILE* marker = fopen(ready, "wb");
    if (marker == nullptr || fclose(marker) != 0)
        return 126;
    while (GetFileAttributesA(ready) != INVALID_FILE_ATTRIBUTES)
        Sleep(20);
    (void)CloseHandle(file);
    return 0;
}

// Sets the console's output code page to `codePage` for the program; false
// when there is no console to set it on.
static bool SetConsoleForProgram(const char* codePage)
{
    return SetConsoleCtrlHandler(OutliveCtrlC, TRUE) && SetConsoleOutputCP(static_cast<UINT>(atoi(codePage)));
}
#endif

// Appends `line` to FAKE_TOOL_LOG, when there is one; exits with status 2
// when it cannot be written.
static void AppendToLog(const std::string& line)
{
    const char* logPath = getenv("FAKE_TOOL_LOG");
    if (logPath == nullptr || logPath[0] == '\0')
        return;
    FILE* log = fopen(logPath, "ab");
    if (log == nullptr) {
        fprintf(stderr, "fake_tool: can't open log %s\n", logPath);
        exit(2);
    }
    fputs(line.c_str(), log);
    if (fclose(log) != 0)
        exit(2);
}

static void Record(int argc, char** argv)
{
    std::string record = "run\n";
    for (int i = 0; i < argc; i++)
        record += std::string("arg ") + argv[i] + "\n";
#ifdef _WIN32
    record += "console " + std::to_string(GetConsoleOutputCP()) + "\n";
#endif
    AppendToLog(record + "end\n");
}

// Everything of standard input, as jpegtran reads its input there.
static bool ReadAll(std::vector<unsigned char>* bytes)
{
    unsigned char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + got);
    return ferror(stdin) == 0;
}

// Writes `length` bytes of `bytes` to standard output and flushes them, as a
// tool that dies mid-write leaves what it had written.
static bool WritePart(const std::vector<unsigned char>& bytes, size_t length)
{
    return (length == 0 || fwrite(bytes.data(), 1, length, stdout) == length) && fflush(stdout) == 0;
}

int main(int argc, char** argv)
{
#ifdef _WIN32
    if (const char* held = getenv("FAKE_TOOL_HOLD"))
        return HoldFile(held, argc == 2 ? argv[1] : nullptr);
    if (const char* startLine = getenv("FAKE_TOOL_START")) {
        if (argc != 2) {
            fprintf(stderr, "fake_tool: FAKE_TOOL_START wants one argument, the program\n");
            return 126;
        }
        const char* codePage = getenv("FAKE_TOOL_CONSOLE");
        if (codePage != nullptr && !SetConsoleForProgram(codePage)) {
            fprintf(stderr, "fake_tool: can't set the console's code page to %s: error %lu\n", codePage, GetLastError());
            return 126;
        }
        const int status = StartProgram(argv[1][0] != '\0' ? argv[1] : nullptr, startLine);
        if (codePage != nullptr)
            AppendToLog("after " + std::to_string(GetConsoleOutputCP()) + "\n");
        return status;
    }
    // The picture's bytes go through both unaltered, as jpegtran keeps them.
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
    Record(argc, argv);

    // Standard output is the copy, so what the tool says goes to its error
    // output, which it shares with the program's console.
    const char* say = getenv("FAKE_TOOL_SAY");
    if (say != nullptr) {
        fprintf(stderr, "%s\n", say);
        fflush(stderr);
    }

    // A tool still at work, whatever it was handed, until it is ended from outside.
    const char* modeText = getenv("FAKE_TOOL_MODE");
    const std::string mode = modeText != nullptr ? modeText : "copy";
    if (mode == "wait") {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    // jpegtran takes no file name here: a name would mean it opens a path.
    if (argc < 3 || strcmp(argv[argc - 2], "-copy") != 0 || strcmp(argv[argc - 1], "all") != 0) {
        fprintf(stderr, "fake_tool: not <operation> -copy all\n");
        return 2;
    }

    if (mode.compare(0, 7, "status:") == 0)
        return atoi(mode.c_str() + 7);
    if (mode == "nothing")
        return 0;

    std::vector<unsigned char> bytes;
    if (!ReadAll(&bytes)) {
        fprintf(stderr, "fake_tool: can't read its input\n");
        return 2;
    }
    if (mode == "copy")
        return WritePart(bytes, bytes.size()) ? 0 : 2;
    if (mode == "partial") {
        (void)WritePart(bytes, bytes.size() / 2);
        return 1;
    }
    if (mode == "die") {
        (void)WritePart(bytes, bytes.size() / 2);
#ifdef SIGKILL
        raise(SIGKILL);
#endif
        abort();
    }
    if (mode.compare(0, 7, "badbyte") == 0) {
        size_t offset = mode.size() > 8 && mode[7] == ':' ? strtoul(mode.c_str() + 8, nullptr, 10) : 30;
        if (offset < bytes.size())
            bytes[offset] = static_cast<unsigned char>(bytes[offset] ^ 0xFF);
        return WritePart(bytes, bytes.size()) ? 0 : 2;
    }
    fprintf(stderr, "fake_tool: unknown FAKE_TOOL_MODE %s\n", mode.c_str());
    return 2;
}
