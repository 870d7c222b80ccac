// Windows process start: jpegtran.exe is taken from the program's folder only
// and started with CreateProcessA, its path and a quoted command line, never
// through cmd.exe, on the program's own files or on pipes.
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "held_file_win32.h"
#include "platform.h"

const char ToolFileName[] = "jpegtran.exe";

int FindToolOnSearchPath(std::string* toolPath)
{
    // The tool is the one beside the program, never one found on PATH.
    (void)toolPath;
    return 0;
}

int ProgramImageFolder(std::string* folder)
{
    // The loaded image's own path, whatever the command line said, in
    // UTF-16 units as the system counts them. A path that fills the buffer
    // may have been cut (and on older systems comes without its
    // terminator), so it counts as unknown, as does one the A calls' code
    // page cannot hold.
    wchar_t image[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, image, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return -1;
    size_t lastSeparator = length;
    for (size_t i = 0; i < length; i++) {
        if (image[i] == L'\\' || image[i] == L'/')
            lastSeparator = i;
    }
    std::string narrow;
    if (lastSeparator == length || !Win32Narrow(image, lastSeparator + 1, &narrow))
        return -1;
    *folder = narrow;
    return 0;
}

std::string ShortPathOf(const char* path)
{
    // The 8.3 form holds no blanks. A volume without short names, or a path
    // that does not fit, keeps the long form, which the command line quotes.
    if (!Win32PathFits(path))
        return path;
    wchar_t shortPath[MAX_PATH];
    DWORD length = GetShortPathNameW(Win32Wide(path).c_str(), shortPath, MAX_PATH);
    std::string narrow;
    if (length == 0 || length >= MAX_PATH || !Win32Narrow(shortPath, length, &narrow))
        return path;
    return narrow;
}

// Waits for `process` without a time limit and reads how it ended.
static int Win32WaitForChild(HANDLE process)
{
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0)
        return TOOL_ENDED_ABNORMALLY;
    DWORD status;
    if (!GetExitCodeProcess(process, &status))
        return TOOL_ENDED_ABNORMALLY;
    // A crash ends the process with its exception code (0xC0000005 and the
    // like), which is no status a program returns.
    if (status > static_cast<DWORD>(INT_MAX))
        return TOOL_ENDED_ABNORMALLY;
    return static_cast<int>(status);
}

// Starts the tool with `input`, `output` and `error` as its standard
// handles; only those three are inherited, through a handle list, so no
// other handle of the program's reaches it. Fills `process`; returns 0 or
// TOOL_COULD_NOT_START.
static int Win32StartTool(const char* toolPath, const char* const* args, HANDLE input, HANDLE output,
                          HANDLE error, HANDLE* process)
{
    if (!Win32PathFits(toolPath))
        return TOOL_COULD_NOT_START;
    // The path goes in as the application name as well, so that Windows
    // neither searches for it nor reads it out of the command line.
    // CreateProcessA may write into the line, so it gets its own buffer.
    std::string line = BuildCommandLine(toolPath, args);
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');

    // The list holds each handle once, and only real handles that can be
    // inherited: a console's pseudo-handle before Windows 8 (its two low
    // bits set) is inherited by a console program anyway, and a list that
    // names one makes CreateProcess fail.
    HANDLE handles[3];
    DWORD savedFlags[3];
    DWORD handleCount = 0;
    for (HANDLE handle : {input, output, error}) {
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE
            || (reinterpret_cast<uintptr_t>(handle) & 3) == 3)
            continue;
        bool listed = false;
        for (DWORD i = 0; i < handleCount; i++)
            listed = listed || handles[i] == handle;
        DWORD flags;
        if (listed || !GetHandleInformation(handle, &flags))
            continue;
        if (SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            savedFlags[handleCount] = flags;
            handles[handleCount++] = handle;
        }
    }

    SIZE_T listLength = 0;
    (void)InitializeProcThreadAttributeList(nullptr, 1, 0, &listLength);
    std::vector<char> list(listLength);
    STARTUPINFOEXA startup;
    memset(&startup, 0, sizeof startup);
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    bool listMade = listLength > 0 && handleCount > 0
                    && InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &listLength)
                    && UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                 handles, handleCount * sizeof(HANDLE), nullptr, nullptr);

    PROCESS_INFORMATION child;
    BOOL started = FALSE;
    if (listMade) {
        started = CreateProcessA(toolPath, commandLine.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                                 nullptr, nullptr, &startup.StartupInfo, &child);
        DeleteProcThreadAttributeList(startup.lpAttributeList);
    }
    // Without a list (a system that refuses one): the three handles are the
    // only ones of the program's that can be inherited at this moment.
    if (!started) {
        startup.StartupInfo.cb = sizeof startup.StartupInfo;
        started = CreateProcessA(toolPath, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup.StartupInfo, &child);
    }
    DWORD startError = GetLastError();
    // The program's own handles go back to what they were.
    for (DWORD i = 0; i < handleCount; i++)
        (void)SetHandleInformation(handles[i], HANDLE_FLAG_INHERIT, savedFlags[i] & HANDLE_FLAG_INHERIT);
    if (!started) {
        SetLastError(startError);
        return TOOL_COULD_NOT_START;
    }
    (void)CloseHandle(child.hThread);
    *process = child.hProcess;
    return 0;
}

