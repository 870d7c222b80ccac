// What jpegtran adds to a stream's head, told from what the stream had, and
// the head given back its own order.
#include "jpeg_head.h"

#include <algorithm>
#include <cstring>

#include "orientation.h"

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

size_t PutExifFirst(unsigned char* head, size_t headLength, uint32_t inputExifLength)
{
    uint32_t tiffFileOffset, tiffLength;
    if (FindExifInHead(head, headLength, &tiffFileOffset, &tiffLength) == 0)
        return 0;
    // FF E1 | length (2) | "Exif\0\0" | TIFF data: the segment starts 10
    // bytes before its TIFF data and its length field counts 8 of them.
    const size_t segmentStart = tiffFileOffset - 10;
    const size_t segmentEnd = static_cast<size_t>(tiffFileOffset) + tiffLength;
    if (segmentStart == 2 || tiffLength + 8 != inputExifLength)
        return 0;
    std::rotate(head + 2, head + segmentStart, head + segmentEnd);
    return segmentEnd;
}
