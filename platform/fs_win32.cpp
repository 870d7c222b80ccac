// Windows file system: folder listing, existence tests, character steps, the
// files jpegtran reads and writes, file attributes, the flush and the
// one-step replace, through kernel32 and user32 with 8-bit paths in the code
// page of the A calls, each at most MAX_PATH UTF-16 units with its
// terminator, as the system counts them.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "device_names.h"
#include "held_file_win32.h"
#include "platform.h"

const char PathSeparator = '\\';

// The limits the system counts in UTF-16 units: a path with its terminator
// (MAX_PATH) and one name in a folder (NTFS and exFAT take 255).
static const size_t Win32MaxPathUnits = MAX_PATH - 1;
static const size_t Win32MaxNameUnits = 255;

size_t Win32Units(const char* text)
{
    // Bytes that are no character of the code page still count as one unit
    // each (U+FFFD), as the A calls convert them.
    int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    return units > 0 ? static_cast<size_t>(units - 1) : SIZE_MAX;
}

bool Win32PathFits(const char* path)
{
    if (Win32Units(path) <= Win32MaxPathUnits)
        return true;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

std::wstring Win32Wide(const char* text)
{
    int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (units <= 1)
        return std::wstring();
    std::vector<wchar_t> wide(static_cast<size_t>(units));
    units = MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), units);
    return units > 1 ? std::wstring(wide.data(), static_cast<size_t>(units - 1)) : std::wstring();
}

bool Win32Narrow(const wchar_t* text, size_t length, std::string* narrow)
{
    narrow->clear();
    if (length == 0)
        return true;
    if (length > static_cast<size_t>(INT32_MAX / 4))
        return false;
    // UTF-8 takes no default character: a lone surrogate fails the whole
    // conversion. An ANSI code page would put its best fit (a fullwidth
    // backslash as a backslash) or a default character without a word.
    // WC_ERR_INVALID_CHARS is taken with CP_UTF8 named as such only.
    const bool utf8 = GetACP() == CP_UTF8;
    const UINT codePage = utf8 ? CP_UTF8 : CP_ACP;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultAt = utf8 ? nullptr : &usedDefault;
    const int units = static_cast<int>(length);
    int bytes = WideCharToMultiByte(codePage, flags, text, units, nullptr, 0, nullptr, usedDefaultAt);
    if (bytes <= 0 || usedDefault)
        return false;
    std::vector<char> converted(static_cast<size_t>(bytes));
    bytes = WideCharToMultiByte(codePage, flags, text, units, converted.data(), bytes, nullptr, usedDefaultAt);
    if (bytes <= 0 || usedDefault)
        return false;
    narrow->assign(converted.data(), static_cast<size_t>(bytes));
    return true;
}

// What the C runtime's open would have set errno to for a failed CreateFile.
static int Win32Errno(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
        return ENOMEM;
    default:
        return EINVAL;
    }
}

struct FolderListing {
    HANDLE find;
    WIN32_FIND_DATAW data;  // the entry FindFirstFileW or FindNextFileW gave last
    std::string name;       // that entry's name as NextFolderEntry hands it out
    bool firstPending;      // FindFirstFileW's entry is not yet handed out
    std::string folder;     // the folder as listed: the pattern less its "*.*"
};

