// Windows: what a HeldFile is, shared by the file-system and process backends.
#pragma once

#include <windows.h>

struct HeldFile {
    HANDLE handle;
};
