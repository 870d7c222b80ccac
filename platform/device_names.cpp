// Windows device names, told by the name's part before its first dot.
#include "device_names.h"

#include <cstring>

bool IsDeviceName(const char* name)
{
    size_t length = strcspn(name, ".");
    // Windows drops blanks at the end of that part: "AUX .jpg" is AUX.
    while (length > 0 && name[length - 1] == ' ')
        length--;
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
