// POSIX file system: folder listing, existence tests, character steps, the
// files jpegtran reads and writes, the flush and the one-step replace, for
// Linux and other POSIX systems (the attributes' carry and the input's hold
// have files of their own).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "held_file_posix.h"
#include "platform.h"

const char PathSeparator = '/';
// The limits the system counts in bytes: a path with its terminator, and one
// name in a folder.
static const size_t MaxPathLength = PATH_MAX - 1;
static const size_t MaxNameLength = NAME_MAX;

struct FolderListing {
    DIR* dir;
};

// Folders and regular files after following links; a FIFO named "x.jpg"
// would hang the reader, so it and sockets and devices are passed over.
static EntryKind KindOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return ENTRY_FOLDER;
    if (S_ISREG(mode))
        return ENTRY_FILE;
    return ENTRY_OTHER;
}

FILE* OpenToRead(const char* path)
{
    // The listing said "regular file", but the name may stand for a FIFO by
    // now, whose plain open would wait for a writer; non-blocking, the open
    // and every read return at once. A regular file reads as ever.
    int fd = PosixOpenForReading(path);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        int saved = errno;
        (void)close(fd);
        errno = saved;
    }
    return file;
}

FolderListing* OpenFolderListing(const char* folder)
{
    // An empty folder argument walks the root, as "%s/%s" then forms "/name".
    DIR* dir = opendir(folder[0] == '\0' ? "/" : folder);
    if (dir == nullptr)
        return nullptr;
    FolderListing* listing = new (std::nothrow) FolderListing;
    if (listing == nullptr) {
        (void)closedir(dir);
        errno = ENOMEM;
        return nullptr;
    }
    listing->dir = dir;
    return listing;
}

int NextFolderEntry(FolderListing* listing, FolderEntry* entry)
{
    // Only errno tells a read error from the end.
    errno = 0;
    struct dirent* found = readdir(listing->dir);
    if (found == nullptr)
        return errno == 0 ? 0 : -1;
    entry->name = found->d_name;
    switch (found->d_type) {
    case DT_DIR:
        entry->kind = ENTRY_FOLDER;
        break;
    case DT_REG:
        entry->kind = ENTRY_FILE;
        break;
    case DT_LNK:
    case DT_UNKNOWN: {
        // Links are followed; a dangling one names nothing.
        struct stat status;
        if (fstatat(dirfd(listing->dir), found->d_name, &status, 0) != 0)
            entry->kind = ENTRY_NONE;
        else
            entry->kind = KindOfMode(status.st_mode);
        break;
    }
    default:
        entry->kind = ENTRY_OTHER;
        break;
    }
    return 1;
}

void CloseFolderListing(FolderListing* listing)
{
    (void)closedir(listing->dir);
    delete listing;
}

int FolderListingIdentity(FolderListing* listing, FolderIdentity* identity)
{
    // The open listing itself, not its path: the folder it reads, even if
    // a name on the way was changed since it was opened.
    struct stat status;
    if (fstat(dirfd(listing->dir), &status) != 0)
        return -1;
    identity->volume = static_cast<unsigned long long>(status.st_dev);
    identity->index = static_cast<unsigned long long>(status.st_ino);
    return 0;
}

EntryKind EntryKindOf(const char* path)
{
    struct stat status;
    if (path[0] == '\0' || stat(path, &status) != 0)
        return ENTRY_NONE;
    return KindOfMode(status.st_mode);
}

size_t PreviousCharacter(const char* text, size_t position)
{
    // UTF-8: step over continuation bytes (10xxxxxx) to the character's lead byte.
    if (position <= 1)
        return 0;
    size_t previous = position - 1;
    while (previous > 0 && (static_cast<unsigned char>(text[previous]) & 0xC0) == 0x80)
        previous--;
    return previous;
}

// Holds `fd` in a HeldFile, or closes it when there is no room for one.
static HeldFile* PosixHold(int fd)
{
    HeldFile* file = new (std::nothrow) HeldFile;
    if (file == nullptr) {
        (void)close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    file->fd = fd;
    file->opened = {};
    file->leased = 0;
    file->fileSystem = 0;
    return file;
}

HeldFile* OpenInputFile(const char* path)
{
    // Non-blocking, a FIFO or device swapped in under the name since the
    // read opens at once and is refused; a regular file is then made
    // blocking again, as jpegtran expects of its standard input. What the
    // file is now is kept before anyone reads it: its times for the copy,
    // its size and times to find a writer's change by.
    int fd = PosixOpenForReading(path);
    if (fd < 0)
        return nullptr;
    struct stat status;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0
        || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        (void)close(fd);
        errno = EINVAL;
        return nullptr;
    }
    HeldFile* file = PosixHold(fd);
    if (file == nullptr)
        return nullptr;
    file->opened = status;
    if (PosixLeaseInput(file) != 0) {
        (void)CloseHeldFile(file);
        errno = EAGAIN;
        return nullptr;
    }
    return file;
}

HeldFile* CreateCopyFile(const char* path)
{
    // O_EXCL with O_CREAT creates the file itself: a link put under the name
    // (dangling or not) makes the call fail instead of writing through it.
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    return PosixHold(fd);
}

long ReadFileAt(HeldFile* file, uint64_t offset, void* buffer, size_t length)
{
    for (;;) {
        ssize_t count = pread(file->fd, buffer, length, static_cast<off_t>(offset));
        if (count >= 0)
            return static_cast<long>(count);
        if (errno != EINTR)
            return -1;
    }
}

int WriteFileAt(HeldFile* file, uint64_t offset, const void* buffer, size_t length)
{
    const char* bytes = static_cast<const char*>(buffer);
    while (length > 0) {
        ssize_t count = pwrite(file->fd, bytes, length, static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return -1;
        bytes += count;
        offset += static_cast<uint64_t>(count);
        length -= static_cast<size_t>(count);
    }
    return 0;
}

int HeldFileLength(HeldFile* file, uint64_t* length)
{
    struct stat status;
    if (fstat(file->fd, &status) != 0)
        return -1;
    *length = static_cast<uint64_t>(status.st_size);
    return 0;
}

int FlushFileToDisk(HeldFile* file)
{
    // The data and the size are what a rename must not outrun; the times
    // need not be flushed for the picture to survive.
    while (fdatasync(file->fd) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

int FileHasName(HeldFile* file, const char* path)
{
    struct stat held, named;
    if (fstat(file->fd, &held) != 0 || lstat(path, &named) != 0)
        return 0;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? 1 : 0;
}

int CloseHeldFile(HeldFile* file)
{
    int result = close(file->fd) == 0 ? 0 : -1;
    delete file;
    return result;
}

int PathFits(const char* path)
{
    size_t length = strlen(path);
    const char* separator = strrchr(path, '/');
    size_t nameLength = separator == nullptr ? length : strlen(separator + 1);
    return length <= MaxPathLength && nameLength <= MaxNameLength ? 1 : 0;
}

int ReplaceInput(const char* copy, const char* input)
{
    // Read-only means no owner write bit, as the Windows attribute does, even
    // for root, who could otherwise replace anything; and a file the runner
    // may not write is not the runner's to replace either, though the folder
    // would let the rename through: the picture would change hands.
    struct stat status;
    if (stat(input, &status) != 0)
        return -1;
    if ((status.st_mode & S_IWUSR) == 0 || faccessat(AT_FDCWD, input, W_OK, AT_EACCESS) != 0) {
        errno = EACCES;
        return -1;
    }
    // rename() swaps the name over in one step: at no moment does neither the
    // input nor the turned copy hold it.
    return rename(copy, input) == 0 ? 0 : -1;
}
