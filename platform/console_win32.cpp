// Windows console: the PROMPT test, the console test for stdout's buffering,
// the key wait on the console's own input, and the UTF-8 output code page
// for the run, given back however the run ends.
#include <windows.h>
#include <conio.h>

#include <cstdlib>

#include "platform.h"

int PromptIsSet()
{
    // The C runtime's getenv compares names without regard to case, as
    // Windows does; a PROMPT with an empty value is still there.
    return getenv("PROMPT") != nullptr ? 1 : 0;
}

int StdoutIsConsole()
{
    // GetConsoleMode answers for a console only; _isatty would also say yes
    // for NUL, a printer or a serial port.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (output == nullptr || output == INVALID_HANDLE_VALUE)
        return 0;
    return GetConsoleMode(output, &mode) ? 1 : 0;
}

void WaitForKey()
{
    // _getch reads the console itself (CONIN$), whatever standard input is
    // redirected from. Without a console there is nothing to wait for.
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return;
    DWORD mode;
    BOOL isConsole = GetConsoleMode(input, &mode);
    (void)CloseHandle(input);
    if (!isConsole)
        return;
    // _getch passes over Shift, Ctrl and Alt pressed alone. An arrow or
    // function key comes as 0 or 0xE0 and then its own code; both are taken,
    // so that nothing of the key is left in the console's input.
    int key = _getch();
    if (key == 0 || key == 0xE0)
        (void)_getch();
}

// The console's output code page before PrepareConsole set UTF-8; 0 once it
// is given back, or when there was nothing to give back. Read and cleared in
// one step: the handler below runs on a thread of its own.
static volatile LONG SavedOutputCodePage = 0;

// Ctrl+C, Ctrl+Break and the closing of the console (or logoff, shutdown)
// end the program through the next handler, the system's; the console's code
// page comes back first, as the console outlives the program when it is a
// command prompt's.
static BOOL WINAPI Win32RestoreOnEnd(DWORD event)
{
    (void)event;
    RestoreConsole();
    return FALSE;
}

void PrepareConsole()
{
    // Names are in the process's ANSI code page: UTF-8 where Windows honours
    // the manifest (10, version 1903 on), the system's own on older Windows,
    // whose console is then left as it was. The console shows bytes in its
    // output code page, the OEM one (437, 850, ...) unless set. Without a
    // console GetConsoleOutputCP is 0: a file or pipe takes the bytes as they
    // are.
    if (GetACP() != CP_UTF8)
        return;
    const UINT previous = GetConsoleOutputCP();
    if (previous == 0 || previous == CP_UTF8)
        return;
    // The handler is in place before the code page changes, so that no
    // Ctrl+C can end the program with the console left in UTF-8.
    if (!SetConsoleCtrlHandler(Win32RestoreOnEnd, TRUE))
        return;
    (void)InterlockedExchange(&SavedOutputCodePage, static_cast<LONG>(previous));
    if (!SetConsoleOutputCP(CP_UTF8))
        (void)InterlockedExchange(&SavedOutputCodePage, 0);
}

void RestoreConsole()
{
    // Once, from whichever comes first: the end of the run or a Ctrl+C.
    const UINT saved = static_cast<UINT>(InterlockedExchange(&SavedOutputCodePage, 0));
    if (saved != 0)
        (void)SetConsoleOutputCP(saved);
}
