// Windows process start: jpegtran.exe is taken from the program's folder only
// and started with CreateProcessA, its path and a quoted command line, never
// through cmd.exe.
#include <windows.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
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
    // The loaded image's own path, whatever the command line said. A path
    // that fills the buffer may have been cut (and on older systems comes
    // without its terminator), so it counts as unknown.
    char image[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, image, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return -1;
    // The last separator by whole characters: the second byte of a
    // double-byte character may be 0x5C, a backslash's code.
    const char* end = image + length;
    const char* lastSeparator = nullptr;
    for (const char* c = image; c < end; c = CharNextA(c)) {
        if (*c == '\\' || *c == '/')
            lastSeparator = c;
    }
    if (lastSeparator == nullptr)
        return -1;
    folder->assign(image, static_cast<size_t>(lastSeparator + 1 - image));
    return 0;
}

std::string ShortPathOf(const char* path)
{
    // The 8.3 form holds no blanks. A volume without short names, or a path
    // that does not fit, keeps the long form, which the command line quotes.
    if (strlen(path) > MaxPathLength)
        return path;
    char shortPath[MAX_PATH];
    DWORD length = GetShortPathNameA(path, shortPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return path;
    return std::string(shortPath, length);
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

int RunTool(const char* toolPath, const char* const* args)
{
    if (strlen(toolPath) > MaxPathLength) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return TOOL_COULD_NOT_START;
    }
    // The path goes in as the application name as well, so that Windows
    // neither searches for it nor reads it out of the command line: a bare
    // "jpegtran.exe" is the one in the current folder. CreateProcessA may
    // write into the line, so it gets its own buffer.
    std::string line = BuildCommandLine(toolPath, args);
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');

    // Inherited handles and no creation flags: the tool writes to the same
    // console, file or pipe as the program, in the same environment and
    // current folder.
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessA(toolPath, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &child))
        return TOOL_COULD_NOT_START;
    (void)CloseHandle(child.hThread);
    int result = Win32WaitForChild(child.hProcess);
    (void)CloseHandle(child.hProcess);
    return result;
}