int RunTool(const char* toolPath, const char* const* args, HeldFile* input, HeldFile* output)
{
    // The error output stays the console's (or wherever the program's goes).
    HANDLE process;
    if (Win32StartTool(toolPath, args, input->handle, output->handle, GetStdHandle(STD_ERROR_HANDLE),
                       &process) != 0)
        return TOOL_COULD_NOT_START;
    int result = Win32WaitForChild(process);
    (void)CloseHandle(process);
    return result;
}

// What the writer thread hands to the tool's input pipe.
struct Win32PipeFeed {
    HANDLE pipe;
    const unsigned char* bytes;
    size_t length;
};

// Writes the whole input into the pipe, then closes it, so that the tool
// sees its end. A tool that stops reading makes the write fail, not hang.
static DWORD WINAPI Win32FeedPipe(LPVOID context)
{
    Win32PipeFeed* feed = static_cast<Win32PipeFeed*>(context);
    size_t written = 0;
    while (written < feed->length) {
        DWORD wanted = feed->length - written > 0x10000 ? 0x10000 : static_cast<DWORD>(feed->length - written);
        DWORD count = 0;
        if (!WriteFile(feed->pipe, feed->bytes + written, wanted, &count, nullptr) || count == 0)
            break;
        written += count;
    }
    (void)CloseHandle(feed->pipe);
    return 0;
}

int RunToolOnBytes(const char* toolPath, const char* const* args, const unsigned char* input,
                   size_t inputLength, std::string* output)
{
    output->clear();
    HANDLE toolInput, feedEnd, drainEnd, toolOutput;
    if (!CreatePipe(&toolInput, &feedEnd, nullptr, 0))
        return TOOL_COULD_NOT_START;
    if (!CreatePipe(&drainEnd, &toolOutput, nullptr, 0)) {
        (void)CloseHandle(toolInput);
        (void)CloseHandle(feedEnd);
        return TOOL_COULD_NOT_START;
    }
    HANDLE quiet = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
    HANDLE process = nullptr;
    int started = Win32StartTool(toolPath, args, toolInput, toolOutput, quiet, &process);
    // The tool's ends are the tool's: only then does the program see the
    // end of the output pipe when the tool is done.
    (void)CloseHandle(toolInput);
    (void)CloseHandle(toolOutput);
    if (quiet != INVALID_HANDLE_VALUE)
        (void)CloseHandle(quiet);
    if (started != 0) {
        (void)CloseHandle(feedEnd);
        (void)CloseHandle(drainEnd);
        return TOOL_COULD_NOT_START;
    }

    // The input goes in from a thread of its own while this one drains the
    // output: a tool that writes before it has read everything fills one
    // pipe while the program would wait on the other.
    Win32PipeFeed feed = {feedEnd, input, inputLength};
    HANDLE feeder = CreateThread(nullptr, 0, Win32FeedPipe, &feed, 0, nullptr);
    if (feeder == nullptr)
        (void)CloseHandle(feedEnd);
    char buffer[65536];
    DWORD count;
    while (ReadFile(drainEnd, buffer, sizeof buffer, &count, nullptr) && count > 0)
        output->append(buffer, count);
    (void)CloseHandle(drainEnd);
    if (feeder != nullptr) {
        (void)WaitForSingleObject(feeder, INFINITE);
        (void)CloseHandle(feeder);
    }
    int result = Win32WaitForChild(process);
    (void)CloseHandle(process);
    // No feeder, no input: whatever the tool made of nothing is no answer.
    return feeder == nullptr ? TOOL_COULD_NOT_START : result;
}
