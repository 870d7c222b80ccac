// The floor for a scan: walks a tree depth first as vellumark does (readdir
// with d_type, names that begin with '.' passed over, "%s/%s" paths) and, for
// every ".jpg" (any case), opens it, reads SOI, the APP1 marker and its
// length in one read, the rest of the segment in a second, and closes it.
// It parses nothing and prints only the number of files at the end.
//
//   scan_floor FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

static char Path[PATH_MAX];              // the folder or file at hand
static unsigned char Segment[65536];     // the largest APP1 a 16-bit length allows
static long FileCount;                   // ".jpg" files opened

static bool HasJpgEnding(const char* name, size_t length)
{
    if (length <= 4)
        return false;
    const char* ending = name + length - 4;
    return ending[0] == '.' && (ending[1] | 0x20) == 'j' && (ending[2] | 0x20) == 'p'
           && (ending[3] | 0x20) == 'g';
}

static void ReadApp1()
{
    int fd = open(Path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    FileCount++;
    // FF D8 FF E1, then the length, counting its own two bytes.
    if (read(fd, Segment, 6) == 6 && Segment[0] == 0xFF && Segment[1] == 0xD8 && Segment[2] == 0xFF
        && Segment[3] == 0xE1) {
        size_t length = static_cast<size_t>(Segment[4]) << 8 | Segment[5];
        if (length > 2)
            (void)read(fd, Segment, length - 2);
    }
    (void)close(fd);
}

// Path holds a folder of `length` bytes; it holds the same when this returns.
static void Walk(size_t length)
{
    DIR* dir = opendir(Path);
    if (dir == nullptr)
        return;
    struct dirent* entry;
    while ((entry = readdir(dir)) != nullptr) {
        const char* name = entry->d_name;
        if (name[0] == '.')
            continue;
        size_t nameLength = strlen(name);
        if (length + 1 + nameLength >= sizeof Path)
            continue;
        Path[length] = '/';
        memcpy(Path + length + 1, name, nameLength + 1);
        unsigned char type = entry->d_type;
        // As vellumark does: links are followed, and a file system that does
        // not fill d_type is asked.
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat status;
            type = fstatat(dirfd(dir), name, &status, 0) != 0 ? DT_UNKNOWN
                   : S_ISDIR(status.st_mode)                  ? DT_DIR
                   : S_ISREG(status.st_mode)                  ? DT_REG
                                                              : DT_UNKNOWN;
        }
        if (type == DT_DIR)
            Walk(length + 1 + nameLength);
        else if (type == DT_REG && HasJpgEnding(name, nameLength))
            ReadApp1();
    }
    (void)closedir(dir);
    Path[length] = '\0';
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: scan_floor FOLDER\n");
        return 2;
    }
    size_t length = strlen(argv[1]);
    if (length >= sizeof Path) {
        fprintf(stderr, "scan_floor: path too long\n");
        return 2;
    }
    memcpy(Path, argv[1], length + 1);
    Walk(length);
    printf("%ld files\n", FileCount);
    return 0;
}
