// POSIX console: the PROMPT test, the terminal test for stdout's buffering,
// the key wait on the controlling terminal, and no code page to set.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

extern char** environ;

int PromptIsSet()
{
    // Windows names its variables without regard to case; so does this test.
    static const char name[] = "PROMPT";
    for (char** variable = environ; *variable != nullptr; variable++) {
        const char* text = *variable;
        size_t i = 0;
        for (; name[i] != '\0'; i++) {
            char c = text[i];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            if (c != name[i])
                break;
        }
        if (name[i] == '\0' && text[i] == '=')
            return 1;
    }
    return 0;
}

int StdoutIsConsole()
{
    return isatty(STDOUT_FILENO);
}

void WaitForKey()
{
    // The key comes from the terminal itself, not from standard input, which
    // may be a file; without a terminal there is nothing to wait for.
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY);
    if (tty < 0)
        return;
    // A run in the background has no key to wait for; touching the
    // terminal's modes would only stop it.
    struct termios saved;
    if (tcgetpgrp(tty) != getpgrp() || tcgetattr(tty, &saved) != 0) {
        (void)close(tty);
        return;
    }
    // One byte, no echo, no line editing; Ctrl-C arrives as a key rather than
    // a signal that would leave the terminal in this mode.
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(tty, TCSANOW, &raw) == 0) {
        char key;
        while (read(tty, &key, 1) < 0 && errno == EINTR) {
        }
        // A key that sends several bytes (an arrow) leaves no rest for the shell.
        (void)tcsetattr(tty, TCSAFLUSH, &saved);
    }
    (void)close(tty);
}

// A terminal shows the bytes it is given in the character set its user chose;
// there is no code page of the program's to set or give back.
void PrepareConsole()
{
}

void RestoreConsole()
{
}
