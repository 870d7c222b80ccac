// POSIX: the input held while it is turned. On Linux a read lease on the
// descriptor jpegtran reads makes any open of the file for writing (or a
// truncate) break the lease, which the check before the replace sees; its
// size and times, taken at the open, show a change where no lease is held.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#ifdef __linux__
#include <sys/vfs.h>
#endif

#include "held_file_posix.h"
#include "platform.h"

int PosixOpenForReading(const char* path)
{
#ifdef O_NOATIME
    // Only the file's owner or CAP_FOWNER may ask not to move the access
    // time; anyone else opens as before.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
#endif
    return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

#ifdef __linux__
// Local file systems whose leases only this machine's processes break. NFS
// and SMB refuse a lease whenever the server grants no delegation or oplock,
// which would leave every file of a share; their writers are elsewhere.
static int KeepsLocalLeases(unsigned long type)
{
    static const unsigned long localTypes[] = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // XFS
        0x9123683E,  // Btrfs
        0x01021994,  // tmpfs
        0xF2F52010,  // F2FS
        0x2FC12FC1,  // ZFS
        0x4D44,      // FAT
        0x2011BAB0,  // exFAT
        0x7366746E,  // NTFS (ntfs3)
    };
    for (unsigned long local : localTypes) {
        if (type == local)
            return 1;
    }
    return 0;
}
#endif

int PosixLeaseInput(HeldFile* file)
{
    file->leased = 0;
#ifdef __linux__
    struct statfs system;
    if (fstatfs(file->fd, &system) == 0)
        file->fileSystem = static_cast<unsigned long>(system.f_type) & 0xFFFFFFFFul;
    if (KeepsLocalLeases(file->fileSystem) == 0)
        return 0;
    // A broken lease signals its holder with SIGIO, whose default ends the
    // program: the break is read from F_GETLEASE instead.
    static int signalIgnored = 0;
    if (signalIgnored == 0) {
        (void)signal(SIGIO, SIG_IGN);
        signalIgnored = 1;
    }
    if (fcntl(file->fd, F_SETLEASE, F_RDLCK) == 0) {
        file->leased = 1;
        return 0;
    }
    // EAGAIN: someone has the file open for writing, perhaps still copying
    // it in. Any other refusal (leases switched off, another owner's file
    // without CAP_LEASE) leaves the change check alone.
    if (errno == EAGAIN)
        return -1;
#endif
    return 0;
}

int InputUnchanged(HeldFile* input)
{
    struct stat now;
    if (fstat(input->fd, &now) != 0)
        return 0;
    const struct stat& then = input->opened;
    if (now.st_size != then.st_size || now.st_mtim.tv_sec != then.st_mtim.tv_sec
        || now.st_mtim.tv_nsec != then.st_mtim.tv_nsec)
        return 0;
    // The change time also moves for a mode, owner, ACL or attribute set
    // meanwhile, which the copy would not have, and for a link made or
    // taken away.
    if (now.st_ctim.tv_sec != then.st_ctim.tv_sec || now.st_ctim.tv_nsec != then.st_ctim.tv_nsec)
        return 0;
#ifdef __linux__
    // A writer that opened the file and has not written yet shows only here:
    // a lease being broken answers the type it is broken to.
    if (input->leased != 0 && fcntl(input->fd, F_GETLEASE) != F_RDLCK)
        return 0;
#endif
    return 1;
}

int InputHeldAlone(HeldFile* input)
{
    return input->leased;
}

int InputHasName(HeldFile* input, const char* path)
{
    struct stat held, named;
    if (fstat(input->fd, &held) != 0 || stat(path, &named) != 0)
        return 0;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? 1 : 0;
}
