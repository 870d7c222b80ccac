// Windows file system: folder listing, existence tests, character steps, the
// files jpegtran reads and writes, file attributes, the flush and the
// one-step replace, through kernel32 and user32 with 8-bit
// paths in the ANSI code page, each at most MAX_PATH bytes with its terminator.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "device_names.h"
#include "held_file_win32.h"
#include "platform.h"

const char PathSeparator = '\\';
const size_t MaxPathLength = MAX_PATH - 1;
// NTFS counts a name's 255 in UTF-16 units, not in the ANSI bytes this
// program holds; the path limit above is the one that binds here.
const size_t MaxNameLength = MAX_PATH - 1;

struct FolderListing {
    HANDLE find;
    WIN32_FIND_DATAA data;  // the entry NextFolderEntry hands out
    bool firstPending;      // FindFirstFileA's entry is not yet handed out
    std::string folder;     // the folder as listed: the pattern less its "*.*"
};

// Only the folder bit decides: hidden and system entries, and links to
// folders, are taken like any other.
static EntryKind KindOfAttributes(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ENTRY_FOLDER : ENTRY_FILE;
}

// The ANSI calls take at most MAX_PATH bytes, terminator included; a longer
// path is refused whole rather than cut to a name that is not the caller's.
static bool Win32PathFits(size_t length)
{
    if (length <= MaxPathLength)
        return true;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

// The last name of `path`: what follows its last separator or drive colon,
// stepping by whole characters (a double-byte character's second byte may
// be 0x5C, a backslash's code).
static const char* Win32LastName(const char* path)
{
    const char* last = path;
    for (const char* c = path; *c != '\0'; c = CharNextA(c)) {
        if (*c == '\\' || *c == '/' || *c == ':')
            last = c + 1;
    }
    return last;
}

// A name the walk must not open: a device's (opening "AUX.jpg" waits on the
// device), or one holding '?', which NextFolderEntry puts where the listing
// gave a stand-in for the real name.
static bool Win32NameRefused(const char* path)
{
    const char* name = Win32LastName(path);
    return strchr(name, '?') != nullptr || IsDeviceName(name);
}

// No FIFO can stand under a file's name here: the C runtime's open will do,
// once the path is known to fit (the runtime would call a longer one missing)
// and names a file.
FILE* OpenToRead(const char* path)
{
    if (strlen(path) > MaxPathLength) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (Win32NameRefused(path)) {
        errno = EINVAL;
        return nullptr;
    }
    return fopen(path, "rb");
}

FolderListing* OpenFolderListing(const char* folder)
{
    // "%s\\*.*" with the folder as given: "C:" lists the root of C, "" the
    // root of the current drive, and "photos\" gives "photos\\*.*".
    std::string pattern = std::string(folder) + "\\*.*";
    if (!Win32PathFits(pattern.size()))
        return nullptr;
    if (strchr(Win32LastName(folder), '?') != nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    FolderListing* listing = new (std::nothrow) FolderListing;
    if (listing == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    listing->find = FindFirstFileA(pattern.c_str(), &listing->data);
    if (listing->find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        delete listing;
        SetLastError(error);
        return nullptr;
    }
    listing->firstPending = true;
    listing->folder.assign(pattern, 0, pattern.size() - 3);
    return listing;
}

int NextFolderEntry(FolderListing* listing, FolderEntry* entry)
{
    // FindFirstFileA has delivered the first entry already. A failing
    // FindNextFileA ends the listing as its end does: what was listed stands.
    if (listing->firstPending)
        listing->firstPending = false;
    else if (!FindNextFileA(listing->find, &listing->data))
        return 0;
    // Without the UTF-8 code page, a character the ANSI code page lacks comes
    // as '?' or as its best fit, which may be a separator (a fullwidth
    // backslash comes as a backslash: "x", "..", "..", "y.jpg" so joined in
    // one name lead out of the folder) or another character no name holds. Each
    // becomes '?', so that the path built from the name holds '?' and is
    // refused: a stand-in is never the real name.
    for (char* c = listing->data.cFileName; *c != '\0'; c = CharNextA(c)) {
        if (strchr("\\/:*?\"<>|", *c) != nullptr)
            *c = '?';
    }
    entry->name = listing->data.cFileName;
    entry->kind = KindOfAttributes(listing->data.dwFileAttributes);
    return 1;
}

void CloseFolderListing(FolderListing* listing)
{
    (void)FindClose(listing->find);
    delete listing;
}

int FolderListingIdentity(FolderListing* listing, FolderIdentity* identity)
{
    // A find handle tells nothing of its folder; a handle on the folder
    // itself does (backup semantics are what lets CreateFileA open a folder).
    HANDLE folder = CreateFileA(listing->folder.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION information;
    BOOL known = GetFileInformationByHandle(folder, &information);
    DWORD error = GetLastError();
    (void)CloseHandle(folder);
    SetLastError(error);
    // A file system that gives its folders no index (0, as some network
    // and FUSE drives do) cannot tell one folder from another: unknown.
    if (!known || (information.nFileIndexHigh == 0 && information.nFileIndexLow == 0))
        return -1;
    identity->volume = information.dwVolumeSerialNumber;
    identity->index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return 0;
}

EntryKind EntryKindOf(const char* path)
{
    size_t length = strlen(path);
    if (length == 0 || !Win32PathFits(length))
        return ENTRY_NONE;
    // No Windows name holds '*' or '?'; FindFirstFileA would take them as a
    // pattern and answer for whatever matches.
    if (strpbrk(path, "*?") != nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return ENTRY_NONE;
    }
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE)
        return ENTRY_NONE;
    (void)FindClose(find);
    return KindOfAttributes(data.dwFileAttributes);
}

size_t PreviousCharacter(const char* text, size_t position)
{
    // CharPrevA knows the lead bytes of the ANSI code page's double-byte
    // characters; it stops at the text's first byte.
    return static_cast<size_t>(CharPrevA(text, text + position) - text);
}

// Holds `handle` in a HeldFile, or closes it when there is no room for one.
static HeldFile* Win32Hold(HANDLE handle)
{
    HeldFile* file = new (std::nothrow) HeldFile;
    if (file == nullptr) {
        (void)CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    file->handle = handle;
    return file;
}

HeldFile* OpenInputFile(const char* path)
{
    if (!Win32PathFits(strlen(path)))
        return nullptr;
    // Full sharing: a viewer or a scanner that has the picture open neither
    // stops the turn nor is stopped by it. Only a file on a disk is taken; a
    // device under the name (a pipe, a console) is refused.
    HANDLE handle = CreateFileA(path, GENERIC_READ | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        (void)CloseHandle(handle);
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    return Win32Hold(handle);
}

HeldFile* CreateCopyFile(const char* path)
{
    if (!Win32PathFits(strlen(path)))
        return nullptr;
    // CREATE_NEW fails on anything that stands under the name, a link
    // included, so the copy is always a file of the program's own. No
    // sharing while it is written: nobody reads a half-made picture.
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return Win32Hold(handle);
}

// The OVERLAPPED record that puts a synchronous read or write at `offset`.
static OVERLAPPED Win32At(uint64_t offset)
{
    OVERLAPPED at;
    memset(&at, 0, sizeof at);
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

long ReadFileAt(HeldFile* file, uint64_t offset, void* buffer, size_t length)
{
    OVERLAPPED at = Win32At(offset);
    DWORD wanted = length > 0x10000000u ? 0x10000000u : static_cast<DWORD>(length);
    DWORD count = 0;
    if (!ReadFile(file->handle, buffer, wanted, &count, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(count);
}

int WriteFileAt(HeldFile* file, uint64_t offset, const void* buffer, size_t length)
{
    const char* bytes = static_cast<const char*>(buffer);
    while (length > 0) {
        OVERLAPPED at = Win32At(offset);
        DWORD wanted = length > 0x10000000u ? 0x10000000u : static_cast<DWORD>(length);
        DWORD count = 0;
        if (!WriteFile(file->handle, bytes, wanted, &count, &at) || count == 0)
            return -1;
        bytes += count;
        offset += count;
        length -= count;
    }
    return 0;
}

int HeldFileLength(HeldFile* file, uint64_t* length)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->handle, &size))
        return -1;
    *length = static_cast<uint64_t>(size.QuadPart);
    return 0;
}

int CarryFileAttributes(HeldFile* input, HeldFile* copy)
{
    // Read-only is never carried: a read-only input is never replaced.
    const DWORD carried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
                          | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    BY_HANDLE_FILE_INFORMATION from;
    if (!GetFileInformationByHandle(input->handle, &from))
        return 0;
    // The times and the attributes in one call on the copy's own handle.
    FILE_BASIC_INFO basic;
    memset(&basic, 0, sizeof basic);
    basic.CreationTime.LowPart = from.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(from.ftCreationTime.dwHighDateTime);
    basic.LastAccessTime.LowPart = from.ftLastAccessTime.dwLowDateTime;
    basic.LastAccessTime.HighPart = static_cast<LONG>(from.ftLastAccessTime.dwHighDateTime);
    basic.LastWriteTime.LowPart = from.ftLastWriteTime.dwLowDateTime;
    basic.LastWriteTime.HighPart = static_cast<LONG>(from.ftLastWriteTime.dwHighDateTime);
    // 0 leaves the change time to the system; FILE_ATTRIBUTE_NORMAL stands
    // for "none of them", as 0 would mean "leave the attributes alone".
    DWORD attributes = from.dwFileAttributes & carried;
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    // Times and attributes that cannot be set are no reason to keep a
    // picture sideways.
    (void)SetFileInformationByHandle(copy->handle, FileBasicInfo, &basic, sizeof basic);
    return 0;
}

int InputUnchanged(HeldFile* input)
{
    (void)input;
    return 1;
}

int InputHeldAlone(HeldFile* input)
{
    (void)input;
    return 0;
}

int FlushFileToDisk(HeldFile* file)
{
    return FlushFileBuffers(file->handle) ? 0 : -1;
}

int FileHasName(HeldFile* file, const char* path)
{
    // The copy is held without sharing, so nobody can rename or delete it
    // while it is open; the name is the file's as long as the handle is.
    (void)file;
    (void)path;
    return 1;
}

int CloseHeldFile(HeldFile* file)
{
    int result = CloseHandle(file->handle) ? 0 : -1;
    delete file;
    return result;
}

int PathFits(const char* path)
{
    return strlen(path) <= MaxPathLength ? 1 : 0;
}

int ReplaceInput(const char* copy, const char* input)
{
    if (!Win32PathFits(strlen(copy)) || !Win32PathFits(strlen(input)))
        return -1;
    // Windows refuses to replace a read-only file (ERROR_ACCESS_DENIED); Wine
    // renames over it all the same, so the attribute is asked first.
    DWORD attributes = GetFileAttributesA(input);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return -1;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    // One rename over the input: at no moment does neither the input nor the
    // turned copy hold the name.
    return MoveFileExA(copy, input, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}