// Only the folder bit decides: hidden and system entries, and links to
// folders, are taken like any other.
static EntryKind KindOfAttributes(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ENTRY_FOLDER : ENTRY_FILE;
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
// gave a name that is not exactly the file's.
static bool Win32NameRefused(const char* path)
{
    const char* name = Win32LastName(path);
    return strchr(name, '?') != nullptr || IsDeviceName(name);
}

// Opens `path` for `access`, and tells the system that nothing read through
// the handle moves the file's access time (0xFFFFFFFF in both halves), which
// takes FILE_WRITE_ATTRIBUTES: where that is not granted (another user's
// file; a write-protected card or disc answers ERROR_WRITE_PROTECT), the
// file is opened without it, and its access time may move.
static HANDLE Win32OpenKeepingAccessTime(const char* path, DWORD access, DWORD sharing)
{
    HANDLE handle = CreateFileA(path, access | FILE_WRITE_ATTRIBUTES, sharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return handle;
        return CreateFileA(path, access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    const FILETIME untouched = {0xFFFFFFFFu, 0xFFFFFFFFu};
    (void)SetFileTime(handle, nullptr, &untouched, nullptr);
    return handle;
}

// The C runtime reads through a handle of the program's own, opened only
// once the path is known to fit (the runtime would call a longer one
// missing) and names a file; no FIFO can stand under a file's name here.
FILE* OpenToRead(const char* path)
{
    if (!Win32PathFits(path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (Win32NameRefused(path)) {
        errno = EINVAL;
        return nullptr;
    }
    HANDLE handle = Win32OpenKeepingAccessTime(path, GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = Win32Errno(GetLastError());
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        int saved = errno;
        (void)CloseHandle(handle);
        errno = saved;
        return nullptr;
    }
    FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) {
        int saved = errno;
        (void)_close(fd);
        errno = saved;
    }
    return file;
}

FolderListing* OpenFolderListing(const char* folder)
{
    // "%s\\*.*" with the folder as given: "C:" lists the root of C, "" the
    // root of the current drive, and "photos\" gives "photos\\*.*".
    std::string pattern = std::string(folder) + "\\*.*";
    if (!Win32PathFits(pattern.c_str())) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (strchr(Win32LastName(folder), '?') != nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        errno = EINVAL;
        return nullptr;
    }
    FolderListing* listing = new (std::nothrow) FolderListing;
    if (listing == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        errno = ENOMEM;
        return nullptr;
    }
    // The W form: the A form's entry holds 259 bytes, fewer than a name of
    // 255 units takes in UTF-8 or a double-byte code page.
    listing->find = FindFirstFileW(Win32Wide(pattern.c_str()).c_str(), &listing->data);
    // A drive's root lists no "." or "..": an empty one matches nothing,
    // which is no failure to list it.
    if (listing->find == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
        DWORD error = GetLastError();
        delete listing;
        SetLastError(error);
        errno = Win32Errno(error);
        return nullptr;
    }
    listing->firstPending = listing->find != INVALID_HANDLE_VALUE;
    listing->folder.assign(pattern, 0, pattern.size() - 3);
    return listing;
}

// `name` in the code page of the A calls, each character that does not
// convert exactly (a lone surrogate; under an ANSI code page, one it lacks)
// as '?'.
static void Win32ListedName(const wchar_t* name, std::string* narrow)
{
    const size_t length = wcslen(name);
    if (Win32Narrow(name, length, narrow))
        return;
    narrow->clear();
    std::string piece;
    for (size_t i = 0; i < length;) {
        size_t units = 1;
        if (name[i] >= 0xD800 && name[i] <= 0xDBFF && i + 1 < length && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF)
            units = 2;
        if (Win32Narrow(name + i, units, &piece))
            narrow->append(piece);
        else
            narrow->push_back('?');
        i += units;
    }
}

int NextFolderEntry(FolderListing* listing, FolderEntry* entry)
{
    // FindFirstFileW has delivered the first entry already.
    if (listing->firstPending) {
        listing->firstPending = false;
    } else if (listing->find == INVALID_HANDLE_VALUE) {
        return 0;
    } else if (!FindNextFileW(listing->find, &listing->data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_FILES)
            return 0;
        errno = Win32Errno(error);
        SetLastError(error);
        return -1;
    }
    // A name that does not convert exactly comes with '?' in its place, so
    // that the path built from it holds '?' and is refused: a stand-in is
    // never taken for the real name, which may be another file's. A
    // character no name holds, which a conversion could still give, is made
    // '?' too: a separator in a name ("x", "..", "..", "y.jpg" joined in one)
    // would lead out of the folder.
    Win32ListedName(listing->data.cFileName, &listing->name);
    for (char* c = &listing->name[0]; *c != '\0'; c = CharNextA(c)) {
        if (strchr("\\/:*?\"<>|", *c) != nullptr)
            *c = '?';
    }
    entry->name = listing->name.c_str();
    entry->kind = KindOfAttributes(listing->data.dwFileAttributes);
    return 1;
}

void CloseFolderListing(FolderListing* listing)
{
    if (listing->find != INVALID_HANDLE_VALUE)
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
    if (path[0] == '\0' || !Win32PathFits(path))
        return ENTRY_NONE;
    // No Windows name holds '*' or '?'; FindFirstFileW would take them as a
    // pattern and answer for whatever matches.
    if (strpbrk(path, "*?") != nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return ENTRY_NONE;
    }
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Win32Wide(path).c_str(), &data);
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

// Holds `handle`, opened under `path`, in a HeldFile, or closes it when
// there is no room for one.
static HeldFile* Win32Hold(HANDLE handle, const char* path)
{
    HeldFile* file = new (std::nothrow) HeldFile;
    if (file == nullptr) {
        (void)CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    file->handle = handle;
    file->path = Win32Wide(path);
    file->opened = false;
    memset(&file->at, 0, sizeof file->at);
    file->size.QuadPart = 0;
    return file;
}

// The input's times, attributes and size as they stand now.
static bool Win32InputState(HANDLE handle, FILE_BASIC_INFO* basic, LARGE_INTEGER* size)
{
    return GetFileInformationByHandleEx(handle, FileBasicInfo, basic, sizeof *basic) && GetFileSizeEx(handle, size);
}

HeldFile* OpenInputFile(const char* path)
{
    if (!Win32PathFits(path))
        return nullptr;
    // Shared with readers, a viewer or a scanner, which neither stop the
    // turn nor are stopped by it, but with no writer: one that has the
    // picture open (a copy still coming in) makes the open fail, and none
    // can open it while it is turned. Nor is it shared for deletion, so that
    // no other file can be renamed over it meanwhile and then be replaced
    // by the turned copy of the one it took the place of. READ_CONTROL
    // reads its security descriptor for the copy. Only a file on a disk is
    // taken; a device under the name (a pipe, a console) is refused.
    HANDLE handle = Win32OpenKeepingAccessTime(path, GENERIC_READ | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                               FILE_SHARE_READ);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        (void)CloseHandle(handle);
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    HeldFile* file = Win32Hold(handle, path);
    if (file == nullptr)
        return nullptr;
    // Read after the access time was told to stay (which may itself count
    // as a change), before jpegtran reads a byte.
    if (!Win32InputState(handle, &file->at, &file->size)) {
        DWORD error = GetLastError();
        (void)CloseHeldFile(file);
        SetLastError(error);
        return nullptr;
    }
    file->opened = true;
    return file;
}

HeldFile* CreateCopyFile(const char* path)
{
    if (!Win32PathFits(path))
        return nullptr;
    // CREATE_NEW fails on anything that stands under the name, a link
    // included, so the copy is always a file of the program's own. No
    // sharing while it is written: nobody reads a half-made picture.
    // GENERIC_WRITE gives neither WRITE_DAC nor WRITE_OWNER, which the
    // input's security descriptor needs; a folder whose inherited entries
    // do not grant the owner the second makes the copy without it, and the
    // owner then stays the runner's.
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return Win32Hold(handle, path);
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
    // The streams and the descriptor first: writing a stream moves the
    // copy's write time, and the input's DACL may not let the runner open
    // the copy's streams once it is set.
    if (Win32CarrySecurity(input, copy) != 0)
        return -1;
    // Read-only is never carried: a read-only input is never replaced.
    const DWORD carried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
                          | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    // The times and the attributes as the input's open found them, before
    // jpegtran read it, in one call on the copy's own handle.
    FILE_BASIC_INFO basic = input->at;
    // 0 leaves the change time to the system; FILE_ATTRIBUTE_NORMAL stands
    // for "none of them", as 0 would mean "leave the attributes alone".
    basic.ChangeTime.QuadPart = 0;
    DWORD attributes = input->at.FileAttributes & carried;
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    // Times and attributes that cannot be set are no reason to keep a
    // picture sideways.
    (void)SetFileInformationByHandle(copy->handle, FileBasicInfo, &basic, sizeof basic);
    return 0;
}

int InputUnchanged(HeldFile* input)
{
    // The open for the turn keeps writers out; what can still change the
    // picture is a writer through a mapping that outlived its handle, or one
    // beyond a file server that does not keep the share modes.
    FILE_BASIC_INFO now;
    LARGE_INTEGER size;
    if (!input->opened || !Win32InputState(input->handle, &now, &size))
        return 0;
    return size.QuadPart == input->size.QuadPart && now.LastWriteTime.QuadPart == input->at.LastWriteTime.QuadPart
                   && now.ChangeTime.QuadPart == input->at.ChangeTime.QuadPart
               ? 1
               : 0;
}

int InputHasName(HeldFile* input, const char* path)
{
    // Held without delete sharing, the input can be neither renamed nor
    // deleted, nor another file renamed over it, until it is closed.
    (void)input;
    (void)path;
    return 1;
}

int InputHeldAlone(HeldFile* input)
{
    // The open without write sharing succeeded: no writer had the picture
    // open, and none could open it since.
    (void)input;
    return 1;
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
    return Win32Units(path) <= Win32MaxPathUnits && Win32Units(Win32LastName(path)) <= Win32MaxNameUnits ? 1 : 0;
}

int ReplaceInput(const char* copy, const char* input)
{
    if (!Win32PathFits(copy) || !Win32PathFits(input))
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
