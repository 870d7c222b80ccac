// POSIX: what a HeldFile is, shared by the file-system and process backends.
#pragma once

#include <sys/stat.h>

struct HeldFile {
    int fd;
    // For the input: the file as OpenInputFile found it, before any read of
    // the program's or jpegtran's, so that the times carried to the copy are
    // the photo's own and a writer's change shows against them.
    struct stat opened;
    // Whether the input is held under a read lease: no writer can open it
    // without the lease breaking first.
    int leased;
    // The input's file system type as statfs names it (0 where unknown):
    // the lease and the attributes' carry both ask, from the one call.
    unsigned long fileSystem;
};

// statfs's type of an NFS mount: its ACLs live in system.nfs4_acl.
static const unsigned long PosixNfsType = 0x6969;

// Opens `path` read-only and non-blocking without moving its access time
// where the runner may (its owner, or CAP_FOWNER); elsewhere as a plain
// read-only open. Returns the descriptor, close-on-exec, or -1.
int PosixOpenForReading(const char* path);

// Takes a read lease on the input's descriptor where the file system is a
// local one that keeps leases, and notes the file system's type in
// `file->fileSystem`. Returns 0 (with or without a lease, as `file->leased`
// tells), or -1 when a writer has the file open.
int PosixLeaseInput(HeldFile* file);
