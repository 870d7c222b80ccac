// Windows device names, told by the name's part before its first dot.
#include "device_names.h"

#include <cstring>

// Windows also takes COM and LPT with a superscript 1, 2 or 3 for devices:
// U+00B9, U+00B2, U+00B3, as UTF-8 (two bytes) or as the one byte of the
// Latin ANSI code pages.
static bool IsSuperscriptDigit(const char* text, size_t length)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    const unsigned char last = length == 2 ? bytes[1] : bytes[0];
    if (length == 2 && bytes[0] != 0xC2)
        return false;
    return (length == 1 || length == 2) && (last == 0xB9 || last == 0xB2 || last == 0xB3);
}

bool IsDeviceName(const char* name)
{
    size_t length = strcspn(name, ".");
    // Windows drops blanks at the end of that part: "AUX .jpg" is AUX.
    while (length > 0 && name[length - 1] == ' ')
        length--;
    if ((length == 4 || length == 5) && IsSuperscriptDigit(name + 3, length - 3)) {
        char upper[3];
        for (size_t i = 0; i < 3; i++)
            upper[i] = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
        return memcmp(upper, "COM", 3) == 0 || memcmp(upper, "LPT", 3) == 0;
    }
    if (length != 3 && length != 4)
        return false;
    char upper[4];
    for (size_t i = 0; i < length; i++) {
        char c = name[i];
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (length == 3) {
        static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
        for (const char* device : devices) {
            if (memcmp(upper, device, 3) == 0)
                return true;
        }
        return false;
    }
    // COM1 to COM9, LPT1 to LPT9: COM0 and COM10 are plain names.
    return (memcmp(upper, "COM", 3) == 0 || memcmp(upper, "LPT", 3) == 0) && upper[3] >= '1' && upper[3] <= '9';
}
