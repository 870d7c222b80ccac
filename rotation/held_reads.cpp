// Reads of the files a turn holds open, shared by its steps: whole ranges at
// offsets, and the reader the picture-end walk takes.
#include "../platform/platform.h"
#include "steps.h"

int ReadWhole(HeldFile* file, uint64_t offset, unsigned char* bytes, size_t length)
{
    size_t got = 0;
    while (got < length) {
        long count = ReadFileAt(file, offset + got, bytes + got, length - got);
        if (count < 0)
            return -1;
        if (count == 0)
            return 0;
        got += static_cast<size_t>(count);
    }
    return 1;
}

long ReadHeld(void* context, uint64_t offset, unsigned char* buffer, size_t length)
{
    return ReadFileAt(static_cast<HeldFile*>(context), offset, buffer, length);
}
