// Numbers in TIFF data, read and written in the data's own byte order ("MM":
// high-order byte first; "II": low-order byte first), never the host's; and
// the TIFF header; and whether two byte ranges meet. Shared by the readers of
// this folder and the steps that write what they found: every caller has
// shown that the bytes it names lie inside the data.
#pragma once

#include <cstdint>

inline uint32_t TiffRead16(const unsigned char* tiff, uint32_t tiffOffset, bool bigEndian)
{
    uint32_t first = tiff[tiffOffset];
    uint32_t second = tiff[tiffOffset + 1];
    return bigEndian ? (first << 8 | second) : (second << 8 | first);
}

inline uint32_t TiffRead32(const unsigned char* tiff, uint32_t tiffOffset, bool bigEndian)
{
    uint32_t first = TiffRead16(tiff, tiffOffset, bigEndian);
    uint32_t second = TiffRead16(tiff, tiffOffset + 2, bigEndian);
    return bigEndian ? (first << 16 | second) : (second << 16 | first);
}

inline void TiffWrite16(unsigned char* tiff, uint32_t tiffOffset, bool bigEndian, uint32_t value)
{
    unsigned char high = static_cast<unsigned char>(value >> 8 & 0xFF);
    unsigned char low = static_cast<unsigned char>(value & 0xFF);
    tiff[tiffOffset] = bigEndian ? high : low;
    tiff[tiffOffset + 1] = bigEndian ? low : high;
}

inline void TiffWrite32(unsigned char* tiff, uint32_t tiffOffset, bool bigEndian, uint32_t value)
{
    TiffWrite16(tiff, tiffOffset + (bigEndian ? 0 : 2), bigEndian, value >> 16);
    TiffWrite16(tiff, tiffOffset + (bigEndian ? 2 : 0), bigEndian, value & 0xFFFF);
}

// Whether [aStart, aStart + aLength) and [bStart, bStart + bLength) share a
// byte, in 64 bits so that no sum of 32-bit offsets and lengths overflows.
inline bool Overlaps(uint64_t aStart, uint64_t aLength, uint64_t bStart, uint64_t bLength)
{
    return aStart < bStart + bLength && bStart < aStart + aLength;
}

// TIFF offset 0: "II" 2A 00 (little-endian) or "MM" 00 2A (big-endian), then
// the offset of IFD0 in four bytes. Returns 1 and sets both outputs when the
// eight bytes are there and marked so; 0 otherwise.
inline int ReadTiffHeader(const unsigned char* tiff, uint32_t tiffLength, bool* bigEndian, uint32_t* ifd0Offset)
{
    if (tiffLength < 8)
        return 0;
    if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 0x2A && tiff[3] == 0)
        *bigEndian = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 0x2A)
        *bigEndian = true;
    else
        return 0;
    *ifd0Offset = TiffRead32(tiff, 4, *bigEndian);
    return 1;
}
