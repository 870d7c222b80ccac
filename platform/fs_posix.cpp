// POSIX file system: folder listing, existence tests, character steps, file
// times and the one-step replace, for Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "platform.h"

const char PathSeparator = '/';
const char CurrentFolderPrefix[] = "./";
const size_t MaxPathLength = PATH_MAX - 1;
const size_t MaxNameLength = NAME_MAX;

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
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

// The tool's copy, about to be patched or given the input's attributes: a
// descriptor of the regular file under that very name, or -1. Something else
// put there since the tool ended (a link, a FIFO) is refused, not written
// through or waited on.
static int OpenToolsCopy(const char* path, int access)
{
    int fd = open(path, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

FILE* OpenToUpdate(const char* path)
{
    int fd = OpenToolsCopy(path, O_RDWR);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "r+b");
    if (file == nullptr)
        (void)close(fd);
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
        return nullptr;
    }
    listing->dir = dir;
    return listing;
}

int NextFolderEntry(FolderListing* listing, FolderEntry* entry)
{
    // A read error ends the listing as its end does: what was listed stands.
    struct dirent* found = readdir(listing->dir);
    if (found == nullptr)
        return 0;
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

int CopyFileAttributes(const char* input, const char* copy)
{
    struct stat status;
    if (stat(input, &status) != 0)
        return -1;
    // Through a descriptor of the copy itself: a link put under its name
    // must not hand some other file to the input's owner.
    int fd = OpenToolsCopy(copy, O_RDONLY);
    if (fd < 0)
        return -1;
    int result = 0;
    // Owner first: a change of owner may clear the set-id bits the mode then restores.
    // Only root may give a file away, so a refusal here is normal and not a failure.
    (void)fchown(fd, status.st_uid, status.st_gid);
    // A private 0600 photograph must not come back world-readable.
    if (fchmod(fd, status.st_mode & 07777) != 0)
        result = -1;
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (futimens(fd, times) != 0)
        result = -1;
    (void)close(fd);
    return result;
}

int ReplaceInput(const char* copy, const char* input)
{
    // Read-only means no owner write bit, as the Windows attribute does, even
    // for root, who could otherwise replace anything.
    struct stat status;
    if (stat(input, &status) != 0)
        return -1;
    if ((status.st_mode & S_IWUSR) == 0) {
        errno = EACCES;
        return -1;
    }
    // rename() swaps the name over in one step: at no moment does neither the
    // input nor the turned copy hold it.
    return rename(copy, input) == 0 ? 0 : -1;
}
