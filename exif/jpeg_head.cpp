// What jpegtran adds to a stream's head, told from what the stream had.
#include "jpeg_head.h"

#include <cstring>

// SOI and the first marker after it.
static bool BeginsWith(const unsigned char* bytes, size_t length, unsigned char marker)
{
    return length >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && bytes[3] == marker;
}

size_t AddedJfifLength(const unsigned char* original, size_t originalLength, const unsigned char* turned,
                       size_t turnedLength)
{
    if (BeginsWith(original, originalLength, 0xE0) || !BeginsWith(turned, turnedLength, 0xE0) || turnedLength < 11)
        return 0;
    // FF D8 | FF E0 | length (2, counting itself) | "JFIF\0" ...
    size_t segmentLength = static_cast<size_t>(turned[4]) << 8 | turned[5];
    if (segmentLength < 7 || segmentLength > turnedLength - 4 || memcmp(turned + 6, "JFIF", 5) != 0)
        return 0;
    return 2 + segmentLength;
}
