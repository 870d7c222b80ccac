// Paths as the console shows them: a name is the folder's author's text, and
// on a terminal its control characters would be commands, not text.
// Portable code: the console test is the backend's.
#include <string>

#include "platform.h"

std::string Printable(const char* text)
{
    static const bool console = StdoutIsConsole() != 0;
    std::string shown(text);
    if (!console)
        return shown;
    for (char& c : shown) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '?';
    }
    return shown;
}
