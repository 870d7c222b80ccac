// Windows console: the PROMPT test, the console test for stdout's buffering,
// and the key wait on the console's own input.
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
