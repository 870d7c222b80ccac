// The program's only door to the operating system: folder listing, file
// tests, the tool's start, file times and replacement, the console. One
// implementation per system is chosen by the build; the core never sees a
// system header. No function here prints or exits: each returns a code and
// leaves errno (POSIX) or GetLastError() (Windows) as the failing call set it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Data that differs between the systems, defined once per backend.
extern const char PathSeparator;          // '\\' on Windows, '/' on POSIX
extern const char ToolFileName[];         // "jpegtran.exe" / "jpegtran"

// What an existence test or a folder listing says of one entry.
enum EntryKind {
    ENTRY_NONE = 0,    // nothing of that name (or it cannot be looked at)
    ENTRY_FILE = 1,    // something to hand to RotateFile
    ENTRY_FOLDER = 2,  // something to walk
    ENTRY_OTHER = 3    // neither (a FIFO, socket or device on POSIX): passed over
};

struct FolderListing;  // one open listing, owned by the backend

struct FolderEntry {
    const char* name;  // valid until the next NextFolderEntry or CloseFolderListing
    EntryKind kind;    // after following links
};

// Opens a listing of every entry of `folder`, "." and ".." included where the
// system lists them. Returns null when the folder cannot be listed, with
// errno saying why on both systems (on Windows mapped from the system's
// error as OpenToRead maps it, a name the listing handed on with '?' in it
// EINVAL).
FolderListing* OpenFolderListing(const char* folder);

// Fills `entry` with the next entry in the system's order. Returns 1, 0
// when the listing holds no more entries, or -1 when the system fails to
// read on (errno says why, on Windows mapped as for OpenFolderListing).
int NextFolderEntry(FolderListing* listing, FolderEntry* entry);

void CloseFolderListing(FolderListing* listing);

// What a folder is, whatever path or link led to it: device and inode
// number on POSIX, volume serial number and file index on Windows.
struct FolderIdentity {
    unsigned long long volume;
    unsigned long long index;
};

// Fills `identity` for the folder `listing` lists. Returns 0, or -1 when the
// system cannot tell.
int FolderListingIdentity(FolderListing* listing, FolderIdentity* identity);

// Opens `path` for reading, as fopen(path, "rb") does, except that on POSIX
// something that is no regular file (a FIFO put under a listed file's name
// after the listing) never makes the open or a read wait: such a stream just
// ends early; and that the reads do not move the file's access time where
// the system lets the runner say so (O_NOATIME for the file's owner on
// Linux; on Windows a handle that may write the attributes). Returns null
// when the file cannot be opened.
FILE* OpenToRead(const char* path);

// What `path` names, following links; ENTRY_NONE when nothing answers to it.
// On Windows any file or folder answers (FindFirstFileW), so ENTRY_OTHER is
// never returned there.
EntryKind EntryKindOf(const char* path);

// The start of the character that ends just before `position` in `text`
// (the system's multibyte rules). Returns 0 when `position` is 0 or 1.
size_t PreviousCharacter(const char* text, size_t position);

// Where the tool can be found when it is not under the program's folder:
// fills `toolPath` and returns 1, or returns 0 and leaves it as it was
// (always 0 on Windows, which looks in the program's folder only). Only
// full folders of PATH are tried: an empty or relative element names the
// current folder or depends on it, and is passed over.
int FindToolOnSearchPath(std::string* toolPath);

// The folder of the program's own file as the system knows the running image
// (not as the command line names it): /proc/self/exe on Linux, with its links
// resolved; GetModuleFileNameA on Windows. Fills `folder` with it, up to and
// including its last separator, and returns 0; returns -1 and leaves `folder`
// as it was when the system cannot tell.
int ProgramImageFolder(std::string* folder);

// The form of `path` to start the tool by: the short (8.3) path on Windows
// when the system has one, otherwise `path` unchanged.
std::string ShortPathOf(const char* path);

// Outcomes of RunTool besides the tool's own exit status (0 to 255 on POSIX,
// any DWORD on Windows, always 0 or more).
enum {
    TOOL_COULD_NOT_START = -1,   // no process was started
    TOOL_ENDED_ABNORMALLY = -2   // killed by a signal, or no status could be read
};

// A file the program holds open while jpegtran reads it or writes into it,
// owned by the backend.
struct HeldFile;

// Opens the input for jpegtran to read and for the program to read at
// offsets: only a regular file, and a FIFO or device put under the name
// never makes the open wait. Returns null when it cannot be opened so, or
// when a writer has it open and the system says so (a read lease refused on
// Linux, an open without write sharing refused on Windows). What the file is at this open (its times, size) is kept for
// CarryFileAttributes and InputUnchanged.
HeldFile* OpenInputFile(const char* path);

// Creates the copy under `path`: a new file, never one that stands there
// already nor anything a link points to, readable and writable by its owner
// alone until CarryFileAttributes. Returns null when it cannot be created.
HeldFile* CreateCopyFile(const char* path);

// Reads up to `length` bytes at `offset` (the file's own position is not
// used). Returns the count read, 0 at the end, or -1.
long ReadFileAt(HeldFile* file, uint64_t offset, void* buffer, size_t length);

// Writes all `length` bytes at `offset`. Returns 0, or -1 when not all went.
int WriteFileAt(HeldFile* file, uint64_t offset, const void* buffer, size_t length);

// Sets `length` to the file's length in bytes. Returns 0 or -1.
int HeldFileLength(HeldFile* file, uint64_t* length);

