// Paths as the console shows them: a name is the folder's author's text, and
// on a terminal its control characters would be commands, not text.
// Portable code: the console test is the backend's.
#include <cerrno>
#include <string>

#include "platform.h"

// Asking whether the output is a console sets errno anew, and a path is
// often printed beside the reason of the failure it names.
static bool OutputIsConsole()
{
    const int error = errno;
    const bool console = StdoutIsConsole() != 0;
    errno = error;
    return console;
}

const char* Printable(const char* text)
{
    // Into a file every path goes out as it is, with no copy made: the scan
    // of a large library prints one for each picture.
    static const bool console = OutputIsConsole();
    if (!console)
        return text;
    static std::string shown;
    shown = text;
    for (char& c : shown) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '?';
    }
    return shown.c_str();
}
