// POSIX: what a HeldFile is, shared by the file-system and process backends.
#pragma once

struct HeldFile {
    int fd;
};