// Gives `copy` what of `input` the system keeps beside the bytes: access and
// modification times with their nanoseconds as OpenInputFile found them,
// the mode bits, on Linux the `user.` and `security.` extended attributes
// and the ACL (an inherited one taken away where the input has none; an
// NFSv4 share's system.nfs4_acl as its opaque value), the group and the
// owner (each on its own) on POSIX;
// creation, access and write times (as OpenInputFile found them), the
// hidden, system, archive and not-content-indexed attributes, the security
// descriptor (its DACL as it is; the owner and group where the runner may
// set them) and the alternate data streams on Windows. Returns 0 when the
// copy got exactly the input's access rules and tags, so that nobody gains
// or loses access through it; -1 when it did not, and the copy is unfit to
// replace the input. On POSIX that is: an ACL not read, given or taken
// away (an NFSv4 one also when the mode's change altered it); another
// owner read back; another group read back, unless the input's grants
// nothing beyond everyone (the group's permission, from the mode or the
// ACL's group entry under its mask, equals the others', and the ACL names
// no group and the input is not set-group-id); a `user.` or `security.`
// attribute not read or set for any reason but a refusal (ENOTSUP; EPERM or
// EACCES on a `security.` name); a mode not set where the copy lacks it, or
// set-id bits that did not go over. Until the mode is given, only the runner
// may reach the copy: the owner, group and tags go over while it is 0600,
// and the ACL after them. On Windows: a DACL not read or set. A time that
// cannot be set is no failure anywhere.
int CarryFileAttributes(HeldFile* input, HeldFile* copy);

// Whether `input` is still as OpenInputFile found it, just before its copy
// replaces it: 1, or 0 when a writer has changed it or has it open since.
int InputUnchanged(HeldFile* input);

// Whether `path`, followed if it is a link, still leads to `input`: 1, or 0
// when the name has gone or another file has been put under it since
// OpenInputFile.
int InputHasName(HeldFile* input, const char* path);

// Whether no writer could have had `input` open since OpenInputFile opened
// it, so that what is missing of it is missing for good: 1, or 0 when the
// system gave no such hold on it.
int InputHeldAlone(HeldFile* input);

// Whether the system takes `path` as a path to create: its whole length and
// its last name's, counted as the system counts them (bytes on POSIX, UTF-16
// units on Windows). 1 or 0.
int PathFits(const char* path);

// Has the system write the file's bytes to the disk before it returns, so
// that a rename after it never names a file whose data a power cut lost.
// Returns 0 or -1.
int FlushFileToDisk(HeldFile* file);

// Whether `path`, not followed if it is a link, still names `file`: 1, or 0
// when the name has gone or stands for something else now.
int FileHasName(HeldFile* file, const char* path);

// Closes the file. Returns 0, or -1 when the system reports that something
// written may not have reached the file.
int CloseHeldFile(HeldFile* file);

// Starts the tool at `toolPath` with `args` (null-terminated, without the
// program name) as one child process sharing the console (its error output),
// environment and current folder, with no command interpreter in between,
// and waits for it to end. Its standard input is `input` and its standard
// output `output`, each from its present position; it gets no other file of
// the program's. Each argument reaches the tool as one whole, unaltered
// argument. Returns the tool's exit status or one of the two codes above.
int RunTool(const char* toolPath, const char* const* args, HeldFile* input, HeldFile* output);

// As RunTool, but the tool reads `input` from a pipe and writes into another
// that fills `output`, and what it writes to its error output is not shown.
// No file is made anywhere; whatever the sizes, nothing waits on a full pipe,
// and a tool that stops reading early does not end the program.
int RunToolOnBytes(const char* toolPath, const char* const* args, const unsigned char* input,
                   size_t inputLength, std::string* output);

// Puts `copy` in `input`'s place in one step: the name `input` never
// disappears, and afterwards it holds the copy. Refuses a read-only input
// (on POSIX no owner write bit, even for root, or one the runner may not
// write; the read-only attribute on Windows) and leaves both files as they
// were. Both must be closed. Returns 0 or -1.
int ReplaceInput(const char* copy, const char* input);

// Whether the environment holds a variable named PROMPT, the name compared
// without regard to ASCII case; an empty value counts.
int PromptIsSet();

// Whether standard output is a console (terminal) rather than a file or pipe.
int StdoutIsConsole();

// `text` (a path) as the program prints it: when standard output is a
// console (asked once, on the first call), each control character (a byte
// below 0x20, or 0x7F) shows as '?', as ls shows it, so that a name cannot
// forge lines or send escape sequences to the terminal; into a file or pipe
// `text` itself comes back. What comes back is valid until the next call;
// errno is left as it was.
const char* Printable(const char* text);

// Waits for one key press on the console itself (not standard input), without
// echo and without waiting for Enter; returns at once when there is no console.
void WaitForKey();

// Sets the console's output code page to UTF-8 for the run, so that names
// show as the program and jpegtran write them: on Windows whose A calls speak
// UTF-8 (the manifest, from Windows 10 version 1903 on). The code page it had
// comes back at RestoreConsole, or as the program ends by Ctrl+C, Ctrl+Break
// or the closing of its console. Nothing is changed without a console, on
// older Windows, or on POSIX, whose terminals take the bytes as written.
void PrepareConsole();

// Gives the console back the output code page PrepareConsole found; once.
void RestoreConsole();
