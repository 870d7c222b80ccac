// Windows: what a HeldFile is, and the path checks and conversions the
// file-system, attribute and process backends share.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

struct HeldFile {
    HANDLE handle;
    // The path as opened, in UTF-16: alternate data streams are named
    // through it, never through the handle.
    std::wstring path;
    // For the input: its times, attributes and size as its open for the
    // turn found them, before jpegtran or anyone else read it. What goes to
    // the copy, and what the input must still be just before the replace.
    bool opened;
    FILE_BASIC_INFO at;
    LARGE_INTEGER size;
};

// The UTF-16 units of `text` (in the code page of the A calls), terminator
// excluded: what the system's limits count.
size_t Win32Units(const char* text);

// Whether `path` fits the A calls: MAX_PATH units with its terminator.
// A longer path is refused whole (ERROR_FILENAME_EXCED_RANGE) rather than
// cut to a name that is not the caller's.
bool Win32PathFits(const char* path);

// `text` (in the code page of the A calls) in UTF-16.
std::wstring Win32Wide(const char* text);

// `text` in the code page of the A calls, only when it converts exactly:
// returns false for a lone surrogate, or, under an ANSI code page, a
// character that code page lacks (its best fit is never taken).
bool Win32Narrow(const wchar_t* text, size_t length, std::string* narrow);

// Gives `copy` the input's security descriptor and alternate data streams.
// Returns 0, or -1 when a DACL the volume keeps could not be read from the
// input or set on the copy.
int Win32CarrySecurity(HeldFile* input, HeldFile* copy);
